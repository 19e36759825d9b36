"""Libraries planted beside the package (the Downloads folder) and in its current
directory, with Wine told to prefer such native copies: version.dll, uxtheme.dll,
riched20.dll, msimg32.dll and a QVCore.dll. Each fake writes a marker when a process loads
it. A careless program beside them loads every one; the package loads none, silently or
through the whole wizard, and the loader binds nothing but kernel32 and the C runtime
before the stub's first instruction. Libraries planted in the work folder itself, as soon
as it appears or once the runtime is unpacked, are not loaded either: the work folder is
no search folder."""
import glob
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import robust  # noqa: E402
from robust import pkgtools, qvtest  # noqa: E402
from dialogids import EDIT, NEXT, RICH, TASK1  # noqa: E402

FAKES = ["version.dll", "uxtheme.dll", "riched20.dll", "msimg32.dll", "QVCore.dll"]
# Planted in the work folder: system libraries a package or the system may look up by name,
# and one no system has, which a search of the work folder alone could find.
WORK_FOLDER_FAKES = ["version.dll", "uxtheme.dll", "shcore.dll", "riched20.dll", "msimg32.dll", "onlyplanted.dll"]
# What the signature check of a signed package pulls in.
SIGNATURE_FAKES = ["dbghelp.dll", "imagehlp.dll", "crypt32.dll", "cryptnet.dll", "cryptui.dll"]
OVERRIDES = "version,uxtheme,riched20,msimg32,shcore,dbghelp,imagehlp,crypt32,cryptnet,cryptui=n,b;mscoree,mshtml="
FAKE_DIR = os.path.join(robust.BIN, "tests", "fakes")
# Wine 8's own uxtheme binds msimg32 lazily and looks for it in the program's folder first,
# whatever SetDefaultDllDirectories said: drawing a themed control in the wizard takes a
# msimg32.dll planted beside the package. No code of the stub or the runtime library asks
# for it; on Windows a system library's own lazy loads stay in the system folder.
WINE_UXTHEME_LEAK = {os.path.join("planting", "Downloads", "msimg32.dll.loaded")}


def markers(*folders):
    """{marker file: the program that loaded the fake} under folders."""
    found = {}
    for folder in folders:
        for path in glob.glob(os.path.join(folder, "**", "*.loaded"), recursive=True):
            with open(path, "rb") as f:
                found[os.path.relpath(path, robust.SCRATCH)] = f.read().decode("utf-16-le", "replace")
    return found


class WorkFolderPlanter(threading.Thread):
    """Copies the work-folder fakes into the first work folder that appears in temp, as
    soon as it appears. planted and refused list the names it could and could not write
    (another user than the package's is refused by the folder's security; under Wine every
    process is the one user)."""

    def __init__(self, temp):
        super().__init__(daemon=True)
        self.temp = temp
        self.planted, self.refused = [], []

    def run(self):
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            work = qvtest.work_folders(self.temp)
            if work:
                self.plant(os.path.join(self.temp, work[0]))
                return
            time.sleep(0.001)

    def plant(self, folder):
        for name in WORK_FOLDER_FAKES:
            try:
                shutil.copyfile(os.path.join(FAKE_DIR, name), os.path.join(folder, name))
                self.planted.append(name)
            except OSError:
                self.refused.append(name)


class PlantingTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        cls.saved_overrides = os.environ.get("WINEDLLOVERRIDES")
        # Set before the first Wine process of this test, so that every one prefers a
        # native copy of these libraries wherever the search finds one.
        os.environ["WINEDLLOVERRIDES"] = OVERRIDES
        qvtest.ensure_wine()
        cls.root = os.path.join(robust.SCRATCH, "planting")
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.downloads = os.path.join(cls.root, "Downloads")
        cls.current = os.path.join(cls.root, "current")
        cls.tools = os.path.join(cls.root, "tools")
        for folder in (cls.downloads, cls.current, cls.tools):
            os.makedirs(folder)
        for name in FAKES + SIGNATURE_FAKES:
            for folder in (cls.downloads, cls.current):
                shutil.copyfile(os.path.join(FAKE_DIR, name), os.path.join(folder, name))
        cls.package = os.path.join(cls.downloads, "Varnel-3.2-setup.exe")
        shutil.copyfile(robust.SAMPLE, cls.package)
        cls.signed = os.path.join(cls.downloads, "Varnel-3.2-signed-setup.exe")
        cls.sign(robust.SAMPLE, cls.signed)
        for folder in (cls.downloads, cls.tools):
            shutil.copyfile(os.path.join(robust.BIN, "tests", "qvnaiveload.exe"), os.path.join(folder, "qvnaiveload.exe"))

    @classmethod
    def sign(cls, package, signed):
        """package signed with a fresh self-signed certificate (trust is not established:
        the package runs, after the check)."""
        keys = os.path.join(cls.root, "keys")
        os.makedirs(keys)
        cert, key = os.path.join(keys, "cert.pem"), os.path.join(keys, "key.pem")
        for command in (["openssl", "req", "-x509", "-newkey", "rsa:2048", "-keyout", key, "-out", cert,
                         "-days", "2", "-nodes", "-subj", "/CN=qvsfx planting test"],
                        ["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", package, "-out", signed]):
            made = subprocess.run(command, capture_output=True, text=True)
            assert made.returncode == 0, made.stdout + made.stderr

    @classmethod
    def tearDownClass(cls):
        if cls.saved_overrides is None:
            os.environ.pop("WINEDLLOVERRIDES", None)
        else:
            os.environ["WINEDLLOVERRIDES"] = cls.saved_overrides

    def setUp(self):
        super().setUp()
        for path in markers(self.root):
            os.remove(os.path.join(robust.SCRATCH, path))

    def test_a_careless_program_takes_the_planted_libraries(self):
        # Without this the tests below could not tell a refused fake from one never found.
        for program, expected in ((os.path.join(self.downloads, "qvnaiveload.exe"),
                                   {os.path.join("planting", "Downloads", name + ".loaded") for name in FAKES}),
                                  (os.path.join(self.tools, "qvnaiveload.exe"),
                                   {os.path.join("planting", "current", "QVCore.dll.loaded")})):
            with self.subTest(program):
                with self.driver(cwd=self.current) as driver:
                    driver.start(program, " ".join(FAKES))
                    self.assertEqual(0, driver.exit(60))
                found = markers(self.root)
                self.assertEqual(expected, set(found))
                for path in found:
                    os.remove(os.path.join(robust.SCRATCH, path))

    def test_the_loader_binds_only_kernel32_and_at_most_the_c_runtime(self):
        for image in (os.path.join(robust.BIN, "qvstub.exe"), self.package):
            with self.subTest(image):
                out = subprocess.run(["i686-w64-mingw32-objdump", "-p", image], check=True, capture_output=True,
                                     text=True).stdout
                imported = {line.split(":", 1)[1].strip().lower() for line in out.splitlines() if "DLL Name:" in line}
                self.assertIn("kernel32.dll", imported)
                self.assertLessEqual(imported, {"kernel32.dll", "msvcrt.dll"})

    def test_a_silent_run_loads_none_of_them(self):
        isolated = robust.Isolated(os.path.join(self.root, "silent"))
        with self.driver(cwd=self.current) as driver:
            driver.start(self.package, isolated.args(), temp_dir=isolated.temp)
            self.assertEqual(("exit", 0), driver.wait(120))
        self.assertEqual({}, markers(self.root))
        self.assertEqual(["Varnelpkg/Data1.cab", "Varnelpkg/Varnelsetup.msi"], sorted(isolated.extracted()))
        self.assertNoWorkFolderLeft(isolated.temp)

    def test_the_signature_check_loads_none_of_them(self):
        # A signed package checks itself before anything else: the libraries WinVerifyTrust
        # binds, planted beside it and in the current directory, stay where they are.
        isolated = robust.Isolated(os.path.join(self.root, "signed"))
        with self.driver(cwd=self.current) as driver:
            driver.start(self.signed, isolated.args(), temp_dir=isolated.temp)
            self.assertEqual(("exit", 0), driver.wait(120))
        self.assertEqual({}, markers(self.root))
        self.assertEqual(["Varnelpkg/Data1.cab", "Varnelpkg/Varnelsetup.msi"], sorted(isolated.extracted()))
        self.assertNoWorkFolderLeft(isolated.temp)

    def test_the_wizard_loads_none_of_them(self):
        # The pages, the progress window and the final page's rich text: everything that
        # makes the runtime library load riched20, uxtheme or msimg32 by name.
        isolated = robust.Isolated(os.path.join(self.root, "wizard"))
        target = os.path.join(isolated.destination, robust.FOLDER)
        with self.driver(cwd=self.current) as driver:
            driver.start(self.package, "", temp_dir=isolated.temp)
            driver.page(60, EDIT, robust.TITLE)
            driver.settext(EDIT, qvtest.to_windows_path(target))
            driver.click(NEXT)
            driver.page(120, RICH, robust.TITLE)
            # Under Wine the shot shows the page without its check box and buttons: Wine's
            # uxtheme takes the planted msimg32.dll (below), whose drawing functions are fakes.
            self.assertScreenshotNotBlank(driver.shot("planting-final-page"))
            driver.check(TASK1, False)  # the installer is not launched
            self.assertEqual(0, driver.state(TASK1)["checked"])
            driver.click(NEXT)
            self.assertEqual(0, driver.exit(60))
        found = markers(self.root)
        self.assertLessEqual(set(found), WINE_UXTHEME_LEAK, found)
        if found:
            sys.stderr.write("known Wine limitation: %s was loaded by Wine's uxtheme\n" % sorted(found))
        self.assertEqual(["Varnelpkg/Data1.cab", "Varnelpkg/Varnelsetup.msi"], sorted(isolated.extracted()))
        self.assertNoWorkFolderLeft(isolated.temp)


    def work_folder_run(self, name):
        """A clean folder for a run whose only fakes go into its work folder: the package
        (none beside it), its temporary folder and the markers folder."""
        isolated = robust.Isolated(os.path.join(self.root, name), package_name="Varnel-3.2-setup.exe")
        shutil.copyfile(robust.SAMPLE, isolated.package)
        marks = os.path.join(isolated.folder, "markers")
        os.makedirs(marks)
        return isolated, marks

    def test_libraries_planted_in_the_work_folder_as_it_appears_are_not_loaded(self):
        # The whole wizard, with the fakes in the work folder from its first moment, before
        # the runtime is unpacked and loaded.
        isolated, marks = self.work_folder_run("work-folder-wizard")
        planter = WorkFolderPlanter(isolated.temp)
        target = os.path.join(isolated.destination, robust.FOLDER)
        with self.driver(cwd=isolated.folder) as driver:
            driver.env("QVTEST_MARKERS", qvtest.to_windows_path(marks))
            planter.start()
            driver.start(isolated.package, "", temp_dir=isolated.temp)
            driver.page(60, EDIT, robust.TITLE)
            driver.settext(EDIT, qvtest.to_windows_path(target))
            driver.click(NEXT)
            driver.page(120, RICH, robust.TITLE)
            driver.check(TASK1, False)
            driver.click(NEXT)
            self.assertEqual(0, driver.exit(60))
        planter.join(10)
        self.assertEqual(sorted(WORK_FOLDER_FAKES), sorted(planter.planted + planter.refused))
        self.assertEqual([], os.listdir(marks))
        self.assertEqual(["Varnelpkg/Data1.cab", "Varnelpkg/Varnelsetup.msi"], sorted(isolated.extracted()))
        self.assertNoWorkFolderLeft(isolated.temp)

    def test_libraries_looked_up_by_name_after_the_unpacking_skip_the_work_folder(self):
        # A runtime library that, once the fakes lie beside it, loads each of them by its
        # bare name: the onlyplanted.dll that exists nowhere else must not be found.
        isolated, marks = self.work_folder_run("work-folder-lookups")
        sample = pkgtools.Package.read(robust.SAMPLE)
        files = pkgtools.extract_all(sample.runtime)
        with open(os.path.join(robust.BIN, "tests", "recordcore.dll"), "rb") as f:
            files["QVCore.dll"] = f.read()
        with open(isolated.package, "wb") as f:
            f.write(pkgtools.assemble(sample.stub, sample.payload, pkgtools.make_archive(files)))
        documents = os.path.join(isolated.folder, "documents")
        os.makedirs(documents)
        planter = WorkFolderPlanter(isolated.temp)
        with self.driver(cwd=isolated.folder) as driver:
            driver.env("QVTEST_MARKERS", qvtest.to_windows_path(marks))
            driver.env("QVTEST_CORE_MODE", "show")
            driver.env("QVTEST_CORE_LOAD", " ".join(WORK_FOLDER_FAKES))
            driver.env("QVTEST_DOCUMENTS", qvtest.to_windows_path(documents))
            driver.start(isolated.package, "/s", temp_dir=isolated.temp)
            driver.window(60, "recorded")
            work = qvtest.work_folders(isolated.temp)
            self.assertEqual(1, len(work))
            planter.plant(os.path.join(isolated.temp, work[0]))
            driver.click(1)
            self.assertEqual(0, driver.exit(60))
        self.assertEqual(sorted(WORK_FOLDER_FAKES), sorted(planter.planted + planter.refused))
        self.assertEqual([], os.listdir(marks))
        self.assertNoWorkFolderLeft(isolated.temp)


if __name__ == "__main__":
    unittest.main(verbosity=2)
