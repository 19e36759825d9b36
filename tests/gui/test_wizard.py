"""The wizard from start to finish under Xvfb, driven with Win32 messages: the destination
page, the progress page, the final page and the launch of the installer database, which
Wine's msiexec then installs."""
import json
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
SCRATCH = os.path.join(BUILD, "test-packages", "wizard")
TITLE = "Varnel 3.2"
EDIT, BROWSE, PROMPT, NEXT, CANCEL, BACK, SPACE = 20, 21, 22, 1, 2, 3, 23
RICH, TASK1, TASK2 = 5, 6, 7
WAIT_TEXT = 21
TEST_INSTALLER = os.path.join(BUILD, "bin", "tests", "testinstaller.exe")
INSTALLED = os.path.join(qvtest.from_windows_path("C:\\"), "Program Files", "Varnel 3.2", "readme.txt")


def uninstall_sample():
    msi = os.path.join(BUILD, "win", "sample", "payload", "Varnelpkg", "Varnelsetup.msi")
    if os.path.exists(os.path.dirname(INSTALLED)):
        subprocess.run(["wine", "msiexec", "/x", qvtest.to_windows_path(msi), "/qn"], timeout=240,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(os.path.dirname(INSTALLED), ignore_errors=True)


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.25)
    return predicate()


class WizardTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)

    def setUp(self):
        super().setUp()
        uninstall_sample()
        self.addCleanup(uninstall_sample)

    def destination(self, name):
        return os.path.join(SCRATCH, name)

    def open_destination_page(self, driver, args="", package=SAMPLE):
        temp = self.private_temp_dir()
        self.temp = temp
        driver.start(package, args, temp_dir=temp)
        self.assertEqual(TITLE, driver.page(60, EDIT, TITLE)[1])
        return temp

    def wait_for_message_box(self, driver, timeout=30):
        self.assertEqual("#32770", driver.page(timeout, 0xFFFF)[0])

    def page_ids(self, driver):
        return {c["id"] for c in driver.controls()}

    def wait_for_final_page(self, driver):
        """After Next: the progress page, then the final page (recognised by its rich text)."""
        driver.page(120, RICH, TITLE)

    def test_default_run_to_the_installer(self):
        with self.driver() as driver:
            temp = self.open_destination_page(driver)
            documents = driver.path("documents").rstrip("\\")
            self.assertEqual(documents + "\\Varnel 3.2", driver.text(EDIT))
            self.assertEqual(1, driver.state(EDIT)["focused"])
            self.assertEqual(0, driver.state(BACK)["enabled"])
            self.assertEqual("Please select the destination folder:", driver.text(PROMPT))
            self.assertEqual("Destination Folder for Files", driver.text(10))
            self.assertEqual("&Next >", driver.text(NEXT))
            self.assertScreenshotNotBlank(driver.shot("wizard-destination"))
            target = self.destination("default-run")
            driver.settext(EDIT, qvtest.to_windows_path(target))
            driver.click(NEXT)
            self.wait_for_final_page(driver)
            self.assertEqual({"visible": 1, "checked": 1}, {k: driver.state(TASK1)[k] for k in ("visible", "checked")})
            self.assertEqual("Launch the setup program.", driver.text(TASK1))
            self.assertEqual(0, driver.state(TASK2)["visible"])
            self.assertEqual(0, driver.state(CANCEL)["visible"])
            self.assertEqual(0, driver.state(BACK)["enabled"])
            self.assertEqual("&Close", driver.text(NEXT))
            self.assertScreenshotNotBlank(driver.shot("wizard-final"))
            driver.click(NEXT)
            self.assertEqual(0, driver.exit(60))
        self.assertNoWorkFolderLeft(temp)
        package_folder = os.path.join(target, "Varnelpkg")
        self.assertEqual(["Data1.cab", "Varnelsetup.msi"], sorted(os.listdir(package_folder)))
        # The shell opened the installer database: Wine's msiexec installs the product.
        self.assertTrue(wait_for(lambda: os.path.exists(INSTALLED), 180), "the installer was not started")

    def test_an_empty_folder_only_warns(self):
        with self.driver() as driver:
            self.open_destination_page(driver)
            driver.settext(EDIT, "")
            for how in ("Next", "Enter"):
                with self.subTest(how):
                    if how == "Next":
                        driver.click(NEXT)
                    else:
                        driver.key(13)
                    # No caption of its own (Windows shows "Error", Wine the owner's title).
                    self.wait_for_message_box(driver)
                    self.assertEqual("You must specify a destination folder before continuing!", driver.text(0xFFFF))
                    if how == "Next":
                        self.assertScreenshotNotBlank(driver.shot("wizard-folder-warning"))
                    driver.click(1)
                    driver.gone(30)
                    driver.page(30, EDIT, TITLE)
                    self.assertEqual("", driver.text(EDIT))
            driver.click(CANCEL)
            self.assertEqual(2, driver.exit(60))
        self.assertNoWorkFolderLeft(self.temp)

    def test_a_refused_folder_keeps_the_page_open(self):
        blocker = self.destination("blocker-file")
        os.makedirs(SCRATCH, exist_ok=True)
        with open(blocker, "wb") as f:
            f.write(b"keep")
        cases = [
            ("missing drive", "Q:\\nodrive\\Varnel 3.2", "Its drive does not exist."),
            ("invalid characters", qvtest.to_windows_path(self.destination("x")) + "\\Orbit<Notes>|x", "does not allow"),
            ("a file in the way", qvtest.to_windows_path(blocker), "A file of that name is in the way."),
            # Longer than the box was once read: refused whole, never cut to a shorter folder.
            ("530 units pasted", self.long_folder("pasted", 530), "Its path is too long."),
        ]
        with self.driver() as driver:
            self.open_destination_page(driver)
            for index, (what, folder, reason) in enumerate(cases):
                with self.subTest(what):
                    driver.settext(EDIT, folder)
                    driver.click(NEXT)
                    self.wait_for_message_box(driver)
                    text = driver.text(0xFFFF)
                    self.assertIn("The destination folder cannot be used:", text)
                    self.assertIn(folder, text)
                    self.assertIn(reason, text)
                    if index == 0:
                        self.assertScreenshotNotBlank(driver.shot("wizard-folder-refused"))
                    driver.click(1)
                    driver.gone(30)
                    # The page is still there, the folder as typed and selected for retyping.
                    driver.page(30, EDIT, TITLE)
                    self.assertEqual(folder, driver.text(EDIT))
                    state = driver.state(EDIT)
                    self.assertEqual((1, 0, len(folder)), (state["focused"], state["selstart"], state["selend"]))
            # Typed values are folders as they stand: "#" and "%" are characters.
            driver.settext(EDIT, qvtest.to_windows_path(self.destination("typed")) + "\\Tools\\#ok 100%TEMPDIR%")
            driver.click(NEXT)
            self.wait_for_final_page(driver)
            driver.check(TASK1, False)
            driver.click(NEXT)
            self.assertEqual(0, driver.exit(60))
        self.assertEqual(b"keep", open(blocker, "rb").read())
        landed = os.path.join(self.destination("typed"), "Tools", "#ok 100%TEMPDIR%", "Varnelpkg")
        self.assertEqual(["Data1.cab", "Varnelsetup.msi"], sorted(os.listdir(landed)))
        self.assertNoWorkFolderLeft(self.temp)

    def long_folder(self, name, units):
        """A whole Windows path of units units below the scratch folder, in parts of 100."""
        folder = qvtest.to_windows_path(self.destination(name))
        while len(folder) + 101 < units:
            folder += "\\" + "l" * 100
        folder += "\\" + "m" * (units - len(folder) - 1)
        self.assertEqual(units, len(folder))
        return folder

    def test_a_long_folder_from_the_command_line(self):
        # /d of 530 units: the page shows the whole destination and refuses it; nothing of
        # it, or of a shorter cut of it, is created.
        parent = self.long_folder("from-d", 530)
        whole = parent + "\\" + TITLE
        with self.driver() as driver:
            self.open_destination_page(driver, '/d "%s"' % parent)
            self.assertEqual(whole, driver.text(EDIT))
            driver.click(NEXT)
            self.wait_for_message_box(driver)
            text = driver.text(0xFFFF)
            self.assertIn("Its path is too long.", text)
            self.assertIn(whole, text)
            driver.click(1)
            driver.gone(30)
            driver.page(30, EDIT, TITLE)
            driver.click(CANCEL)
            self.assertEqual(2, driver.exit(60))
        self.assertFalse(os.path.exists(self.destination("from-d")))
        self.assertNoWorkFolderLeft(self.temp)

    def test_the_space_line_and_a_drive_too_small(self):
        # The page says what the package needs and what the drive of the folder in the box
        # has free; a drive too small is refused with a message and the page stays.
        sample = pkgtools.Package.read(SAMPLE)
        rng = random.Random(3)
        package = os.path.join(SCRATCH, "roomy.exe")
        with open(package, "wb") as f:
            f.write(pkgtools.assemble(sample.stub, pkgtools.make_archive(
                {"big/one.bin": rng.randbytes(6 << 20)}, "LZMA2", ("-mx=1",)), sample.runtime))
        small, roomy = self.small_drive(4), self.small_drive(16)
        with self.driver() as driver:
            self.open_destination_page(driver, '/d "%s"' % qvtest.to_windows_path(small), package)
            line = driver.text(SPACE)
            self.assertEqual("Space required: 6.0 MB\r\nSpace available on the drive: 4.0 MB", line)
            self.assertScreenshotNotBlank(driver.shot("wizard-space-line"))
            driver.click(NEXT)
            self.wait_for_message_box(driver)
            text = driver.text(0xFFFF)
            self.assertIn("Its drive does not have enough free space: 6.0 MB are needed, 4.0 MB are free.", text)
            self.assertScreenshotNotBlank(driver.shot("wizard-drive-too-small"))
            driver.click(1)
            driver.gone(30)
            driver.page(30, EDIT, TITLE)
            self.assertEqual([], os.listdir(small))
            driver.settext(EDIT, qvtest.to_windows_path(roomy))
            driver.click(NEXT)
            self.wait_for_final_page(driver)
            driver.check(TASK1, False)
            driver.click(NEXT)
            self.assertEqual(0, driver.exit(60))
        self.assertEqual(6 << 20, os.path.getsize(os.path.join(roomy, "big", "one.bin")))
        self.assertNoWorkFolderLeft(self.temp)

    def test_usage_box(self):
        temp = self.private_temp_dir()
        with self.driver() as driver:
            driver.start(SAMPLE, "/?", temp_dir=temp)
            self.wait_for_message_box(driver, 60)
            text = driver.text(0xFFFF)
            for part in ("/s", "/d <folder>", "Varnel 3.2", "/o:replace", "/log=<file>", "1639", "Exit codes:",
                         "/quiet", "/dir=<folder>", "/args=<text>"):
                self.assertIn(part, text)
            # Each switch on a line of its own, its description a tab stop in below it;
            # no "\t" or "\n" is left as written.
            lines = text.split("\r\n")
            self.assertEqual("\tsilent: no pages, no progress window", lines[lines.index("/s") + 1])
            self.assertNotIn("\\t", text)
            self.assertNotIn("\\n", text)
            self.assertScreenshotNotBlank(driver.shot("wizard-usage"))
            driver.click(1)
            self.assertEqual(0, driver.exit(60))
            driver.start(SAMPLE, "/bogus", temp_dir=temp)
            self.wait_for_message_box(driver, 60)
            self.assertIn("/bogus", driver.text(0xFFFF))
            self.assertScreenshotNotBlank(driver.shot("wizard-usage-refused"))
            driver.click(1)
            self.assertEqual(1639, driver.exit(60))
        self.assertNoWorkFolderLeft(temp)

    def test_spaces_and_browse_cancelled(self):
        with self.driver() as driver:
            self.open_destination_page(driver)
            before = driver.text(EDIT)
            driver.click(BROWSE)
            driver.window(30, "Browse for Folder")
            self.assertScreenshotNotBlank(driver.shot("wizard-folder-browser"))
            driver.close()
            driver.gone(30)
            driver.page(30, EDIT, TITLE)
            self.assertEqual(before, driver.text(EDIT))
            driver.click(CANCEL)
            self.assertEqual(2, driver.exit(60))
        self.assertFalse(os.path.exists(before.replace("\\", "/")))

    def test_cancel_on_the_destination_page_creates_nothing(self):
        target = self.destination("cancelled")
        with self.driver() as driver:
            self.open_destination_page(driver)
            driver.settext(EDIT, qvtest.to_windows_path(target))
            driver.click(CANCEL)
            self.assertEqual(2, driver.exit(60))
        self.assertFalse(os.path.exists(target))
        self.assertNoWorkFolderLeft(self.temp)

    def test_close_box_of_the_destination_page(self):
        with self.driver() as driver:
            self.open_destination_page(driver)
            driver.close()
            self.assertEqual(2, driver.exit(60))

    def run_to_final_page(self, driver, name):
        self.open_destination_page(driver)
        target = self.destination(name)
        driver.settext(EDIT, qvtest.to_windows_path(target))
        driver.click(NEXT)
        self.wait_for_final_page(driver)
        return target

    def test_final_page_task_box_and_close_box(self):
        # Box 6 cleared, then Close: nothing is launched.
        with self.driver() as driver:
            self.run_to_final_page(driver, "cleared")
            driver.check(TASK1, False)
            driver.key(13)  # Enter does nothing on this page
            time.sleep(0.5)
            self.assertIn(RICH, self.page_ids(driver))
            driver.click(NEXT)
            self.assertEqual(0, driver.exit(60))
        self.assertFalse(wait_for(lambda: os.path.exists(INSTALLED), 15), "launched although cleared")
        # The close box and Escape end the page too; the launch follows box 6 as it was
        # left, whichever way the page closed.
        for name, ticked, end_page in [("closebox", False, lambda driver: driver.close()),
                                       ("escape", False, lambda driver: driver.key(27)),
                                       ("closebox-ticked", True, lambda driver: driver.close())]:
            with self.driver() as driver:
                self.run_to_final_page(driver, name)
                driver.check(TASK1, ticked)
                end_page(driver)
                self.assertEqual(0, driver.exit(60), name)
            if ticked:
                self.assertTrue(wait_for(lambda: os.path.exists(INSTALLED), 180), "%s did not launch" % name)
            else:
                self.assertFalse(wait_for(lambda: os.path.exists(INSTALLED), 15), "%s launched although cleared" % name)

    def test_silent_with_launch_switch(self):
        target = self.destination("silent-launch")
        temp = self.private_temp_dir()
        # The folder must be the third argument (PARAM3): /s /d <folder> /l.
        run = qvtest.run_package(SAMPLE, '/s /d "%s" /l' % qvtest.to_windows_path(target), temp_dir=temp)
        self.assertEqual((0, []), (run.exit_code, run.windows))
        self.assertTrue(os.path.isdir(os.path.join(target, "Varnel 3.2", "Varnelpkg")))
        self.assertTrue(wait_for(lambda: os.path.exists(INSTALLED), 180), "/s /l did not launch")

    def test_launch_switch_alone_changes_nothing(self):
        with self.driver() as driver:
            self.open_destination_page(driver, "/l")
            self.assertIn(EDIT, self.page_ids(driver))
            driver.click(CANCEL)
            self.assertEqual(2, driver.exit(60))

    def test_the_wait_page_stands_while_the_installer_runs(self):
        """A package built with --wait: after Close the wait page stands, answers and
        repaints while the installer runs, closes by itself when it ends, and the package
        ends with the installer's exit code."""
        payload = os.path.join(SCRATCH, "waiting-payload")
        shutil.rmtree(payload, ignore_errors=True)
        os.makedirs(os.path.join(payload, "setup"))
        shutil.copy(TEST_INSTALLER, os.path.join(payload, "setup", "install.exe"))
        package = os.path.join(SCRATCH, "waiting.exe")
        subprocess.run([os.path.join(BUILD, "bin", "qvpack"), "build", "--payload", payload, "-o", package,
                        "--title", "Waiting 1.0", "--version", "1.0.0.0", "--maker", "Tests",
                        "--launch", "setup/install.exe", "--launch-args", "/code=3010", "--wait"],
                       check=True, stdout=subprocess.DEVNULL)
        record = os.path.join(SCRATCH, "waiting-record.txt")
        hold = os.path.join(SCRATCH, "waiting-hold")
        for path in (record, hold):
            if os.path.exists(path):
                os.remove(path)
        # The installer holds until the test lets it go (the driver's children inherit this).
        os.environ["QV_TEST_INSTALLER_RECORD"] = qvtest.to_windows_path(record)
        os.environ["QV_TEST_INSTALLER_HOLD"] = qvtest.to_windows_path(hold)
        self.addCleanup(os.environ.pop, "QV_TEST_INSTALLER_RECORD", None)
        self.addCleanup(os.environ.pop, "QV_TEST_INSTALLER_HOLD", None)
        target = self.destination("waiting")
        with self.driver() as driver:
            temp = self.private_temp_dir()
            driver.start(package, "", temp_dir=temp)
            driver.page(60, EDIT, "Waiting 1.0")
            driver.settext(EDIT, qvtest.to_windows_path(target))
            driver.click(NEXT)
            driver.page(120, RICH, "Waiting 1.0")
            driver.click(NEXT)
            driver.page(60, WAIT_TEXT, "Waiting 1.0")
            self.assertEqual("Running the Setup Program", driver.text(10))
            self.assertEqual("install.exe is running. This page closes by itself when it has finished.",
                             driver.text(WAIT_TEXT))
            self.assertEqual([0, 0, 0], [driver.state(button)["enabled"] for button in (NEXT, CANCEL, BACK)])
            # Answering and painting while the installer still runs: each shot has the page
            # redraw itself first, seconds apart.
            self.assertScreenshotNotBlank(driver.shot("wizard-wait"))
            driver.sleep(2000)
            self.assertScreenshotNotBlank(driver.shot("wizard-wait-later"))
            self.assertEqual("Running the Setup Program", driver.text(10))
            with open(hold, "w"):
                pass
            # 3010: the user is told that a restart is needed; the package restarts nothing.
            self.assertEqual("#32770", driver.page(60, 0xFFFF, "Waiting 1.0")[0])
            self.assertIn("must be restarted", driver.text(0xFFFF))
            driver.click(1)
            self.assertEqual(3010, driver.exit(60))
        self.assertNoWorkFolderLeft(temp)
        with open(record, encoding="utf-8") as f:
            events = [json.loads(line) for line in f]
        self.assertEqual(["start", "end"], [e["event"] for e in events])
        self.assertTrue(events[0]["command_line"].endswith(" /code=3010"), events[0]["command_line"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
