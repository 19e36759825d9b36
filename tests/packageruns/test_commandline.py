"""The package's command line through the real stub under Wine: switch orders and letter
case, /d= and forward slashes, relative and refused destinations, the usage box, an
unknown switch, runs over an earlier extraction with and without an overwrite policy, a
payload whose names differ only in letter case, and the log. Every case checks the exit
code, where the files are (and that nothing landed elsewhere) and which windows came up:
an unattended run may show none."""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
import qvtest  # noqa: E402
import pkgtools  # noqa: E402

BUILD = qvtest.build_dir()
BIN = os.path.join(BUILD, "bin")
SAMPLE = os.path.join(BUILD, "packages", "Varnel-3.2-setup.exe")
SCRATCH = os.path.join(BUILD, "test-packages", "commandline")
FOLDER = "CmdPkg"
FILES = {"a.txt": b"first file", "sub/b.txt": b"second file"}

REFUSED = 1639
DESTINATION_REFUSED = 4


class CommandLineTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.package = pkgtools.build_package(
            os.path.join(BIN, "qvpack"), os.path.join(SCRATCH, "payload"), FILES, os.path.join(SCRATCH, "cmd.exe"),
            ["--title", "Cmd Test", "--version", "1.0.0.0", "--maker", "Tests", "--dest-folder", FOLDER, "--no-launch"])
        # Two names that one Windows folder cannot hold side by side; qvpack refuses
        # such a payload, so this package is put together by hand.
        sample = pkgtools.Package.read(SAMPLE)
        cls.colliding = os.path.join(SCRATCH, "colliding.exe")
        with open(cls.colliding, "wb") as f:
            f.write(pkgtools.assemble(sample.stub, pkgtools.make_archive({"Read.txt": b"one", "READ.TXT": b"two"}),
                                      sample.runtime))

    def fresh(self, name):
        folder = os.path.join(SCRATCH, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    def run_line(self, arguments, package=None, cwd=None, name="run"):
        temp = self.private_temp_dir()
        line = " ".join('"%s"' % a if " " in a or a == "" else a for a in arguments)
        run = qvtest.run_package(package or self.package, line, timeout=120, temp_dir=temp, cwd=cwd,
                                 shot_name="commandline-" + name)
        self.assertNoWorkFolderLeft(temp)
        return run

    def test_switch_orders_and_destination_forms(self):
        start = self.fresh("start")
        win = qvtest.to_windows_path
        cases = [
            # (name, arguments given a destination folder d, where the files must land)
            ("documented", lambda d: ["/s", "/d", win(d)], lambda d: d),
            ("folder first", lambda d: ["/d", win(d), "/s"], lambda d: d),
            ("letter case and equals", lambda d: ["/S", "/D=" + win(d)], lambda d: d),
            ("forward slashes", lambda d: ["/s", "/d", win(d).replace("\\", "/")], lambda d: d),
            ("policy and log switches", lambda d: ["/o:skip", "/s", "/log=" + win(d) + ".log", "/d", win(d)],
             lambda d: d),
            ("relative to the start directory", lambda d: ["/s", "/d", "rel\\dir"],
             lambda d: os.path.join(start, "rel", "dir")),
        ]
        for index, (what, arguments, landing) in enumerate(cases):
            with self.subTest(what):
                parent = self.fresh("order%d" % index)
                shutil.rmtree(os.path.join(start, "rel"), ignore_errors=True)
                run = self.run_line(arguments(parent), cwd=start, name="order%d" % index)
                self.assertEqual((0, []), (run.exit_code, run.windows))
                self.assertEqual(FILES, pkgtools.tree(os.path.join(landing(parent), FOLDER)))
                # Nothing anywhere else: the parent holds the package folder (and the log) only.
                if landing(parent) == parent:
                    self.assertEqual([FOLDER], sorted(os.listdir(parent)))
                else:
                    self.assertEqual([], os.listdir(parent))

    def test_refused_destinations_extract_nothing(self):
        blocker = os.path.join(self.fresh("blocked"), "file")
        with open(blocker, "wb") as f:
            f.write(b"keep me")
        invalid = qvtest.to_windows_path(self.fresh("invalid")) + "\\Orbit<Notes>|x"
        cases = [
            ("missing drive", "Q:\\nodrive"),
            ("invalid characters", invalid),
            ("device name", qvtest.to_windows_path(self.fresh("device")) + "\\con"),
            ("a file in place of the folder", qvtest.to_windows_path(blocker)),
            ("a file in place of a parent", qvtest.to_windows_path(blocker) + "\\below"),
            # The system would drop the dot and extract into "...\\x\\y".
            ("a part ending in a dot", qvtest.to_windows_path(self.fresh("dotted")) + "\\x.\\y"),
            ("a part ending in a blank", qvtest.to_windows_path(self.fresh("dotted")) + "\\x \\y"),
        ]
        for what, folder in cases:
            with self.subTest(what, unattended=True):
                run = self.run_line(["/s", "/o:replace", "/d", folder], name="refused")
                self.assertEqual((DESTINATION_REFUSED, []), (run.exit_code, run.windows))
            with self.subTest(what, unattended=False):
                # A silent run that may show windows shows the reason once.
                run = self.run_line(["/s", "/d", folder], name="refused-box")
                self.assertEqual(DESTINATION_REFUSED, run.exit_code)
                self.assertEqual(1, len(run.windows), run.windows)
                self.assertIn("cannot be used", run.windows[0].text)
        self.assertEqual(b"keep me", open(blocker, "rb").read())
        self.assertEqual([], os.listdir(os.path.join(SCRATCH, "invalid")))
        self.assertEqual([], os.listdir(os.path.join(SCRATCH, "device")))
        self.assertEqual([], os.listdir(os.path.join(SCRATCH, "dotted")))

    def test_a_device_name_in_the_destination_is_named_as_written(self):
        # "COM1.txt" is the device COM1 to the system: the message names the folder as
        # the user wrote it, and nothing is written.
        parent = self.fresh("com")
        folder = qvtest.to_windows_path(parent) + "\\COM1.txt"
        log = os.path.join(SCRATCH, "com.log")
        run = self.run_line(["/s", "/o:replace", "/log=" + qvtest.to_windows_path(log), "/d", folder], name="com")
        self.assertEqual((DESTINATION_REFUSED, []), (run.exit_code, run.windows))
        errors = [line for line in open(log, encoding="utf-8").read().splitlines() if line.startswith("Error: ")]
        self.assertEqual(1, len(errors))
        self.assertIn(folder, errors[0])
        self.assertNotIn("\\\\.\\", errors[0])
        self.assertEqual([], os.listdir(parent))

    def test_a_log_naming_a_device_is_refused(self):
        parent = self.fresh("device-log")
        for device in ("NUL", "CON", "nul.txt", qvtest.to_windows_path(parent) + "\\aux", "\\\\.\\PhysicalDrive0",
                       "\\\\.\\pipe\\qvtest", "\\\\?\\GLOBALROOT\\Device\\Null"):
            with self.subTest(device):
                run = self.run_line(["/s", "/o:replace", "/log=" + device, "/d", qvtest.to_windows_path(parent)],
                                    name="device-log")
                self.assertEqual((REFUSED, []), (run.exit_code, run.windows))
                self.assertEqual([], os.listdir(parent))

    def test_usage_box_and_refused_switches(self):
        cases = [
            # (arguments, exit code, a window shows, text it must hold)
            (["/?"], 0, True, "/o:replace"),
            (["--HELP"], 0, True, "1639"),
            (["/x"], REFUSED, True, "/x"),
            (["/s", "/silent"], REFUSED, False, None),
            (["/d"], REFUSED, True, "/d"),
            (["/s", "/o:skip", "/bogus"], REFUSED, False, None),
            # Given twice, neither wins unseen.
            (["/s", "/o:skip", "/d", "one", "/d=two"], REFUSED, False, None),
            (["/s", "/o:skip", "/log=" + qvtest.to_windows_path(os.path.join(SCRATCH, "one.log")), "/log=two.log"],
             REFUSED, False, None),
        ]
        parent = self.fresh("usage")
        for arguments, code, window, text in cases:
            with self.subTest(" ".join(arguments)):
                run = self.run_line(arguments, cwd=parent, name="usage")
                self.assertEqual(code, run.exit_code)
                self.assertEqual(1 if window else 0, len(run.windows), run.windows)
                if text:
                    self.assertIn(text, run.windows[0].text)
                    self.assertIn(FOLDER, run.windows[0].text)  # what /d does with the folder name
                self.assertEqual([], os.listdir(parent))

    def test_the_longest_title_qvpack_takes_shows_whole(self):
        """The title at the longest qvpack takes (the limit read from its own refusal of a
        longer one) is loaded whole by the stub: the usage box has it as its caption. A
        stub buffer declared smaller than the limit qvpack checks against cuts it, and
        fails here."""
        qvpack = os.path.join(BIN, "qvpack")
        refused = subprocess.run([qvpack, "build", "--payload", os.path.join(SCRATCH, "payload"), "-o",
                                  os.path.join(SCRATCH, "longest.exe"), "--title", "x" * 5000],
                                 capture_output=True, text=True)
        self.assertEqual(1, refused.returncode)
        limit = int(re.search(r"the stub holds at most (\d+)", refused.stdout + refused.stderr).group(1))
        title = ("The longest title " * limit)[:limit - 1] + "!"
        package = pkgtools.build_package(
            qvpack, os.path.join(SCRATCH, "payload-longest"), FILES, os.path.join(SCRATCH, "longest.exe"),
            ["--title", title, "--version", "1.0.0.0", "--maker", "Tests", "--dest-folder", FOLDER, "--no-launch"])
        run = self.run_line(["/?"], package=package, name="longest-title")
        self.assertEqual(0, run.exit_code)
        self.assertEqual(1, len(run.windows), run.windows)
        self.assertEqual(title, run.windows[0].caption)

    def test_runs_over_an_earlier_extraction(self):
        parent = self.fresh("again")
        win = qvtest.to_windows_path(parent)
        first = self.run_line(["/s", "/d", win], name="again")
        self.assertEqual((0, []), (first.exit_code, first.windows))
        changed = os.path.join(parent, FOLDER, "a.txt")
        log = os.path.join(parent, "run.log")

        with open(changed, "wb") as f:
            f.write(b"changed by the user")
        skip = self.run_line(["/s", "/o:skip", "/d", win, "/log=" + qvtest.to_windows_path(log)], name="again")
        self.assertEqual((0, []), (skip.exit_code, skip.windows))
        self.assertEqual(b"changed by the user", open(changed, "rb").read())
        lines = open(log, encoding="utf-8").read().splitlines()
        self.assertIn("Skipped, exists: %s\\%s\\a.txt" % (win, FOLDER), lines)
        self.assertEqual("Exit code: 0", lines[-1])

        # A folder where a file goes: the file is missing, whatever the policy.
        os.remove(os.path.join(parent, FOLDER, "sub", "b.txt"))
        os.makedirs(os.path.join(parent, FOLDER, "sub", "b.txt"))
        for policy in ("/o:skip", "/o:replace"):
            blocked = self.run_line(["/s", policy, "/d", win, "/log=" + qvtest.to_windows_path(log)], name="again")
            self.assertEqual((1, []), (blocked.exit_code, blocked.windows), policy)
            lines = open(log, encoding="utf-8").read().splitlines()
            self.assertIn("Error: A folder stands where this file is to be extracted: %s\\%s\\sub\\b.txt" % (win, FOLDER), lines)
        os.rmdir(os.path.join(parent, FOLDER, "sub", "b.txt"))

        replace = self.run_line(["/s", "/o:replace", "/d", win], name="again")
        self.assertEqual((0, []), (replace.exit_code, replace.windows))
        self.assertEqual(FILES["a.txt"], open(changed, "rb").read())

        # Without a policy a silent run still asks (closing the question stops the run).
        asked = self.run_line(["/s", "/d", win], name="again-asked")
        self.assertEqual(1, len(asked.windows), asked.windows)
        self.assertEqual(2, asked.exit_code)

    def test_start_up_errors_unattended_show_no_window(self):
        sample = pkgtools.Package.read(SAMPLE)
        damaged = os.path.join(SCRATCH, "damaged.exe")
        with open(damaged, "wb") as f:
            f.write(pkgtools.assemble(sample.stub, sample.payload, sample.runtime, payload_size=0))
        parent = self.fresh("damaged")
        log = os.path.join(parent, "damaged.log")
        run = self.run_line(["/s", "/o:skip", "/log=" + qvtest.to_windows_path(log), "/d", qvtest.to_windows_path(parent)],
                            package=damaged, name="damaged")
        self.assertEqual((2 ** 32 - 3, []), (run.exit_code, run.windows))
        lines = open(log, encoding="utf-8").read().splitlines()
        # The message on one line: its line breaks become blanks.
        self.assertIn("Error: Fatal Error This program has got corrupted internal data: it will exit. "
                      "Please obtain a new copy.", lines)
        self.assertEqual("Exit code: -3", lines[-1])
        self.assertEqual(["damaged.log"], os.listdir(parent))

    def test_names_differing_in_letter_case_are_reported_unattended(self):
        parent = self.fresh("collide")
        win = qvtest.to_windows_path(parent)
        log = os.path.join(parent, "collide.log")
        run = self.run_line(["/s", "/o:replace", "/d", win, "/log=" + qvtest.to_windows_path(log)],
                            package=self.colliding, name="collide")
        self.assertEqual((1, []), (run.exit_code, run.windows))
        text = open(log, encoding="utf-8").read()
        self.assertIn("Read.txt", text)
        self.assertIn("READ.TXT", text)
        self.assertFalse(os.path.exists(os.path.join(parent, "Varnel 3.2", "Read.txt")))


if __name__ == "__main__":
    unittest.main()
