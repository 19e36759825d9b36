"""Extraction behind the progress window, with cancel, and the overwrite question, under
Xvfb, driven with Win32 messages."""
import os
import random
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "packageruns"))
import qvtest  # noqa: E402
import pkgtools  # noqa: E402

BUILD = qvtest.build_dir()
SAMPLE = os.path.join(BUILD, "packages", "Varnel-3.2-setup.exe")
SCRATCH = os.path.join(BUILD, "test-packages", "extraction-window")
TITLE = "Varnel 3.2"
EDIT, NEXT, CANCEL, BACK = 20, 1, 2, 3
BAR, LABEL, RICH = 20, 21, 5
STOP, OVERWRITE, SKIP, FOR_ALL = 0, 10, 11, 12
CONFIRM = "Confirm File Replace"
ABORT_TEXT = "Do you really want to abort the extraction process?"
# 19:44 UTC on 20 October 2023.
STAMP = 1697831040


class ExtractionWindowTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.sample = pkgtools.Package.read(SAMPLE)
        rng = random.Random(7)
        chunk = 3 * 1024 * 1024
        # Incompressible blocks decode slowly enough for the bar to be seen between 0 and 100.
        many = {"blocks/part%02d.bin" % i: rng.randbytes(chunk) for i in range(10)}
        cls.many_blocks = cls.package("many-blocks", pkgtools.make_archive(many, "LZMA", ("-ms=off", "-mx=1")))
        # A block that takes seconds to decode, so that a cancel arrives in the middle.
        solid = {"solid/first.bin": rng.randbytes(40 * chunk), "solid/second.bin": b"2" * 1000}
        cls.solid = cls.package("solid", pkgtools.make_archive(solid, "LZMA", ("-ms=on", "-mx=1")))
        cls.solid_files = solid
        cls.four = {"four/%d.txt" % i: ("new %d" % i).encode() * 10 for i in range(4)}
        cls.four_files = cls.package("four", pkgtools.make_archive(cls.four, "LZMA2"))

    @classmethod
    def package(cls, name, payload):
        path = os.path.join(SCRATCH, name + ".exe")
        with open(path, "wb") as f:
            f.write(pkgtools.assemble(cls.sample.stub, payload, cls.sample.runtime))
        return path

    def start_to_progress(self, driver, package, target):
        temp = self.private_temp_dir()
        self.temp = temp
        driver.start(package, temp_dir=temp)
        driver.page(60, 22, TITLE)  # the destination page: its prompt label is 22
        driver.settext(EDIT, qvtest.to_windows_path(target))
        driver.click(NEXT)
        driver.gone(30)

    def close_final_page(self, driver):
        # These packages have the sample's stub and its launch target, but not its
        # database: a launch would be reported as failed. Nothing is to be launched.
        driver.check(6, False)
        driver.click(NEXT)

    def ids(self, driver):
        return {c["id"] for c in driver.controls()}

    def test_progress_moves_and_next_and_back_stay_disabled(self):
        target = os.path.join(SCRATCH, "progress")
        positions, labels = [], set()
        with self.driver() as driver:
            self.start_to_progress(driver, self.many_blocks, target)
            shot = None
            driver.page(60, BAR, TITLE)
            deadline = time.monotonic() + 60
            # Read until a position between 0 and 100 was seen; the window closes by itself
            # once the last entry is written, so the reads stop early.
            while time.monotonic() < deadline and shot is None:
                positions.append(driver.position(BAR))
                labels.add(driver.text(LABEL))
                self.assertEqual(0, driver.state(NEXT)["enabled"])
                self.assertEqual(0, driver.state(BACK)["enabled"])
                if 0 < positions[-1] < 100:
                    shot = driver.shot("progress-midway")
            driver.page(120, RICH, TITLE)
            self.assertIn(RICH, self.ids(driver))
            self.close_final_page(driver)
            self.assertEqual(0, driver.exit(60))
        self.assertTrue(any(0 < p < 100 for p in positions), positions)
        self.assertEqual(sorted(positions), positions)
        self.assertTrue(labels & {"Extracting blocks/part%02d.bin..." % i for i in range(10)}, labels)
        self.assertIsNotNone(shot)
        self.assertNoWorkFolderLeft(self.temp)

    def wait_for_abort_question(self, driver):
        driver.page(30, 0xFFFF)
        self.assertEqual(ABORT_TEXT, driver.text(0xFFFF))

    def test_cancel_answered_no_then_yes(self):
        # No: the extraction goes on to the final page.
        target = os.path.join(SCRATCH, "cancel-no")
        with self.driver() as driver:
            self.start_to_progress(driver, self.solid, target)
            driver.page(60, BAR, TITLE)
            driver.click(CANCEL)
            self.wait_for_abort_question(driver)
            self.assertScreenshotNotBlank(driver.shot("progress-abort-question"))
            driver.click(7)  # IDNO
            driver.gone(30)
            driver.page(120, RICH, TITLE)
            self.close_final_page(driver)
            self.assertEqual(0, driver.exit(60))
        self.assertTrue(os.path.exists(os.path.join(target, "solid", "second.bin")))
        # Yes while the solid block is decoded: the label still names its first entry, the
        # worker stops before creating it, and nothing more is said.
        target = os.path.join(SCRATCH, "cancel-yes")
        with self.driver() as driver:
            self.start_to_progress(driver, self.solid, target)
            driver.page(60, BAR, TITLE)
            label = driver.text(LABEL)
            driver.click(CANCEL)
            self.wait_for_abort_question(driver)
            driver.click(6)  # IDYES
            self.assertEqual(2, driver.exit(120))
        self.assertIn(label, ("", "Extracting solid/first.bin..."))
        self.assertFalse(os.path.exists(os.path.join(target, "solid", "first.bin")))
        self.assertNoWorkFolderLeft(self.temp)

    def bytes_in(self, folder):
        return sum(os.path.getsize(os.path.join(root, name)) for root, _, names in os.walk(folder) for name in names)

    def test_the_abort_question_holds_the_extraction(self):
        # While the question stands nothing more is written, however long it stands, and
        # the extraction cannot end under it; No lets it go on to the end, Yes stops it.
        for answer in (7, 6):  # IDNO, IDYES
            with self.subTest(answer=answer):
                target = os.path.join(SCRATCH, "held-%d" % answer)
                shutil.rmtree(target, ignore_errors=True)
                with self.driver() as driver:
                    self.start_to_progress(driver, self.solid, target)
                    driver.page(60, BAR, TITLE)
                    driver.click(CANCEL)
                    self.wait_for_abort_question(driver)
                    # The worker stops at its next piece; from then on the count stays.
                    before = self.bytes_in(target)
                    time.sleep(1)
                    held = self.bytes_in(target)
                    time.sleep(2)
                    self.assertEqual(held, self.bytes_in(target), "written while the question stood")
                    self.assertLess(held, len(self.solid_files["solid/first.bin"]))
                    self.assertGreaterEqual(held, before)
                    # Still the question: the extraction did not end and close it.
                    self.assertEqual(ABORT_TEXT, driver.text(0xFFFF))
                    if answer == 7:
                        self.assertScreenshotNotBlank(driver.shot("progress-abort-question-held"))
                    driver.click(answer)
                    driver.gone(30)
                    if answer == 7:
                        driver.page(120, RICH, TITLE)
                        self.close_final_page(driver)
                        self.assertEqual(0, driver.exit(60))
                    else:
                        self.assertEqual(2, driver.exit(120))
                if answer == 7:
                    for name, data in self.solid_files.items():
                        with open(os.path.join(target, name), "rb") as f:
                            self.assertEqual(data, f.read())
                else:
                    self.assertFalse(os.path.exists(os.path.join(target, "solid", "first.bin")))
                self.assertNoWorkFolderLeft(self.temp)

    def prepare_existing(self, name, read_only=False):
        target = os.path.join(SCRATCH, name)
        shutil.rmtree(target, ignore_errors=True)
        folder = os.path.join(target, "four")
        os.makedirs(folder)
        for i in range(4):
            path = os.path.join(folder, "%d.txt" % i)
            with open(path, "wb") as f:
                f.write(b"old")
            os.utime(path, (STAMP, STAMP))
            if read_only:
                os.chmod(path, 0o444)
        return target, folder

    def contents(self, folder):
        return [open(os.path.join(folder, "%d.txt" % i), "rb").read() for i in range(4)]

    def answer_conflicts(self, driver, answers, dialogs):
        """Answers the overwrite dialogs in turn (each a list of actions); returns their
        texts and the exit code after Close on the final page."""
        seen = []
        for _ in range(dialogs):
            driver.window(60, CONFIRM)
            seen.append({i: driver.text(i) for i in (4, 5, 6, 7, 8, 9)})
            if len(seen) == 1:
                self.assertScreenshotNotBlank(driver.shot("overwrite-dialog"))
            for action in answers.pop(0):
                action(driver)
            driver.gone(30)
        driver.page(120, RICH, TITLE)
        self.close_final_page(driver)
        return seen, driver.exit(60)

    def test_overwrite_answers(self):
        cases = [
            ("overwrite and skip", [[lambda d: d.click(OVERWRITE)], [lambda d: d.click(SKIP)],
                                    [lambda d: d.click(OVERWRITE)], [lambda d: d.click(SKIP)]],
             4, [True, False, True, False]),
            ("overwrite all", [[lambda d: d.check(FOR_ALL, True), lambda d: d.click(OVERWRITE)]], 1, [True] * 4),
            ("skip all", [[lambda d: d.check(FOR_ALL, True), lambda d: d.click(SKIP)]], 1, [False] * 4),
        ]
        for index, (what, answers, dialogs, replaced) in enumerate(cases):
            with self.subTest(what):
                target, folder = self.prepare_existing("overwrite%d" % index, read_only=(index == 1))
                # Two hours ahead of UTC (POSIX signs are inverted); Wine takes the zone from
                # the environment its processes start with.
                zone = os.environ.get("TZ")
                os.environ["TZ"] = "Etc/GMT-2"
                try:
                    with self.driver() as driver:
                        self.start_to_progress(driver, self.four_files, target)
                        seen, code = self.answer_conflicts(driver, list(answers), dialogs)
                finally:
                    if zone is None:
                        del os.environ["TZ"]
                    else:
                        os.environ["TZ"] = zone
                self.assertEqual(0, code)
                self.assertEqual(dialogs, len(seen))
                expected = [self.four["four/%d.txt" % i] if replaced[i] else b"old" for i in range(4)]
                self.assertEqual(expected, self.contents(folder))
                first = seen[0]
                self.assertEqual("There is already a file with the same name in the destination folder", first[4])
                self.assertEqual("0.txt (3 bytes), modified: 10/20/2023 9:44 PM", first[6])
                self.assertEqual("Location: " + qvtest.to_windows_path(os.path.join(folder, "0.txt")), first[7])
                self.assertRegex(first[9], r"^0\.txt \(50 bytes\), modified: \d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d\d [AP]M$")
                self.assertNoWorkFolderLeft(self.temp)
                for i in range(4):
                    os.chmod(os.path.join(folder, "%d.txt" % i), 0o644)

    def test_stop_no_then_yes(self):
        target, folder = self.prepare_existing("stop")
        with self.driver() as driver:
            self.start_to_progress(driver, self.four_files, target)
            driver.window(60, CONFIRM)
            driver.click(STOP)
            self.wait_for_abort_question(driver)
            driver.click(7)  # No: the dialog stays
            driver.gone(30)
            driver.window(30, CONFIRM)
            self.assertEqual(CONFIRM, driver.caption())
            driver.click(STOP)
            self.wait_for_abort_question(driver)
            driver.click(6)  # Yes: the extraction ends
            self.assertEqual(2, driver.exit(60))
        self.assertEqual([b"old"] * 4, self.contents(folder))
        self.assertNoWorkFolderLeft(self.temp)

    def test_silent_mode_still_asks_about_existing_files(self):
        # /s /d <parent>: the files go to <parent>\Varnel 3.2, which holds them already.
        target, folder = self.prepare_existing(os.path.join("silent-conflict", "Varnel 3.2"))
        temp = self.private_temp_dir()
        with self.driver() as driver:
            driver.start(self.four_files, '/s /d "%s"' % qvtest.to_windows_path(os.path.dirname(target)),
                         temp_dir=temp)
            driver.window(60, CONFIRM)
            self.assertEqual(1, len(driver.windows()))  # no progress window in silent mode
            driver.check(FOR_ALL, True)
            driver.click(OVERWRITE)
            self.assertEqual(0, driver.exit(60))
        self.assertEqual([self.four["four/%d.txt" % i] for i in range(4)], self.contents(folder))
        self.assertNoWorkFolderLeft(temp)

    def test_a_folder_where_a_file_goes(self):
        target, folder = self.prepare_existing("folder-in-the-way")
        os.remove(os.path.join(folder, "0.txt"))
        os.makedirs(os.path.join(folder, "0.txt"))
        texts = []
        with self.driver() as driver:
            self.start_to_progress(driver, self.four_files, target)
            # A folder is nothing to replace: no question for it, a message of its own.
            driver.page(60, 0xFFFF, TITLE)
            texts.append(driver.text(0xFFFF))
            self.assertScreenshotNotBlank(driver.shot("folder-where-a-file-goes"))
            driver.click(11)  # Continue
            driver.gone(30)
            driver.window(60, CONFIRM)
            driver.check(FOR_ALL, True)
            driver.click(OVERWRITE)
            driver.gone(30)
            # The other files are written and the run goes on to the final page, after a
            # notice that names the file passed over; a run that passed one over is no
            # success: exit code 1.
            driver.page(120, 0xFFFF, TITLE)
            texts.append(driver.text(0xFFFF))
            self.assertScreenshotNotBlank(driver.shot("files-passed-over"))
            driver.click(1)
            driver.gone(30)
            driver.page(120, RICH, TITLE)
            self.close_final_page(driver)
            code = driver.exit(60)
        self.assertEqual(1, code)
        windows_folder = qvtest.to_windows_path(folder)
        self.assertEqual("A folder stands where this file is to be extracted: %s\\0.txt" % windows_folder, texts[0])
        self.assertEqual("Files that could not be extracted: 1. The other files are in place.\r\n%s\\0.txt"
                         % windows_folder, texts[-1])
        self.assertTrue(os.path.isdir(os.path.join(folder, "0.txt")))
        with open(os.path.join(folder, "1.txt"), "rb") as f:
            self.assertEqual(self.four["four/1.txt"], f.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
