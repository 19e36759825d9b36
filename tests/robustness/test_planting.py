"""Libraries planted beside the package (the Downloads folder) and in its current
directory, with Wine told to prefer such native copies: version.dll, uxtheme.dll,
riched20.dll, msimg32.dll and a QVCore.dll. Each fake writes a marker when a process loads
it. A careless program beside them loads every one; the package loads none, silently or
through the whole wizard, and the loader binds nothing but kernel32 and the C runtime
before the stub's first instruction."""
import glob
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import robust  # noqa: E402
from robust import qvtest  # noqa: E402

FAKES = ["version.dll", "uxtheme.dll", "riched20.dll", "msimg32.dll", "QVCore.dll"]
OVERRIDES = "version,uxtheme,riched20,msimg32=n,b;mscoree,mshtml="
FAKE_DIR = os.path.join(robust.BIN, "tests", "fakes")
# Wine 8's own uxtheme binds msimg32 lazily and looks for it in the program's folder first,
# whatever SetDefaultDllDirectories said: drawing a themed control in the wizard takes a
# msimg32.dll planted beside the package. No code of the stub or the runtime library asks
# for it; on Windows a system library's own lazy loads stay in the system folder.
WINE_UXTHEME_LEAK = {os.path.join("planting", "Downloads", "msimg32.dll.loaded")}
EDIT, NEXT, RICH, TASK1 = 20, 1, 5, 6


def markers(*folders):
    """{marker file: the program that loaded the fake} under folders."""
    found = {}
    for folder in folders:
        for path in glob.glob(os.path.join(folder, "**", "*.loaded"), recursive=True):
            with open(path, "rb") as f:
                found[os.path.relpath(path, robust.SCRATCH)] = f.read().decode("utf-16-le", "replace")
    return found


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
        for name in FAKES:
            for folder in (cls.downloads, cls.current):
                shutil.copyfile(os.path.join(FAKE_DIR, name), os.path.join(folder, name))
        cls.package = os.path.join(cls.downloads, "Varnel-3.2-setup.exe")
        shutil.copyfile(robust.SAMPLE, cls.package)
        for folder in (cls.downloads, cls.tools):
            shutil.copyfile(os.path.join(robust.BIN, "tests", "qvnaiveload.exe"), os.path.join(folder, "qvnaiveload.exe"))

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
