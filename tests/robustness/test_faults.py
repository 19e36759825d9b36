"""Faults of the system around a run, under Wine: a full disk (a small tmpfs) as the
destination and as the temporary folder, a target file that another program holds open,
a read-only destination, a temporary folder that does not exist, package paths with
non-ASCII characters and near the 260-unit limit, the package file removed or cut short
while the package runs, and links to a folder outside put into the work folder, also
while it is removed. Each ends with its message and exit code, claims no success it did
not have, and leaves no work folder (but for a link Wine 8 cannot remove)."""
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import robust  # noqa: E402
from robust import FATAL, FOLDER, UNPACKING, pkgtools, qvtest, unsigned  # noqa: E402

CANCEL, TRY_AGAIN, OVERWRITE = 2, 10, 10


class LinkSwapper(threading.Thread):
    """Fills a work folder with folders of many files (the removal takes a while in each).
    Run, it waits until the removal has begun to empty one of them, then swaps every other
    one still whole for a link to target: the folder moves aside, out of the work folder,
    and a link takes its name. The removal listed them as folders before; swapped names
    those it swapped."""
    FOLDERS, FILES = 6, 500

    def __init__(self, work, target, aside):
        super().__init__(daemon=True)
        self.work, self.target, self.aside = work, target, aside
        self.names = ["slow%d" % i for i in range(self.FOLDERS)]
        self.swapped = []
        for name in self.names:
            os.makedirs(os.path.join(work, name))
            for n in range(self.FILES):
                open(os.path.join(work, name, "f%03d" % n), "wb").close()

    def count(self, name):
        try:
            return len(os.listdir(os.path.join(self.work, name)))
        except OSError:
            return -1

    def run(self):
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            counts = {name: self.count(name) for name in self.names}
            if any(0 <= count < self.FILES for count in counts.values()):
                for name in (n for n, count in counts.items() if count == self.FILES):
                    os.rename(os.path.join(self.work, name), os.path.join(self.aside, name))
                    os.symlink(self.target, os.path.join(self.work, name))
                    self.swapped.append(name)
                return
            time.sleep(0.0005)


class FaultTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        cls.root = os.path.join(robust.SCRATCH, "faults")
        shutil.rmtree(cls.root, ignore_errors=True)
        os.makedirs(cls.root)
        cls.sample = pkgtools.Package.read(robust.SAMPLE)

    def isolated(self, name, payload=None, package_name="package.exe"):
        package = None if payload is False else pkgtools.assemble(
            self.sample.stub, payload or self.sample.payload, self.sample.runtime)
        return robust.Isolated(os.path.join(self.root, name), package, package_name)

    def mount_tmpfs(self, folder, options):
        """A small tmpfs at folder for the rest of the test; the test is skipped where
        mounting is not permitted."""
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder], capture_output=True, text=True)
        if done.returncode != 0:
            self.skipTest("cannot mount a tmpfs at %s: %s" % (folder, done.stderr.strip()))
        self.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)

    def run_silently(self, isolated, args=None, shot=None, temp=None):
        run = qvtest.run_package(isolated.package, args or isolated.args(), timeout=120,
                                 temp_dir=temp or isolated.temp, shot_name=shot)
        self.assertNoWorkFolderLeft(temp or isolated.temp)
        return run.exit_code, [w.text for w in run.windows]

    def test_a_full_destination_disk(self):
        big = os.urandom(300_000)  # does not compress: the payload takes 300 KB on the drive
        isolated = self.isolated("full-destination", pkgtools.make_archive({"big.bin": big}, "LZMA2"))
        self.mount_tmpfs(isolated.destination, "size=64k")
        code, texts = self.run_silently(isolated, shot="full-disk")
        target = qvtest.to_windows_path(os.path.join(isolated.destination, FOLDER))
        # Refused before anything is written, with the sizes: one message, exit code 4,
        # never a disk filled up and a file left half written.
        self.assertEqual(4, code)
        self.assertEqual(1, len(texts), texts)
        self.assertTrue(texts[0].startswith("The destination folder cannot be used:"), texts)
        self.assertIn(target, texts[0])
        self.assertIn("Its drive does not have enough free space: 0.3 MB are needed, 0.0 MB are free.", texts[0])
        self.assertEqual([], os.listdir(isolated.destination))
        self.assertEqual([], isolated.leftovers())

    def test_a_full_temporary_disk(self):
        isolated = self.isolated("full-temp")
        self.mount_tmpfs(isolated.temp, "size=64k")  # the runtime's side image alone is 178 KB
        code, texts = self.run_silently(isolated)
        self.assertEqual((unsigned(-2), [FATAL[2]]), (code, texts))
        self.assertEqual([], os.listdir(isolated.temp))
        self.assertEqual([], os.listdir(isolated.destination))

    def test_a_read_only_destination(self):
        isolated = self.isolated("read-only")
        self.mount_tmpfs(isolated.destination, "ro,size=64k")
        code, texts = self.run_silently(isolated)
        target = qvtest.to_windows_path(os.path.join(isolated.destination, FOLDER))
        # The destination is refused before anything is written: one message, exit code 4.
        self.assertEqual(4, code)
        self.assertEqual(1, len(texts), texts)
        self.assertTrue(texts[0].startswith("The destination folder cannot be used:"), texts)
        self.assertIn(target, texts[0])
        self.assertIn("Cannot create the destination folder:", texts[0])
        self.assertEqual([], os.listdir(isolated.destination))

    def test_a_locked_file_is_written_after_try_again(self):
        isolated = self.isolated("locked", pkgtools.make_archive({"locked.txt": b"the new content"}, "LZMA2"))
        folder = os.path.join(isolated.destination, FOLDER)
        os.makedirs(folder)
        target = os.path.join(folder, "locked.txt")
        with open(target, "wb") as f:
            f.write(b"old")
        locker = subprocess.Popen(["wine", os.path.join(robust.BIN, "tests", "qvlocker.exe"),
                                   qvtest.to_windows_path(target)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(self.end_locker, locker)
        self.assertEqual(b"locked", locker.stdout.readline().strip())
        with self.driver() as driver:
            driver.start(isolated.package, isolated.args(), temp_dir=isolated.temp)
            # The file exists: the overwrite question comes first, even in silent mode.
            driver.page(60, OVERWRITE, "Confirm File Replace")
            driver.click(OVERWRITE)
            driver.page(60, 0xFFFF)
            self.assertEqual("Cannot open file for writing:" + qvtest.to_windows_path(target), driver.text(0xFFFF))
            self.assertScreenshotNotBlank(driver.shot("locked-file-create-error"))
            locker.stdin.write(b"\n")
            locker.stdin.flush()
            self.assertEqual(b"released", locker.stdout.readline().strip())
            self.assertEqual(0, locker.wait(30))
            driver.click(TRY_AGAIN)
            self.assertEqual(0, driver.exit(60))
        with open(target, "rb") as f:
            self.assertEqual(b"the new content", f.read())
        self.assertNoWorkFolderLeft(isolated.temp)

    @staticmethod
    def end_locker(locker):
        if locker.poll() is None:
            locker.kill()
        locker.wait()
        locker.stdin.close()
        locker.stdout.close()

    def test_a_temporary_folder_that_cannot_be_used(self):
        # Missing, or longer than any temporary folder the system hands out: the message
        # says which, and nothing is created.
        for what, parts, reason in (("missing", ["missing", "temp"], ""),
                                    ("too long", ["t" * 200, "u" * 60], "\r\nTEMP is too long.")):
            with self.subTest(what):
                isolated = self.isolated("temp-" + what.replace(" ", "-"))
                folder = qvtest.to_windows_path(os.path.join(isolated.folder, *parts))
                if what == "too long":
                    self.assertGreaterEqual(len(folder), 274)
                texts = []
                with self.driver() as driver:
                    # Set here, not through the harness's temporary folder, which creates it.
                    driver.env("TMP", folder)
                    driver.env("TEMP", folder)
                    driver.start(isolated.package, isolated.args())
                    driver.window(60)
                    texts.append(driver.text(0xFFFF))
                    driver.click(1)
                    code = driver.exit(60)
                self.assertEqual((unsigned(-1), [FATAL[1] + reason]), (code, texts))
                # Nothing was created: neither the folder nor anything beside it.
                self.assertEqual(sorted(["dest", "temp", "package.exe"]), sorted(os.listdir(isolated.folder)))
                self.assertEqual([], os.listdir(isolated.destination))

    def test_a_package_path_with_non_ascii_characters(self):
        isolated = self.isolated("Zo\u00eb \u00fcn\u00efc\u00f6d\u00e9 \u2013 \u65e5\u672c\u8a9e \u0444\u0430\u0439\u043b",
                                 package_name="Varnel 3.2 \u2713 setup.exe")
        code, texts = self.run_silently(isolated)
        self.assertEqual((0, []), (code, texts))
        self.assertEqual(pkgtools.extract_all(self.sample.payload), isolated.extracted())

    def long_package(self, units):
        """An isolated run whose package's Windows path is units long."""
        isolated = self.isolated("long-%d" % units, False)
        base = qvtest.to_windows_path(isolated.folder) + "\\"
        name = "package.exe"
        padding = units - len(base) - len(name)
        parts = []
        while padding > 0:
            # Each part with its backslash; no part longer than the 255 a name may have.
            take = min(201, padding)
            if 0 < padding - take < 2:
                take -= 2
            parts.append("p" * (take - 1))
            padding -= take
        folder = os.path.join(isolated.folder, *parts)
        os.makedirs(folder)
        isolated.package = os.path.join(folder, name)
        shutil.copyfile(robust.SAMPLE, isolated.package)
        self.assertEqual(units, len(qvtest.to_windows_path(isolated.package)))
        return isolated

    def test_the_longest_package_path(self):
        # 259 units and the terminator fill the 260-unit buffer that GetModuleFileNameW
        # reads into. A longer path would be cut there and name no file (corrupted package
        # data), but Wine 8 cannot start a program from a path of 260 units or more at all
        # (CreateProcessW fails with error 2), so that branch is not reached here.
        isolated = self.long_package(259)
        self.assertEqual((0, []), self.run_silently(isolated))
        self.assertEqual(pkgtools.extract_all(self.sample.payload), isolated.extracted())

    def test_the_package_file_removed_or_cut_while_running(self):
        # The recording runtime library stops at the script's start with a message box:
        # the package file changes there, between start-up and the extraction.
        files = pkgtools.extract_all(self.sample.runtime)
        with open(os.path.join(robust.BIN, "tests", "recordcore.dll"), "rb") as f:
            files["QVCore.dll"] = f.read()
        runtime = pkgtools.make_archive(files)
        overlay = len(self.sample.stub)
        for what, change in (("removed", os.remove),
                             ("cut to its image", lambda path: os.truncate(path, overlay))):
            with self.subTest(what):
                isolated = robust.Isolated(os.path.join(self.root, "changed-" + what.split()[0]),
                                           pkgtools.assemble(self.sample.stub, self.sample.payload, runtime))
                texts = []
                with self.driver() as driver:
                    driver.env("QVTEST_CORE_MODE", "show")
                    driver.start(isolated.package, isolated.args(), temp_dir=isolated.temp)
                    driver.window(60, "recorded")
                    change(isolated.package)
                    driver.click(1)
                    driver.gone(30)
                    while True:
                        event = driver.wait(60)
                        if event[0] == "exit":
                            break
                        texts.append(driver.text(0xFFFF))
                        driver.click(1)
                        driver.gone(30)
                self.assertEqual(1, event[1])
                # The recording library resolves no language keys: the archive layer's
                # message and the script's show their keys (the script's with the code).
                self.assertEqual(2, len(texts), texts)
                self.assertRegex(texts[0], r"^#archive[a-z]+$")
                self.assertRegex(texts[1], r"^#ErrorUnpacking (11|17|6)$")
                if what == "removed":
                    self.assertEqual(("#archivefailure", "#ErrorUnpacking 11"), tuple(texts))
                self.assertEqual([], os.listdir(isolated.destination) and os.listdir(
                    os.path.join(isolated.destination, FOLDER)))
                self.assertNoWorkFolderLeft(isolated.temp)
                self.assertEqual([], os.listdir(isolated.temp))


    def test_a_file_in_use_in_the_work_folder_stays_and_the_rest_goes(self):
        # Another program holds one runtime file open when the removal comes, and after
        # its retries: the rest of the work folder goes, and the log's last lines before the
        # exit code name what stayed.
        files = pkgtools.extract_all(self.sample.runtime)
        with open(os.path.join(robust.BIN, "tests", "recordcore.dll"), "rb") as f:
            files["QVCore.dll"] = f.read()
        package = pkgtools.assemble(self.sample.stub, self.sample.payload, pkgtools.make_archive(files))
        isolated = robust.Isolated(os.path.join(self.root, "in-use"), package)
        log = os.path.join(isolated.folder, "run.log")
        with self.driver() as driver:
            driver.env("QVTEST_CORE_MODE", "show")
            driver.start(isolated.package, isolated.args("/log=" + qvtest.to_windows_path(log)), temp_dir=isolated.temp)
            driver.window(60, "recorded")
            work = os.path.join(isolated.temp, qvtest.work_folders(isolated.temp)[0])
            held = os.path.join(work, "qvdlg.dat")
            locker = subprocess.Popen(["wine", os.path.join(robust.BIN, "tests", "qvlocker.exe"),
                                       qvtest.to_windows_path(held)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            self.addCleanup(self.end_locker, locker)
            self.assertEqual(b"locked", locker.stdout.readline().strip())
            driver.click(1)
            self.assertEqual(0, driver.exit(120))
        self.assertEqual(["qvdlg.dat"], os.listdir(work))
        with open(log, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(["Not removed: " + qvtest.to_windows_path(held), "Exit code: 0"], lines[-2:])
        locker.stdin.write(b"\n")
        locker.stdin.flush()
        self.assertEqual(0, locker.wait(30))
        shutil.rmtree(work)

    def test_links_in_the_work_folder_are_removed_as_links(self):
        # The recording runtime library holds the run with its message box while the work
        # folder gets a link to a folder outside, or folders that are swapped for such
        # links once the removal runs. Neither is walked: what they point to stays whole.
        files = pkgtools.extract_all(self.sample.runtime)
        with open(os.path.join(robust.BIN, "tests", "recordcore.dll"), "rb") as f:
            files["QVCore.dll"] = f.read()
        package = pkgtools.assemble(self.sample.stub, self.sample.payload, pkgtools.make_archive(files))
        for case in ("there-from-the-start", "swapped-during-the-removal"):
            with self.subTest(case):
                isolated = robust.Isolated(os.path.join(self.root, "links-" + case), package)
                target, aside = os.path.join(isolated.folder, "target"), os.path.join(isolated.folder, "aside")
                os.makedirs(os.path.join(target, "inner"))
                os.makedirs(aside)
                kept = ["keep%d" % n for n in range(20)] + ["inner/deep"]
                for name in kept:
                    with open(os.path.join(target, name), "wb") as f:
                        f.write(b"kept")
                swapper = None
                with self.driver() as driver:
                    driver.env("QVTEST_CORE_MODE", "show")
                    driver.start(isolated.package, isolated.args(), temp_dir=isolated.temp)
                    driver.window(60, "recorded")
                    work = os.path.join(isolated.temp, qvtest.work_folders(isolated.temp)[0])
                    if case == "there-from-the-start":
                        os.symlink(target, os.path.join(work, "link"))
                    else:
                        swapper = LinkSwapper(work, target, aside)
                        swapper.start()
                    driver.click(1)
                    self.assertEqual(0, driver.exit(120))
                if swapper:
                    swapper.join(10)
                    self.assertTrue(swapper.swapped, "the removal ended before any folder could be swapped")
                self.assertEqual({name: b"kept" for name in kept}, pkgtools.tree(target))
                # Wine 8 cannot remove a link to a folder (RemoveDirectoryW fails with
                # ERROR_DIR_NOT_EMPTY, DeleteFileW with ERROR_ACCESS_DENIED): the removal
                # stops at it and the work folder stays. Windows removes the link itself.
                if os.path.isdir(work):
                    self.assertTrue(any(os.path.islink(os.path.join(work, n)) for n in os.listdir(work)),
                                    "the work folder stayed without a link in it: %s" % os.listdir(work))


if __name__ == "__main__":
    unittest.main(verbosity=2)
