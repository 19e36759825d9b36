"""Start-up of real packages under Wine: the sample, damaged packages with their fatal
messages and exit codes, a runtime library that cannot load, and exceptions in the script.
Every run must leave %TEMP% without a work folder."""
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
import qvtest  # noqa: E402
import pkgtools  # noqa: E402

BUILD = qvtest.build_dir()
BIN = os.path.join(BUILD, "bin")
SAMPLE = os.path.join(BUILD, "packages", "Varnel-3.2-setup.exe")
SCRATCH = os.path.join(BUILD, "test-packages", "startup")
TITLE = "Varnel 3.2"

REASONS = {
    1: "Cannot create temporary folder: the program will exit.",
    2: "Cannot create temporary runtime: the program will exit.",
    3: "This program has got corrupted internal data: it will exit. Please obtain a new copy.",
}


def unsigned(code):
    return code & 0xFFFFFFFF


class StartupTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        if os.path.isdir(SCRATCH):
            shutil.rmtree(SCRATCH)
        os.makedirs(SCRATCH)
        cls.sample = pkgtools.Package.read(SAMPLE)

    def write_package(self, name, data):
        path = os.path.join(SCRATCH, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_answering_one_box(self, package, shot=None, args="", env=()):
        """Runs the package with a temporary folder of its own, waits for its message box,
        reads it, presses OK; returns (caption, text, exit code). No work folder may stay."""
        temp = self.private_temp_dir()
        with self.driver() as driver:
            for name, value in env:
                driver.env(name, value)
            driver.start(package, args, temp_dir=temp)
            _, caption = driver.window(60)
            text = driver.text(0xFFFF)
            if shot:
                self.assertScreenshotNotBlank(driver.shot(shot))
            driver.click(1)
            code = driver.exit(60)
        self.assertNoWorkFolderLeft(temp)
        self.assertEqual([], os.listdir(temp), "the run left something in its temporary folder")
        return caption, text, code

    def run_without_box(self, package, args=""):
        temp = self.private_temp_dir()
        run = qvtest.run_package(package, args, timeout=120, temp_dir=temp)
        self.assertEqual([], run.windows, "the package showed windows")
        self.assertNoWorkFolderLeft(temp)
        return run.exit_code

    def test_sample_package_runs_and_cleans_up(self):
        destination = os.path.join(SCRATCH, "sample-destination")
        self.assertEqual(0, self.run_without_box(SAMPLE, '/s /d "%s"' % qvtest.to_windows_path(destination)))

    def test_damaged_packages_end_with_their_fatal_message(self):
        s = self.sample
        stub, payload, runtime = s.stub, s.payload, s.runtime
        good = pkgtools.assemble(stub, payload, runtime)
        runtime_start = len(stub) + 18 + len(payload)
        runtime_files = pkgtools.extract_all(runtime)
        # The same files behind a plain header (qvpack compresses it), where a name can be
        # changed in place.
        plain = pkgtools.make_archive(runtime_files)
        duplicate = pkgtools.rename_entry(plain, "qvdlg.dat", "qvlng.dat")
        climbing = pkgtools.rename_entry(plain, "qvfprop.dat", "../prop.dat")
        long_name = "d" * 200 + "/" + "n" * 58  # 259 units: one too many
        too_long = dict(runtime_files)
        too_long[long_name] = b"x"
        cases = [
            ("header all zero", stub + b"\0" * 18 + payload + runtime, 3),
            ("no overlay", stub, 3),
            ("PayloadSize 0", pkgtools.assemble(stub, payload, runtime, payload_size=0), 3),
            ("DataEnd 0", pkgtools.assemble(stub, payload, runtime, data_end=0), 3),
            ("PayloadSize past the end", pkgtools.assemble(stub, payload, runtime, payload_size=10 ** 9), 3),
            ("runtime archive cut short", good[: runtime_start + len(runtime) // 2], 3),
            ("runtime archive missing", pkgtools.assemble(stub, payload, b""), 3),
            ("two entries of one name", pkgtools.assemble(stub, payload, duplicate), 2),
            ("an entry climbing out with ..", pkgtools.assemble(stub, payload, climbing), 2),
            ("a name of 259 characters", pkgtools.assemble(stub, payload, pkgtools.make_archive(too_long)), 2),
        ]
        for index, (what, data, error) in enumerate(cases):
            with self.subTest(what):
                package = self.write_package(f"damaged{index}.exe", data)
                shot = {0: "fatal-error-corrupted", 7: "fatal-error-runtime"}.get(index)
                caption, text, code = self.run_answering_one_box(package, shot)
                self.assertEqual(TITLE, caption)
                self.assertEqual("Fatal Error\r\n" + REASONS[error], text)
                self.assertEqual(unsigned(-error), code)

    def test_a_name_of_258_characters_is_unpacked(self):
        files = pkgtools.extract_all(self.sample.runtime)
        files["d" * 200 + "/" + "n" * 57] = b"fits"
        package = self.write_package("name258.exe", pkgtools.assemble(
            self.sample.stub, self.sample.payload, pkgtools.make_archive(files)))
        # A short temporary folder (C:\\t): work folder and name must stay within what
        # the folder creation takes (260 units).
        short_temp = qvtest.from_windows_path("C:\\t")
        shutil.rmtree(short_temp, ignore_errors=True)
        os.makedirs(short_temp)
        self.addCleanup(shutil.rmtree, short_temp, True)
        destination = os.path.join(SCRATCH, "name258-destination")
        run = qvtest.run_package(package, '/s /d "%s"' % qvtest.to_windows_path(destination), temp_dir=short_temp)
        self.assertEqual((0, []), (run.exit_code, run.windows))
        self.assertEqual([], os.listdir(short_temp))

    def test_a_package_deeper_than_max_path(self):
        # The package's own path is 280 units long: the system starts it, so it runs, and
        # its folder (ARCPATH) is the whole one.
        base = qvtest.to_windows_path(os.path.join(SCRATCH, "deep"))
        name = "Varnel-3.2-setup.exe"
        parts, length = [], len(base) + 1 + len(name)
        while length + 1 + 60 < 280:
            parts.append("p" * 60)
            length += 61
        parts.append("q" * (280 - length - 1))
        folder = qvtest.from_windows_path(base + "\\" + "\\".join(parts))
        os.makedirs(folder)
        package = os.path.join(folder, name)
        shutil.copyfile(SAMPLE, package)
        self.assertEqual(280, len(qvtest.to_windows_path(package)))
        destination = os.path.join(SCRATCH, "deep-destination")
        log = os.path.join(SCRATCH, "deep.log")
        # Wine's CreateProcessW (the driver's) refuses an image path beyond MAX_PATH, its
        # loader does not: the package is started as a shell starts it, by wine itself
        # (the exit status is the code's low byte, which tells 0 from -3 all the same).
        done = subprocess.run(["wine", package, "/s", "/d", qvtest.to_windows_path(destination),
                               "/log=" + qvtest.to_windows_path(log)], timeout=180,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(0, done.returncode)
        self.assertTrue(os.path.isfile(os.path.join(destination, TITLE, "Varnelpkg", "Varnelsetup.msi")))
        with open(log, encoding="utf-8") as f:
            self.assertIn("Package: " + qvtest.to_windows_path(package), f.read().splitlines())

    def test_a_runtime_library_that_cannot_load(self):
        """One verdict from qvpack build --core, qvpack verify and the stub for each library
        the stub cannot bind: build refuses it in one line and writes nothing, verify refuses
        a package made with it by other means, and that package ends with -2."""
        files = pkgtools.extract_all(self.sample.runtime)
        real = files["QVCore.dll"]
        with open(os.path.join(BIN, "qvstub.exe"), "rb") as f:
            program = f.read()
        pe = struct.unpack_from("<I", real, 60)[0]
        sixty_four = bytearray(real)
        struct.pack_into("<H", sixty_four, pe + 4, 0x8664)
        struct.pack_into("<H", sixty_four, pe + 24, 0x20B)
        sixty_four = bytes(sixty_four)
        # The export names are sorted; "SetVaX" keeps their order, so only SetVar is gone.
        self.assertEqual(1, real.count(b"SetVar\0"))
        unusable = "not a runtime library the stub can load: "
        cases = [("not a library", b"this is not a library",
                  "not a PE image (no MZ header): the stub loads a 32-bit DLL for i386"),
                 ("an operation missing", real.replace(b"SetVar\0", b"SetVaX\0"),
                  "it does not export SetVar, which the stub binds by name"),
                 ("a program", program, "a program (EXE), not a library (DLL): the stub loads a DLL"),
                 # The real library's headers saying x86-64 (machine and optional header magic).
                 ("a 64-bit library", sixty_four,
                  "a 64-bit (PE32+) image, not a 32-bit one for i386: the stub loads a 32-bit DLL for i386")]
        payload = os.path.join(SCRATCH, "badcore-payload")
        os.makedirs(payload, exist_ok=True)
        with open(os.path.join(payload, "readme.txt"), "w") as f:
            f.write("readme")
        qvpack = os.path.join(BIN, "qvpack")
        for index, (what, library, why) in enumerate(cases):
            with self.subTest(what):
                core = self.write_package(f"badcore{index}.dll", library)
                built = os.path.join(SCRATCH, f"badcore-built{index}.exe")
                run = subprocess.run([qvpack, "build", "--payload", payload, "-o", built, "--title", TITLE,
                                      "--core", core], capture_output=True, text=True)
                self.assertEqual((1, "", "qvpack: %s: %s%s\n" % (core, unusable, why)),
                                 (run.returncode, run.stdout, run.stderr))
                self.assertFalse(os.path.exists(built))

                files["QVCore.dll"] = library
                package = self.write_package(f"badcore{index}.exe", pkgtools.assemble(
                    self.sample.stub, self.sample.payload, pkgtools.make_archive(files)))
                run = subprocess.run([qvpack, "verify", package], capture_output=True, text=True)
                self.assertEqual((1, "", "qvpack: %s: runtime archive: QVCore.dll: %s%s\n" % (package, unusable, why)),
                                 (run.returncode, run.stdout, run.stderr))
                caption, text, code = self.run_answering_one_box(
                    package, "unable-to-load-qvcore" if index == 0 else None)
                self.assertEqual((TITLE, "Unable to load module QVCore"), (caption, text))
                self.assertEqual(unsigned(-2), code)

    def recording_package(self, name):
        files = pkgtools.extract_all(self.sample.runtime)
        with open(os.path.join(BIN, "tests", "recordcore.dll"), "rb") as f:
            files["QVCore.dll"] = f.read()
        return self.write_package(name, pkgtools.assemble(
            self.sample.stub, self.sample.payload, pkgtools.make_archive(files)))

    def test_exceptions_in_the_script_are_caught(self):
        package = self.recording_package("faulting.exe")
        for mode, code in (("access", "c0000005"), ("raise", "e0001234")):
            with self.subTest(mode):
                caption, text, exit_code = self.run_answering_one_box(
                    package, f"script-exception-{mode}", env=[("QVTEST_CORE_MODE", mode)])
                self.assertEqual(TITLE, caption)
                self.assertEqual(f"Unexpected error in script: code {code}.\nPackage execution aborted.", text)
                # The run failed: it ends with the exception's code, never with 0.
                self.assertEqual(int(code, 16), exit_code)

    def test_start_up_variables_and_the_unpacked_runtime(self):
        package = self.recording_package("recording.exe")
        root_copy = os.path.join(qvtest.from_windows_path("C:\\"), "recording-at-root.exe")
        shutil.copyfile(package, root_copy)
        self.addCleanup(os.remove, root_copy)
        runtime = pkgtools.Package.read(package).runtime
        expected = pkgtools.extract_all(runtime)
        times = pkgtools.entry_times(runtime)
        for path, folder in ((package, qvtest.to_windows_path(SCRATCH)), (root_copy, "C:")):
            with self.subTest(path):
                temp = self.private_temp_dir()
                documents = os.path.join(temp, "documents")
                os.makedirs(documents)
                with self.driver() as driver:
                    driver.env("QVTEST_CORE_MODE", "show")
                    driver.env("QVTEST_DOCUMENTS", qvtest.to_windows_path(documents))
                    driver.start(path, "/s", temp_dir=temp)
                    driver.window(60, "recorded")
                    recorded = driver.text(0xFFFF).splitlines()
                    # While the box is up, the work folder holds the unpacked runtime.
                    work = qvtest.work_folders(temp)
                    self.assertEqual(1, len(work))
                    unpacked = os.path.join(temp, work[0])
                    self.assertEqual(sorted(expected), sorted(os.listdir(unpacked)))
                    for name, content in expected.items():
                        with open(os.path.join(unpacked, name), "rb") as f:
                            self.assertEqual(content, f.read(), name)
                        self.assertAlmostEqual(times[name], os.stat(os.path.join(unpacked, name)).st_mtime,
                                               delta=0.001, msg=name)
                    driver.click(1)
                    self.assertEqual(0, driver.exit(60))
                self.assertNoWorkFolderLeft(temp)
                self.assertEqual(["documents"], os.listdir(temp))
                names = [line.split("=", 1)[0] for line in recorded]
                values = dict(line.split("=", 1) for line in recorded)
                self.assertEqual(["APPTITLE", "ARCNAME", "QVSFXPATH", "CUR", "ARCPATH"], names[:5])
                self.assertEqual("EXITCODE", names[-1])
                self.assertEqual(TITLE, values["APPTITLE"])
                self.assertEqual(qvtest.to_windows_path(path).lower(), values["ARCNAME"].lower())
                self.assertEqual(folder.lower(), values["ARCPATH"].lower())
                self.assertEqual((qvtest.to_windows_path(temp) + "\\" + work[0] + "\\").lower(),
                                 values["QVSFXPATH"].lower())

    def test_stub_imports_only_system_libraries(self):
        out = subprocess.run(["i686-w64-mingw32-objdump", "-p", os.path.join(BIN, "qvstub.exe")],
                             check=True, capture_output=True, text=True).stdout
        imported = {line.split(":", 1)[1].strip().lower() for line in out.splitlines() if "DLL Name:" in line}
        allowed = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
                   "msvcrt.dll", "comctl32.dll"}
        self.assertTrue(imported, out)
        self.assertLessEqual(imported, allowed)


if __name__ == "__main__":
    unittest.main(verbosity=2)
