"""Silent extraction of real packages under Wine: payload shapes made by 7zz, stored times
and attributes, the extracted-file count, damaged and hostile payloads with their messages,
and files that cannot be created."""
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
import qvtest  # noqa: E402
import pkgtools  # noqa: E402

BUILD = qvtest.build_dir()
BIN = os.path.join(BUILD, "bin")
SAMPLE = os.path.join(BUILD, "packages", "Varnel-3.2-setup.exe")
SCRATCH = os.path.join(BUILD, "test-packages", "extraction")
TITLE = "Varnel 3.2"
FOLDER = "Varnel 3.2"


class ExtractionTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.sample = pkgtools.Package.read(SAMPLE)
        with open(os.path.join(BIN, "tests", "recordcore.dll"), "rb") as f:
            recording = pkgtools.extract_all(cls.sample.runtime)
            recording["QVCore.dll"] = f.read()
        cls.recording_runtime = pkgtools.make_archive(recording)

    def package(self, name, payload, runtime=None):
        path = os.path.join(SCRATCH, name + ".exe")
        with open(path, "wb") as f:
            f.write(pkgtools.assemble(self.sample.stub, payload, runtime or self.sample.runtime))
        return path

    def destination(self, name):
        folder = os.path.join(SCRATCH, name + "-destination")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    def run_silently(self, package, destination, shot=None):
        """Runs package /s /d destination; returns the PackageRun (windows answered with OK)."""
        temp = self.private_temp_dir()
        run = qvtest.run_package(package, '/s /d "%s"' % qvtest.to_windows_path(destination),
                                 timeout=180, temp_dir=temp, shot_name=shot)
        self.assertNoWorkFolderLeft(temp)
        return run

    def test_payload_shapes_extract_with_content_and_times(self):
        big = bytes(range(256)) * 4096
        shapes = [
            ("sample shape", {"Varnelpkg/": b"", "Varnelpkg/Data1.cab": big, "Varnelpkg/Varnelsetup.msi": b"msi" * 999}, "LZMA2", ()),
            ("several blocks", {"one.bin": big, "two.bin": big[::-1], "three.txt": b"3"}, "LZMA2", ("-ms=off",)),
            ("empty files", {"empty1": b"", "sub/empty2": b"", "full": b"x"}, "LZMA", ()),
            ("nested folders", {"a/b/c/deep.txt": b"deep", "a/top.txt": b"top"}, "LZMA2", ()),
            ("unicode names", {"Zoë/Ünïcödé – файл.txt": b"u", "日本/名前.txt": b"n"}, "LZMA2", ()),
            ("BCJ2 and LZMA", {"tool.exe": open(os.path.join(BIN, "qvstub.exe"), "rb").read()}, "LZMA", ("-mf=BCJ2",)),
        ]
        for index, (what, files, method, options) in enumerate(shapes):
            with self.subTest(what):
                payload = pkgtools.make_archive(files, method, options)
                destination = self.destination(f"shape{index}")
                run = self.run_silently(self.package(f"shape{index}", payload), destination)
                self.assertEqual((0, []), (run.exit_code, run.windows))
                expected = {name: content for name, content in files.items() if not name.endswith("/")}
                root = os.path.join(destination, FOLDER)
                self.assertEqual(expected, pkgtools.tree(root))
                for name, stamp in pkgtools.entry_times(payload).items():
                    self.assertAlmostEqual(stamp, os.stat(os.path.join(root, name)).st_mtime, delta=0.001, msg=name)

    def test_filtered_blocks_extract_streamed_and_held_in_parts(self):
        """Every filter over a block four times its dictionary's size, which the stub streams
        (one stretch), and the x86 filter and Delta over a block in four parts, which it
        holds and decodes side by side: the files come out byte for byte. The noise holds
        branch instructions of every processor, the calls cross every range boundary."""
        noise = random.Random(11).randbytes(1 << 20)
        calls = b"\xe8\x10\x20\x30\x00" * 200_000
        files = {"bin/tool.exe": noise + calls + noise[:77_777], "calls.bin": calls}
        shapes = [(name, ["-m1=LZMA2:d=512k", "-mmt=1"])
                  for name in ("BCJ", "ARM", "ARMT", "ARM64", "PPC", "SPARC", "IA64", "RISCV", "Delta:4")]
        shapes += [(name + " in parts", ["-m1=LZMA2:d=256k", "-mmt=4"]) for name in ("BCJ", "Delta:4")]
        for index, (what, options) in enumerate(shapes):
            with self.subTest(what):
                payload = pkgtools.make_archive(files, what.split()[0], options)
                destination = self.destination(f"filtered{index}")
                run = self.run_silently(self.package(f"filtered{index}", payload), destination)
                self.assertEqual((0, []), (run.exit_code, run.windows))
                self.assertEqual(files, pkgtools.tree(os.path.join(destination, FOLDER)))

    def test_sample_extracts_and_counts_its_files(self):
        destination = self.destination("sample")
        package = self.package("sample-recorded", self.sample.payload, self.recording_runtime)
        report = os.path.join(SCRATCH, "sample-report.txt")
        temp = self.private_temp_dir()
        with self.driver() as driver:
            driver.env("QVTEST_REPORT", qvtest.to_windows_path(report))
            driver.start(package, '/s /d "%s"' % qvtest.to_windows_path(destination), temp_dir=temp)
            self.assertEqual(("exit", 0), driver.wait(120))
        self.assertNoWorkFolderLeft(temp)
        with open(report, encoding="utf-8") as f:
            variables = dict(line.split("=", 1) for line in f.read().splitlines())
        self.assertEqual("2", variables["TOTALEXTFILE"])
        root = os.path.join(destination, FOLDER)
        self.assertEqual(pkgtools.extract_all(self.sample.payload), pkgtools.tree(root))

    def test_read_only_attribute_is_restored(self):
        source = os.path.join(SCRATCH, "readonly-source")
        shutil.rmtree(source, ignore_errors=True)
        os.makedirs(source)
        locked = os.path.join(source, "locked.txt")
        with open(locked, "wb") as f:
            f.write(b"read only")
        os.chmod(locked, 0o444)
        package = os.path.join(SCRATCH, "readonly.exe")
        subprocess.run([os.path.join(BIN, "qvpack"), "build", "--payload", source, "-o", package,
                        "--title", TITLE], check=True)
        destination = self.destination("readonly")
        run = self.run_silently(package, destination)
        self.assertEqual((0, []), (run.exit_code, run.windows))
        extracted = os.path.join(destination, FOLDER, "locked.txt")
        self.assertEqual(b"read only", open(extracted, "rb").read())
        self.assertEqual(0, os.stat(extracted).st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH))
        os.chmod(extracted, 0o644)

    def test_empty_folders_arrive_with_their_times(self):
        # Nested empty folders, an empty one beside a file, and folders that get files and
        # folders written into them: each ends with the time the payload gave it.
        files = {"empty/": None, "outer/inner/": None, "files/a.txt": b"a", "files/none/": None}
        times = {"files/a.txt": 1_100_000_000.25, "empty/": 1_000_000_000.5, "outer/inner/": 1_000_086_400.75,
                 "outer/": 1_000_172_800.0, "files/none/": 1_000_259_200.125, "files/": 1_000_345_600.5}
        package = pkgtools.build_package(os.path.join(BIN, "qvpack"), os.path.join(SCRATCH, "folders-payload"),
                                         files, os.path.join(SCRATCH, "folders.exe"), ["--title", TITLE],
                                         times=times)
        destination = self.destination("folders")
        run = self.run_silently(package, destination)
        self.assertEqual((0, []), (run.exit_code, run.windows))
        root = os.path.join(destination, FOLDER)
        self.assertEqual({"files/a.txt": b"a"}, pkgtools.tree(root))
        for name, stamp in times.items():
            path = os.path.join(root, *name.rstrip("/").split("/"))
            self.assertEqual(name.endswith("/"), os.path.isdir(path), name)
            self.assertAlmostEqual(stamp, os.stat(path).st_mtime, delta=0.001, msg=name)

    def test_a_target_path_of_600_units_extracts(self):
        # Names of 258 units, the longest qvpack and the stub take, under a destination of
        # 341: past MAX_PATH for the folders, the files and their times.
        folder = "d" * 200
        files = {folder + "/" + "n" * 57: bytes(range(256)) * 1000, folder + "/second.bin": b"second" * 99}
        package = pkgtools.build_package(os.path.join(BIN, "qvpack"), os.path.join(SCRATCH, "long-payload"),
                                         files, os.path.join(SCRATCH, "long.exe"), ["--title", TITLE])
        parent = qvtest.to_windows_path(self.destination("long"))
        while len(parent) < 330 - 121:
            parent += "\\" + "p" * 120
        parent += "\\" + "q" * (329 - len(parent))
        self.assertEqual(600, len(parent + "\\" + FOLDER + "\\" + folder + "\\" + "n" * 57))
        run = self.run_silently_to(package, parent)
        self.assertEqual((0, []), (run.exit_code, run.windows))
        root = os.path.join(qvtest.from_windows_path(parent), FOLDER)
        self.assertEqual(files, pkgtools.tree(root))
        archive = pkgtools.Package.read(package).payload
        for name, stamp in pkgtools.entry_times(archive).items():
            self.assertAlmostEqual(stamp, os.stat(os.path.join(root, *name.split("/"))).st_mtime, delta=0.001,
                                   msg=name)

    def test_qvpack_payload_with_executables_extracts_byte_for_byte(self):
        # qvpack puts the x86 executables (by name, and by content without one) into a
        # BCJ2 block and the rest into the LZMA2 block, behind a compressed header.
        source = os.path.join(SCRATCH, "executables-source")
        shutil.rmtree(source, ignore_errors=True)
        stub = open(os.path.join(BIN, "qvstub.exe"), "rb").read()
        files = {"Program/setup.exe": stub, "Program/core": open(os.path.join(BIN, "QVCore.dll"), "rb").read(),
                 "Program/readme.txt": b"read me\r\n" * 500, "data/table.bin": bytes(range(256)) * 300}
        for name, content in files.items():
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            with open(os.path.join(source, name), "wb") as f:
                f.write(content)
        package = os.path.join(SCRATCH, "executables.exe")
        subprocess.run([os.path.join(BIN, "qvpack"), "build", "--payload", source, "-o", package,
                        "--title", TITLE], check=True)
        methods = pkgtools.entry_methods(pkgtools.Package.read(package).payload)
        self.assertEqual({"Program/setup.exe": "BCJ2", "Program/core": "BCJ2", "Program/readme.txt": "LZMA2",
                          "data/table.bin": "LZMA2"}, {name: methods[name].split()[0].split(":")[0] for name in files})
        destination = self.destination("executables")
        run = self.run_silently(package, destination)
        self.assertEqual((0, []), (run.exit_code, run.windows))
        self.assertEqual(files, pkgtools.tree(os.path.join(destination, FOLDER)))

    def test_damaged_and_hostile_payloads_fail_with_their_messages(self):
        files = {"first.txt": b"first" * 100, "second.txt": b"second" * 100}
        good = pkgtools.make_archive(files, "LZMA2")
        # Flip a byte in the packed data (right behind the 32-byte start header).
        damaged = bytearray(good)
        damaged[40] ^= 0xFF
        ppmd = pkgtools.make_archive(files, "PPMd")
        climbing = pkgtools.rename_entry(pkgtools.make_archive({"evil.txt": b"x", "fine.txt": b"y"}, "LZMA2"),
                                         "evil.txt", "../e.txt")
        drive = pkgtools.rename_entry(pkgtools.make_archive({"evilfile.txt": b"x"}, "LZMA2"),
                                      "evilfile.txt", "C:evilfi.txt")
        empty = b"7z\xbc\xaf\x27\x1c\x00\x04" + bytes(4) + bytes(20)
        empty = empty[:8] + __import__("zlib").crc32(empty[12:32]).to_bytes(4, "little") + empty[12:]
        cases = [
            ("corrupted block", bytes(damaged), {"CRC error: corrupted archive", "Unknown error"}, 1),
            ("unsupported method", ppmd, {"Archive format not supported"}, 1),
            ("entry climbing out", climbing, {"The file name is not valid: ../e.txt"}, 1),
            ("entry with a drive", drive, {"The file name is not valid: C:evilfi.txt"}, 1),
            ("no entries", empty, None, 0),
        ]
        for index, (what, payload, first_message, code) in enumerate(cases):
            with self.subTest(what):
                destination = self.destination(f"bad{index}")
                run = self.run_silently(self.package(f"bad{index}", payload), destination,
                                        shot="extraction-error-crc" if index == 0 else None)
                self.assertEqual(code, run.exit_code)
                texts = [w.text for w in run.windows]
                if first_message is None:
                    self.assertEqual([], texts)
                    continue
                self.assertIn(texts[0], first_message)
                self.assertEqual(TITLE, run.windows[-1].caption)
                self.assertTrue(texts[-1].startswith(
                    "An unexpected error occurred while unpacking file(s). Error code: "), texts)
                # Nothing was written beside the destination folder.
                self.assertEqual([FOLDER], os.listdir(destination))
        self.assertFalse(os.path.exists(os.path.join(SCRATCH, "bad2-destination", "e.txt")))

    def test_a_drive_too_small_for_the_payload(self):
        # 8 MiB of files for a drive of 4 MiB: refused before anything is written, with
        # the sizes in the message; unattended the log has it and the exit code is 4.
        # The same package fits a drive of 16 MiB.
        rng = random.Random(5)
        package = self.package("roomy", pkgtools.make_archive(
            {"big/one.bin": rng.randbytes(4 << 20), "big/two.bin": rng.randbytes(4 << 20)}, "LZMA2", ("-mx=1",)))
        small = self.small_drive(4)
        for unattended in (False, True):
            with self.subTest(unattended=unattended):
                log = os.path.join(SCRATCH, "room-%s.log" % unattended)
                switches = '/s /d "%s" "/log=%s"' % (qvtest.to_windows_path(small), qvtest.to_windows_path(log))
                temp = self.private_temp_dir()
                run = qvtest.run_package(package, switches + (" /o:replace" if unattended else ""), timeout=180,
                                         temp_dir=temp, shot_name="room-silent" if not unattended else None)
                self.assertEqual(4, run.exit_code)
                with open(log, encoding="utf-8") as f:
                    errors = [line for line in f.read().splitlines() if line.startswith("Error: ")]
                self.assertEqual(1, len(errors), errors)
                if unattended:
                    self.assertEqual([], run.windows)
                else:
                    self.assertEqual([errors[0][len("Error: "):]], [re.sub(r"\s+", " ", w.text) for w in run.windows])
                self.assertIn("Its drive does not have enough free space: 8.0 MB are needed, ", errors[0])
                self.assertEqual([], os.listdir(small), "something was written")
                self.assertNoWorkFolderLeft(temp)
        roomy = self.small_drive(16)
        run = qvtest.run_package(package, '/s /o:replace /d "%s"' % qvtest.to_windows_path(roomy), timeout=180,
                                 temp_dir=self.private_temp_dir())
        self.assertEqual((0, []), (run.exit_code, run.windows))
        self.assertEqual(4 << 20, os.path.getsize(os.path.join(roomy, FOLDER, "big", "two.bin")))

    def test_a_destination_too_long_for_the_path_buffer(self):
        # With the backslash and the entry's name the path would not fit the 782-unit
        # buffer: the destination is refused before anything is written, never cut.
        package = self.package("longdest", pkgtools.make_archive({"a-longer-name.txt": b"l"}, "LZMA2"))
        parent = "C:\\" + "\\".join(["p" * 60] * 11 + ["p" * 84])
        self.assertEqual(770, len(parent + "\\Varnel 3.2\\"))  # + 17 + terminator > 782
        run = self.run_silently_to(package, parent)
        texts = [w.text for w in run.windows]
        self.assertEqual(4, run.exit_code)
        self.assertEqual(1, len(texts), texts)
        self.assertIn("Its path is too long.", texts[0])
        self.assertFalse(os.path.exists(qvtest.from_windows_path("C:\\" + "p" * 60)))

    def run_silently_to(self, package, windows_destination):
        temp = self.private_temp_dir()
        run = qvtest.run_package(package, '/s /d "%s"' % windows_destination, timeout=180, temp_dir=temp)
        self.assertNoWorkFolderLeft(temp)
        return run

    def test_a_file_that_cannot_be_created(self):
        files = {"sub/a.txt": b"a", "sub/b.txt": b"b", "c.txt": b"c"}
        package = self.package("blocked", pkgtools.make_archive(files, "LZMA2"))
        # A file where the entries' folder should be: nothing can be created inside it.
        # Continue passes each file over and the rest is extracted, but the run can no
        # longer end as a success; Cancel stops it.
        for answer in (11, 2):
            with self.subTest(answer=answer):
                parent = self.destination(f"blocked{answer}")
                os.makedirs(os.path.join(parent, FOLDER))
                with open(os.path.join(parent, FOLDER, "sub"), "wb") as f:
                    f.write(b"in the way")
                log = os.path.join(parent, "run.log")
                temp = self.private_temp_dir()
                texts = []
                with self.driver() as driver:
                    driver.start(package, '/s /d "%s" "/log=%s"' % (qvtest.to_windows_path(parent),
                                                                   qvtest.to_windows_path(log)), temp_dir=temp)
                    while True:
                        event = driver.wait(60)
                        if event[0] == "exit":
                            break
                        text = driver.text(0xFFFF)
                        texts.append(text)
                        if text.startswith("Cannot open file for writing:"):
                            if len(texts) == 1 and answer == 11:
                                driver.shot("create-error")
                            driver.click(answer)
                        else:
                            driver.click(1)
                        driver.gone(30)
                self.assertEqual(1, event[1])
                self.assertNoWorkFolderLeft(temp)
                target = qvtest.to_windows_path(os.path.join(parent, FOLDER))
                creates = [f"Cannot open file for writing:{target}\\sub\\a.txt",
                           f"Cannot open file for writing:{target}\\sub\\b.txt"]
                with open(log, encoding="utf-8") as f:
                    lines = f.read().splitlines()
                if answer == 11:  # Continue: each file is asked about and left out, the rest written
                    summary = ("Files that could not be extracted: 2. The other files are in place.\r\n"
                               f"{target}\\sub\\a.txt\r\n{target}\\sub\\b.txt")
                    self.assertEqual(creates + [summary], texts)
                    with open(os.path.join(parent, FOLDER, "c.txt"), "rb") as f:
                        self.assertEqual(b"c", f.read())
                    self.assertEqual([f"Not extracted: {target}\\sub\\a.txt", f"Not extracted: {target}\\sub\\b.txt"],
                                     [line for line in lines if line.startswith("Not extracted: ")])
                    self.assertEqual([], [line for line in lines if "Error code" in line])
                else:  # Cancel: the archive layer's message, then the script's
                    unpacking = "An unexpected error occurred while unpacking file(s). Error code: 11"
                    self.assertEqual(creates[:1] + ["Error while unpacking archive", unpacking], texts)
                self.assertEqual("Exit code: 1", lines[-1])
                self.assertEqual(b"in the way", open(os.path.join(parent, FOLDER, "sub"), "rb").read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
