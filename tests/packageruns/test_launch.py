"""The launch step through the real stub under Wine: the arguments the installer gets in an
attended and in a silent run, the folder it starts in, whether the package waits for it
(--wait, /w) and ends with its exit code, the wait page, a launch that fails, temporary
packages that run the installer from the work folder and remove it afterwards, and the
sample installer database through Wine's msiexec.

The installer is our own (tests/packageruns/testinstaller.cpp): it records its command line and
current directory and ends with the code its arguments give. A run that must not wait
holds it until the package has ended, so that "the package did not wait" is seen, never
guessed from times."""
import collections
import contextlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
import qvtest  # noqa: E402
import pkgtools  # noqa: E402

BUILD = qvtest.build_dir()
BIN = os.path.join(BUILD, "bin")
QVPACK = os.path.join(BIN, "qvpack")
INSTALLER = os.path.join(BIN, "tests", "testinstaller.exe")
SAMPLE = os.path.join(BUILD, "packages", "Varnel-3.2-setup.exe")
SAMPLE_PAYLOAD = os.path.join(BUILD, "win", "sample", "payload")
SAMPLE_FILES = os.path.join(qvtest.source_dir(), "sample", "files")
SCRATCH = os.path.join(BUILD, "test-packages", "launch")
RECORD_VARIABLE, HOLD_VARIABLE = "QV_TEST_INSTALLER_RECORD", "QV_TEST_INSTALLER_HOLD"

TITLE = "Launch Test"
FOLDER = "LaunchPkg"
TARGET = "qvsetup.exe"
IDENTITY = ["--title", TITLE, "--version", "1.0.0.0", "--maker", "Tests"]
PROMPT, NEXT, RICH, TASK1 = 22, 1, 5, 6  # the destination page's prompt; the final page's text and box
DESTINATION_EDIT, HEADING = 20, 10
REFUSED, LAUNCH_FAILED = 1639, 5
SLEEP_MS = 1500
PRODUCT = "{F6A8B6CF-0163-4E11-A349-343260EAD15D}"  # the sample product (sample/Varnelsetup.wxs)
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT
DEFAULT_INSTALL = os.path.join(qvtest.from_windows_path("C:\\"), "Program Files", "Varnel 3.2")

# Arguments as an installer gets them: two blanks, quotes, and "#Next", which the runtime
# library would turn into its button text were the arguments evaluated.
ATTENDED_ARGS = 'REBOOT=ReallySuppress  "a b" #Next /code=1603 /sleep=%d' % SLEEP_MS
SILENT_ARGS = '/qn #Back /code=3010 /sleep=%d' % SLEEP_MS
ONLY_ARGS = 'X="y z" Zoë=日本 /code=1641 /sleep=%d' % SLEEP_MS
LONG_ARGS = "/code=1641 " + "L" * 489  # 500 units, the most a package holds
TEMPORARY_ATTENDED = '/code=1602 /sleep=%d attended' % SLEEP_MS
TEMPORARY_SILENT = '/code=3010 /sleep=%d silent' % SLEEP_MS
TEMPORARY_ONLY = '/code=1602 only'

# name -> the package's options (its payload: payload())
PACKAGES = {
    "arguments": ["--dest-folder", FOLDER, "--launch", TARGET, "--launch-args", ATTENDED_ARGS,
                  "--silent-launch-args", SILENT_ARGS],
    "waiting": ["--dest-folder", FOLDER, "--launch", TARGET, "--launch-args", ONLY_ARGS, "--wait"],
    # Only the options there were before the launch settings.
    "plain": ["--dest-folder", FOLDER, "--launch", "setup/" + TARGET],
    "temporary": ["--temporary", "--launch", TARGET, "--launch-args", TEMPORARY_ATTENDED,
                  "--silent-launch-args", TEMPORARY_SILENT],
    "temporary-one": ["--temporary", "--launch", TARGET, "--launch-args", TEMPORARY_ONLY],
    "long": ["--dest-folder", FOLDER, "--launch", TARGET, "--silent-launch-args", LONG_ARGS, "--wait"],
    "nothing": ["--dest-folder", FOLDER, "--no-launch"],
}
# What /args= adds (blanks and quotes as written), and the 500 units it may hold.
RUN_ARGS = 'INSTALLDIR="C:\\x y" /norestart'
RUN_ARGS_SWITCH = '"/args=%s"' % RUN_ARGS.replace('"', '\\"')
LONG_RUN_ARGS = "R" * 500

# arguments: what the installer must find behind its own name (None: nothing is launched);
# target: the file started, relative to the package's folder; waits: whether the package
# must wait for it (and then end with its code).
Case = collections.namedtuple("Case", "what package switches arguments target code waits")
SILENT_CASES = [
    Case("silent arguments, not waited for", "arguments", '/s /l /d "{d}"', SILENT_ARGS, TARGET, 0, False),
    Case("/w waits and ends with the installer's code", "arguments", '/s /l /w /d "{d}"', SILENT_ARGS, TARGET, 3010, True),
    Case("capitals, unattended", "arguments", '/W /L /S /o:replace /d "{d}"', SILENT_ARGS, TARGET, 3010, True),
    Case("/w alone launches and waits", "arguments", '/s /w /d "{d}"', SILENT_ARGS, TARGET, 3010, True),
    Case("/quiet: the whole install in one switch", "arguments", '/quiet /d "{d}"', SILENT_ARGS, TARGET, 3010, True),
    Case("/quiet with /args=", "arguments", '/quiet /d "{d}" ' + RUN_ARGS_SWITCH, SILENT_ARGS + " " + RUN_ARGS,
         TARGET, 3010, True),
    Case("/args= behind 500 units of the package's", "long", '/s /l /d "{d}" /args=' + LONG_RUN_ARGS,
         LONG_ARGS + " " + LONG_RUN_ARGS, TARGET, 1641, True),
    Case("/args= of 501 units is refused", "arguments", '/quiet /d "{d}" /args=' + LONG_RUN_ARGS + "R", None, None,
         REFUSED, False),
    Case("/args= without a launch target is refused", "nothing", '/quiet /d "{d}" /args=x', None, None, REFUSED,
         False),
    Case("/w without a launch target is refused", "nothing", '/s /w /d "{d}"', None, None, REFUSED, False),
    Case("/quiet without a launch target extracts", "nothing", '/quiet /d "{d}"', None, None, 0, False),
    Case("no silent arguments: the launch arguments; --wait", "waiting", '/s /l /d "{d}"', ONLY_ARGS, TARGET, 1641, True),
    Case("old options: no arguments, not waited for", "plain", '/s /l /d "{d}"', "", "setup/" + TARGET, 0, False),
    Case("old options with /w", "plain", '/s /l /w /d "{d}"', "", "setup/" + TARGET, 0, True),
    Case("500 units of arguments, whole", "long", '/s /l /d "{d}"', LONG_ARGS, TARGET, 1641, True),
    Case("temporary: /s alone launches, silent arguments", "temporary", "/s", TEMPORARY_SILENT, TARGET, 3010, True),
    Case("temporary, unattended with /l", "temporary", "/s /l /o:replace", TEMPORARY_SILENT, TARGET, 3010, True),
    Case("temporary: the launch arguments stand in", "temporary-one", "/s", TEMPORARY_ONLY, TARGET, 1602, True),
    Case("temporary refuses /d", "temporary", '/s /o:replace /d "{d}"', None, None, REFUSED, False),
    Case("temporary refuses /dir=", "temporary", '/quiet "/dir={d}"', None, None, REFUSED, False),
]
ATTENDED_CASES = [
    # (what, package, switches, arguments, exit code, waits, launch box ticked)
    ("not waited for", "arguments", "", ATTENDED_ARGS, 0, False, True),
    ("/w shows the wait page", "arguments", "/w", ATTENDED_ARGS, 1603, True, True),
    ("--wait shows the wait page", "waiting", "", ONLY_ARGS, 1641, True, True),
    ("the launch box cleared", "waiting", "", None, 0, True, False),
]


def payload():
    with open(INSTALLER, "rb") as f:
        program = f.read()
    return {TARGET: program, "setup/" + TARGET: program, "readme.txt": b"read me"}


def language_text(key):
    """A text of the runtime's English language data (#key=value lines)."""
    with open(os.path.join(qvtest.source_dir(), "runtimedata", "qvlng.dat"), encoding="utf-8") as f:
        for line in f.read().splitlines():
            name, equals, value = line.partition("=")
            if equals and name.lower() == "#" + key:
                return value
    raise KeyError(key)


def arguments_of(command_line):
    """The command line behind the program's name (quoted or not) and the blanks after it."""
    if command_line.startswith('"'):
        rest = command_line[command_line.index('"', 1) + 1:]
    else:
        rest = command_line.partition(" ")[2]
    return rest.lstrip(" \t")


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def same_path(a, b):
    return a.rstrip("\\").lower() == b.rstrip("\\").lower()


class InstallerRecord:
    """What the test installer wrote during one run, and its hold."""

    def __init__(self, folder):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.path = os.path.join(folder, "record.jsonl")
        self.release_path = os.path.join(folder, "release")

    @contextlib.contextmanager
    def watching(self, hold=False):
        """Programs started inside record into this run's file (Wine hands the environment
        on to them); with hold they wait for release(), at the latest when the block ends."""
        saved = {name: os.environ.get(name) for name in (RECORD_VARIABLE, HOLD_VARIABLE)}
        os.environ[RECORD_VARIABLE] = qvtest.to_windows_path(self.path)
        if hold:
            os.environ[HOLD_VARIABLE] = qvtest.to_windows_path(self.release_path)
        else:
            os.environ.pop(HOLD_VARIABLE, None)
        try:
            yield self
        finally:
            self.release()
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value

    def release(self):
        open(self.release_path, "w").close()

    def events(self, kind):
        if not os.path.exists(self.path):
            return []
        with open(self.path, encoding="utf-8") as f:
            text = f.read()
        lines = text.split("\n")[:-1]  # a line still being written has no line break yet
        return [r for r in map(json.loads, lines) if r["event"] == kind]

    def wait_for(self, kind, timeout=60):
        wait_for(lambda: self.events(kind), timeout)
        return self.events(kind)


class LaunchTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.packages = {name: cls.build(name, payload(), options) for name, options in PACKAGES.items()}
        cls.documents = qvtest.documents_dir()

    @classmethod
    def build(cls, name, files, options, identity=IDENTITY):
        return pkgtools.build_package(QVPACK, os.path.join(SCRATCH, name + "-payload"), files,
                                      os.path.join(SCRATCH, name + ".exe"), identity + options)

    def fresh(self, name):
        folder = os.path.join(SCRATCH, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    def check_started(self, installer, arguments, folder, target):
        """One start, with these arguments, of folder\\target, in folder."""
        starts = installer.events("start")
        self.assertEqual(1, len(starts), starts)
        start = starts[0]
        self.assertEqual(arguments, arguments_of(start["command_line"]))
        self.assertTrue(same_path(folder, start["current_directory"]), (folder, start["current_directory"]))
        self.assertTrue(same_path(folder + "\\" + target.replace("/", "\\"), start["image"]), start)

    def temporary_folder(self, installer, temp):
        """The folder a temporary package's installer started in; it must lie in a work folder."""
        folder = installer.events("start")[0]["current_directory"]
        inside = re.escape(qvtest.to_windows_path(temp).lower()) + r"\\qv[0-9a-f]{8}(\\|$)"
        self.assertRegex(folder.lower(), inside)
        return folder

    def assertNothingLeftIn(self, temp):
        self.assertNoWorkFolderLeft(temp)
        self.assertEqual([], os.listdir(temp), "the run left something in its temporary folder")

    # ---------------------------------------------------------------- silent runs

    def test_silent_runs(self):
        for index, case in enumerate(SILENT_CASES):
            with self.subTest(case.what, switches=case.switches):
                parent = self.fresh("silent %d" % index)  # a blank in every path the package is given
                start_folder = self.fresh("silent%d-start" % index)
                temp = self.private_temp_dir()
                installer = InstallerRecord(os.path.join(SCRATCH, "silent%d-installer" % index))
                # Held when it must not be waited for: the package has to end while it runs.
                hold = case.arguments is not None and not case.waits
                line = case.switches.format(d=qvtest.to_windows_path(parent))
                documents = set(os.listdir(self.documents))  # the default parent gets nothing
                with installer.watching(hold):
                    began = time.monotonic()
                    run = qvtest.run_package(self.packages[case.package], line, timeout=120, temp_dir=temp,
                                             cwd=start_folder, shot_name="launch-silent%d" % index)
                    elapsed = time.monotonic() - began
                    ends_at_exit = installer.events("end")
                self.assertEqual((case.code, []), (run.exit_code, run.windows))
                temporary = case.package.startswith("temporary")
                if case.arguments is None:
                    # A launch would have been waited for (/w, a temporary package): its
                    # record would be there by now.
                    self.assertEqual([], installer.events("start"))
                elif case.waits:
                    self.assertEqual([case.code], [e["exit_code"] for e in ends_at_exit])
                    if "/sleep=" in case.arguments:
                        self.assertGreaterEqual(elapsed, SLEEP_MS / 1000.0)
                else:
                    self.assertEqual([], ends_at_exit, "the package waited for its installer")
                    self.assertTrue(installer.wait_for("end"), "the installer was not started")
                if case.arguments is not None:
                    folder = (self.temporary_folder(installer, temp) if temporary
                              else qvtest.to_windows_path(parent) + "\\" + FOLDER)
                    self.check_started(installer, case.arguments, folder, case.target)
                # The payload stays in the destination, or (temporary) goes with the work
                # folder; nothing lands anywhere else.
                extracted = not temporary and case.code != REFUSED
                expected = {FOLDER + "/" + name: data for name, data in payload().items()} if extracted else {}
                self.assertEqual(expected, pkgtools.tree(parent))
                self.assertEqual([], os.listdir(start_folder))
                self.assertEqual(documents, set(os.listdir(self.documents)))
                self.assertNothingLeftIn(temp)

    def run_logged(self, package, switches, name, installer=None):
        """A silent run with a log; returns (exit code, the log's lines)."""
        log = os.path.join(self.fresh(name + "-log"), "run.log")
        temp = self.private_temp_dir()
        with contextlib.ExitStack() as stack:
            if installer is not None:
                stack.enter_context(installer.watching())
            run = qvtest.run_package(package, '%s "/log=%s"' % (switches, qvtest.to_windows_path(log)), timeout=120,
                                     temp_dir=temp, shot_name=name)
        self.assertEqual([], run.windows)
        self.assertNothingLeftIn(temp)
        with open(log, encoding="utf-8") as f:
            return run.exit_code, f.read().splitlines()

    def test_the_longest_arguments_qvpack_takes_reach_the_installer_whole(self):
        """The longest launch arguments qvpack takes (the limit read from its own refusal
        of longer ones), and /args= of as many behind them, reach the installer whole; an
        /args= one unit longer is refused. A stub buffer declared smaller than the limit
        qvpack checks against, or a run's limit of its own, fails here."""
        refused = subprocess.run([QVPACK, "build", "--payload", os.path.join(SCRATCH, "long-payload"), "-o",
                                  os.path.join(SCRATCH, "longest.exe")] + IDENTITY +
                                 ["--launch", TARGET, "--silent-launch-args", "a" * 5000],
                                 capture_output=True, text=True)
        self.assertEqual(1, refused.returncode)
        limit = int(re.search(r"the stub holds at most (\d+)", refused.stdout + refused.stderr).group(1))
        own = ("/code=1641 " + "P" * limit)[:limit]
        package = self.build("longest", payload(), ["--dest-folder", FOLDER, "--launch", TARGET,
                                                    "--silent-launch-args", own, "--wait"])
        added = "R" * limit
        for index, (extra, code, arguments) in enumerate([
                ("", 1641, own), (" /args=" + added, 1641, own + " " + added),
                (" /args=" + added + "R", REFUSED, None)]):
            with self.subTest(extra[:8], units=len(extra)):
                parent = self.fresh("longest%d" % index)
                installer = InstallerRecord(os.path.join(SCRATCH, "longest%d-installer" % index))
                temp = self.private_temp_dir()
                with installer.watching():
                    run = qvtest.run_package(package, '/s /l /d "%s"%s' % (qvtest.to_windows_path(parent), extra),
                                             timeout=120, temp_dir=temp, shot_name="launch-longest%d" % index)
                self.assertEqual((code, []), (run.exit_code, run.windows))
                if arguments is None:
                    self.assertEqual([], installer.events("start"))
                else:
                    self.check_started(installer, arguments, qvtest.to_windows_path(parent) + "\\" + FOLDER, TARGET)
                self.assertNothingLeftIn(temp)

    def test_quiet_over_an_earlier_install_and_into_an_exact_folder(self):
        # /quiet replaces what an earlier install left (or keeps it with /o:skip); /dir=
        # names the folder itself, nothing appended; the log says what was launched.
        cases = [
            # (what, switches, the readme afterwards, the folder the files land in)
            ("replaced", '/quiet /d "{p}"', b"read me", "{p}\\" + FOLDER),
            ("kept with /o:skip", '/quiet /o:skip /d "{p}"', b"earlier", "{p}\\" + FOLDER),
            ("/dir= is the folder itself", '/quiet "/dir={p}\\exact"', b"read me", "{p}\\exact"),
        ]
        for index, (what, switches, readme, folder) in enumerate(cases):
            with self.subTest(what):
                parent = qvtest.to_windows_path(self.fresh("quiet %d" % index))
                target = qvtest.from_windows_path(folder.format(p=parent))
                os.makedirs(target)
                with open(os.path.join(target, "readme.txt"), "wb") as f:
                    f.write(b"earlier")
                installer = InstallerRecord(os.path.join(SCRATCH, "quiet%d-installer" % index))
                code, lines = self.run_logged(self.packages["arguments"], switches.format(p=parent), "quiet%d" % index,
                                              installer)
                self.assertEqual(3010, code, lines)
                with open(os.path.join(target, "readme.txt"), "rb") as f:
                    self.assertEqual(readme, f.read())
                with open(os.path.join(target, TARGET), "rb") as f:
                    self.assertEqual(payload()[TARGET], f.read())
                self.check_started(installer, SILENT_ARGS, folder.format(p=parent), TARGET)
                self.assertIn("Launch: " + folder.format(p=parent) + "\\" + TARGET, lines)
                if index == 2:
                    self.assertEqual(["exact"], os.listdir(qvtest.from_windows_path(parent)))

    def test_the_log_says_why_nothing_was_launched(self):
        cases = [
            ("nothing", "/quiet", "the package has no installer to launch"),
            ("arguments", "/s /o:replace", "a silent run launches only with /l, /w or /quiet"),
        ]
        for index, (package, switches, reason) in enumerate(cases):
            with self.subTest(reason):
                parent = qvtest.to_windows_path(self.fresh("nothing %d" % index))
                installer = InstallerRecord(os.path.join(SCRATCH, "nothing%d-installer" % index))
                code, lines = self.run_logged(self.packages[package], '%s /d "%s"' % (switches, parent),
                                              "nothing%d" % index, installer)
                self.assertEqual(0, code, lines)
                self.assertIn("Launch: nothing, " + reason, lines)
                self.assertEqual([], installer.events("start"))
                self.assertTrue(os.path.isfile(os.path.join(qvtest.from_windows_path(parent), FOLDER, "readme.txt")))

    def test_exit_codes_of_the_installer_come_through(self):
        # 3221225477 (0xC0000005): an installer that crashed, a code with its top bit set.
        # /quiet gives the installer's code as /s /l /o:replace does.
        runs = [(code, "/s /l /o:replace") for code in (0, 1602, 1603, 1641, 3010, 3221225477)]
        runs += [(code, "/quiet") for code in (0, 1603, 3010)]
        for code, switches in runs:
            with self.subTest(code=code, switches=switches):
                package = self.build("code%d" % code, payload(),
                                     ["--dest-folder", FOLDER, "--launch", TARGET,
                                      "--silent-launch-args", "/code=%d" % code, "--wait"])
                parent = self.fresh("code%d" % code)
                temp = self.private_temp_dir()
                installer = InstallerRecord(os.path.join(SCRATCH, "code%d-installer" % code))
                log = os.path.join(SCRATCH, "code%d.log" % code)
                with installer.watching():
                    run = qvtest.run_package(package, '%s /log=%s /d "%s"' % (
                        switches, qvtest.to_windows_path(log), qvtest.to_windows_path(parent)), timeout=120, temp_dir=temp)
                self.assertEqual((code, []), (run.exit_code, run.windows))
                self.assertEqual([code], [e["exit_code"] for e in installer.events("end")])
                # Unsigned, and in hexadecimal where such codes are known by it.
                with open(log, encoding="utf-8") as f:
                    logged = [line for line in f.read().splitlines() if line.startswith("Installer exit code: ")]
                shown = "%d 0x%08X" % (code, code) if code >= 2 ** 31 else str(code)
                self.assertEqual(["Installer exit code: " + shown], logged)
                self.assertNothingLeftIn(temp)

    def test_the_log_names_the_program_and_its_exit_code(self):
        for waits in (True, False):
            with self.subTest(waits=waits):
                parent = self.fresh("log-%s" % waits)
                log = os.path.join(parent, "run.log")
                temp = self.private_temp_dir()
                installer = InstallerRecord(os.path.join(SCRATCH, "log-%s-installer" % waits))
                switches = "/s /l %s/o:replace /log=%s /d %s" % ("/w " if waits else "", qvtest.to_windows_path(log),
                                                                 qvtest.to_windows_path(parent))
                with installer.watching(hold=not waits):
                    run = qvtest.run_package(self.packages["arguments"], switches, timeout=120, temp_dir=temp)
                code = 3010 if waits else 0
                self.assertEqual((code, []), (run.exit_code, run.windows))
                with open(log, encoding="utf-8") as f:
                    lines = f.read().splitlines()
                target = qvtest.to_windows_path(parent) + "\\" + FOLDER + "\\" + TARGET
                started = [i for i, text in enumerate(lines) if target.lower() in text.lower()
                           and not text.startswith("Extracted: ")]
                self.assertTrue(started, "no line names the program started:\n" + "\n".join(lines))
                self.assertEqual("Exit code: %d" % code, lines[-1])
                self.assertEqual([], [text for text in lines if text.startswith("Error: ")])
                if waits:
                    # The installer's code, on a line of its own before the package's (not
                    # the arguments, which hold "/code=3010").
                    after = [text for text in lines[started[0] + 1:-1] if "3010" in text and "/code=" not in text]
                    self.assertTrue(after, "no line gives the installer's exit code:\n" + "\n".join(lines))
                self.assertNothingLeftIn(temp)

    def test_the_program_started_is_the_one_extracted(self):
        """A destination whose path holds %RTX%, with RTX=evil in the environment and a
        program planted where the expanded path points: the extracted one runs (a shell
        would expand the name), with the folder as given."""
        saved = os.environ.get("RTX")
        os.environ["RTX"] = "evil"
        try:
            parent = self.fresh("percent")
            planted = os.path.join(parent, "evil", FOLDER, TARGET)
            os.makedirs(os.path.dirname(planted))
            shutil.copyfile(INSTALLER, planted)
            temp = self.private_temp_dir()
            installer = InstallerRecord(os.path.join(SCRATCH, "percent-installer"))
            destination = qvtest.to_windows_path(parent) + "\\%RTX%"
            with installer.watching():
                run = qvtest.run_package(self.packages["waiting"], '/s /l /d "%s"' % destination, timeout=120,
                                         temp_dir=temp)
        finally:
            if saved is None:
                os.environ.pop("RTX", None)
            else:
                os.environ["RTX"] = saved
        self.assertEqual((1641, []), (run.exit_code, run.windows))
        self.check_started(installer, ONLY_ARGS, destination + "\\" + FOLDER, TARGET)
        self.assertIn(TARGET, os.listdir(os.path.join(parent, "%RTX%", FOLDER)))
        self.assertNothingLeftIn(temp)

    def test_a_temporary_package_waits_for_what_its_installer_starts(self):
        """A bootstrapper that starts the real installer and ends at once: the package waits
        for the child too, which finds its files still there, and only then removes the
        work folder. With /w the same holds for a package with a destination."""
        child_ms = 3000
        packages = {
            "temporary": self.build("bootstrapper-temporary", payload(),
                                    ["--temporary", "--launch", TARGET, "--launch-args", "/child=%d /code=5" % child_ms]),
            "destination": self.build("bootstrapper-destination", payload(),
                                      ["--dest-folder", FOLDER, "--launch", TARGET,
                                       "--launch-args", "/child=%d /code=5" % child_ms]),
        }
        for name, switches in (("temporary", "/s"), ("destination", '/s /l /w /d "{d}"')):
            with self.subTest(name):
                parent = self.fresh("bootstrapper-" + name)
                temp = self.private_temp_dir()
                installer = InstallerRecord(os.path.join(SCRATCH, "bootstrapper-%s-installer" % name))
                with installer.watching():
                    run = qvtest.run_package(packages[name], switches.format(d=qvtest.to_windows_path(parent)),
                                             timeout=120, temp_dir=temp)
                    ends = installer.events("end")
                self.assertEqual((5, []), (run.exit_code, run.windows))
                starts = installer.events("start")
                self.assertEqual(2, len(starts), starts)
                self.assertTrue(starts[1]["command_line"].endswith(" child"), starts)
                # Both had ended when the package did, and the child's file was still there.
                self.assertEqual([(5, True), (7, True)], sorted((e["exit_code"], e["image_exists"]) for e in ends))
                self.assertNothingLeftIn(temp)

    def test_a_package_in_the_root_of_the_temporary_folders_drive(self):
        """C:\\setup.exe with TEMP on C:: the package's folder is a bare "C:", whose current
        folder was the work folder; the work folder goes all the same, with and without
        a destination, and from a current directory elsewhere too."""
        drive = qvtest.from_windows_path("C:\\")
        for name, switches, code, starts in (("waiting", '/s /o:replace /d "{d}"', 0, 0),
                                             ("waiting", '/s /l /o:replace /d "{d}"', 1641, 1),
                                             ("temporary-one", "/s", 1602, 1)):
            with self.subTest(name, switches=switches):
                root_package = os.path.join(drive, "qvsec-%s-setup.exe" % name)
                shutil.copyfile(self.packages[name], root_package)
                temp = os.path.join(drive, "qvsec-temp")
                shutil.rmtree(temp, ignore_errors=True)
                os.makedirs(temp)
                self.addCleanup(shutil.rmtree, temp, True)
                parent = self.fresh("root-" + name)
                installer = InstallerRecord(os.path.join(SCRATCH, "root-%s-installer" % name))
                with installer.watching():
                    run = qvtest.run_package(root_package, switches.format(d=qvtest.to_windows_path(parent)),
                                             timeout=120, temp_dir=temp, cwd=parent)
                self.assertEqual((code, []), (run.exit_code, run.windows))
                os.remove(root_package)
                self.assertEqual(starts, len(installer.events("start")))
                self.assertNothingLeftIn(temp)

    # ---------------------------------------------------------------- a launch that fails

    def reason(self, error):
        """The system's own text for an error, as the test installer reads it."""
        installer = InstallerRecord(os.path.join(SCRATCH, "describe%d" % error))
        with installer.watching():
            code, lines = qvtest.run_driver(["start %s /describe=%d" % (qvtest.to_windows_path(INSTALLER), error),
                                             "exit 60"])
        self.assertEqual(0, code, lines)
        return installer.events("describe")[0]["text"]

    def without_target(self, name, files, options, target):
        """A package whose launch target is missing from its payload: qvpack insists on one
        that is there, so the entry is renamed afterwards (its last letter)."""
        built = pkgtools.Package.read(self.build(name + "-source", files, ["--dest-folder", FOLDER] + options))
        path = os.path.join(SCRATCH, name + ".exe")
        with open(path, "wb") as f:
            f.write(pkgtools.assemble(built.stub, pkgtools.rename_entry(built.payload, target, target[:-1] + "x"),
                                      built.runtime))
        return path

    def failing_packages(self):
        """(what, package, launch target, temporary): a target missing from the payload, as
        a program and as an installer database that gets arguments (msiexec's to start),
        and a target that is no program, in a package of its own folder and in a
        temporary one."""
        missing = self.without_target("missing", {TARGET: b"", "readme.txt": b"read me"}, ["--launch", TARGET], TARGET)
        database = self.without_target("missing-database", {"Setup.msi": b"no database", "readme.txt": b"read me"},
                                       ["--launch", "Setup.msi", "--silent-launch-args", "/qn"], "Setup.msi")
        not_a_program = {"broken.exe": b"not a program", "readme.txt": b"read me"}
        broken = self.build("broken", not_a_program, ["--dest-folder", FOLDER, "--launch", "broken.exe", "--wait"])
        temporary = self.build("broken-temporary", not_a_program, ["--temporary", "--launch", "broken.exe"])
        return [("missing", missing, TARGET, False), ("missing database", database, "Setup.msi", False),
                ("not a program", broken, "broken.exe", False),
                ("not a program, temporary", temporary, "broken.exe", True)]

    def test_a_launch_that_fails(self):
        not_found = self.reason(2)  # ERROR_FILE_NOT_FOUND
        for index, (what, package, target, temporary) in enumerate(self.failing_packages()):
            for unattended in (True, False):
                with self.subTest(what, unattended=unattended):
                    parent = self.fresh("failing %d %s" % (index, unattended))
                    log = os.path.join(parent, "run.log")
                    switches = "/s /l" + (' /o:replace "/log=%s"' % qvtest.to_windows_path(log) if unattended else "")
                    # The message names the file: by its full path, or (temporary) by its name.
                    file = target
                    if not temporary:
                        switches += ' /d "%s"' % qvtest.to_windows_path(parent)
                        file = qvtest.to_windows_path(parent) + "\\" + FOLDER + "\\" + target
                    temp = self.private_temp_dir()
                    run = qvtest.run_package(package, switches, timeout=120, temp_dir=temp,
                                             shot_name="launch-failed-silent%d" % index)
                    self.assertEqual(LAUNCH_FAILED, run.exit_code)
                    if unattended:
                        self.assertEqual([], run.windows)
                        with open(log, encoding="utf-8") as f:
                            lines = f.read().splitlines()
                        errors = [i for i, text in enumerate(lines) if text.startswith("Error: ")]
                        self.assertEqual(1, len(errors), lines)
                        self.assertEqual("Exit code: %d" % LAUNCH_FAILED, lines[-1])
                        # The message as its box would have said it, on one line.
                        message = lines[errors[0]]
                    else:
                        self.assertEqual([TITLE], [w.caption for w in run.windows])
                        message = run.windows[0].text
                    self.assertIn(file.lower(), message.lower())
                    if what.startswith("missing"):
                        self.assertIn(not_found, message)
                    if not temporary:
                        self.assertTrue(os.path.isfile(os.path.join(parent, FOLDER, "readme.txt")))
                    self.assertNothingLeftIn(temp)

    def test_a_launch_that_fails_in_the_wizard(self):
        package = self.without_target("missing-wizard", {TARGET: b"", "readme.txt": b"read me"}, ["--launch", TARGET],
                                      TARGET)
        target = os.path.join(self.fresh("failing-wizard"), FOLDER)
        file = qvtest.to_windows_path(target) + "\\" + TARGET
        temp = self.private_temp_dir()
        with self.driver() as driver:
            self.run_to_final_page(driver, package, "", target, temp)
            driver.click(NEXT)
            self.assertEqual(("#32770", TITLE), driver.page(60, 0xFFFF))
            text = driver.text(0xFFFF)
            self.assertScreenshotNotBlank(driver.shot("launch-failed"))
            driver.click(1)
            self.assertEqual(LAUNCH_FAILED, driver.exit(60))
        self.assertIn(file.lower(), text.lower())
        self.assertIn(self.reason(2), text)
        self.assertNothingLeftIn(temp)

    # ---------------------------------------------------------------- attended runs

    def run_to_final_page(self, driver, package, switches, target, temp):
        driver.start(package, switches, temp_dir=temp)
        driver.page(60, PROMPT, TITLE)
        driver.settext(DESTINATION_EDIT, qvtest.to_windows_path(target))
        driver.click(NEXT)
        driver.page(120, RICH, TITLE)

    def check_wait_page(self, driver, shot=None):
        """The window the package shows while it waits: the wait page (its heading is the
        language data's), captioned with the title, neither the destination page nor the
        final page."""
        _, caption = driver.window(30)
        self.assertEqual(TITLE, caption)
        ids = {c["id"] for c in driver.controls() if c["visible"]}
        self.assertFalse(ids & {PROMPT, RICH}, "not the wait page: controls %s" % sorted(ids))
        self.assertEqual(language_text("wizwaittitle"), driver.text(HEADING))
        if shot:
            self.assertScreenshotNotBlank(driver.shot(shot))

    def test_attended_runs(self):
        for index, (what, package, switches, arguments, code, waits, ticked) in enumerate(ATTENDED_CASES):
            with self.subTest(what):
                target = os.path.join(self.fresh("attended%d" % index), FOLDER)
                temp = self.private_temp_dir()
                installer = InstallerRecord(os.path.join(SCRATCH, "attended%d-installer" % index))
                # Held while it runs (unless nothing may start: a launch of the waiting
                # package would then be seen in its record at the end).
                with installer.watching(hold=arguments is not None), self.driver() as driver:
                    self.run_to_final_page(driver, self.packages[package], switches, target, temp)
                    self.assertEqual(1, driver.state(TASK1)["checked"])
                    driver.check(TASK1, ticked)
                    driver.click(NEXT)
                    driver.gone(30)
                    if arguments is not None:
                        self.assertTrue(installer.wait_for("start"), "the installer was not started")
                    if waits and arguments is not None:
                        self.check_wait_page(driver, "launch-wait-page" if index == 1 else None)
                        installer.release()
                        # The page closes by itself when the installer has ended; one that
                        # asks for a restart gets the notice (the package restarts nothing).
                        if code in (1641, 3010):
                            self.assertEqual(("#32770", TITLE), driver.page(60, 0xFFFF))
                            self.assertEqual(language_text("restartneeded"), driver.text(0xFFFF))
                            self.assertScreenshotNotBlank(driver.shot("launch-restart-notice"))
                            driver.click(1)
                        self.assertEqual(code, driver.exit(60))
                        self.assertEqual([code], [e["exit_code"] for e in installer.events("end")])
                    else:
                        self.assertEqual(code, driver.exit(60))
                        self.assertEqual([], installer.events("end"))
                if arguments is None:
                    self.assertEqual([], installer.events("start"))
                else:
                    self.assertTrue(installer.wait_for("end"))
                    self.check_started(installer, arguments, qvtest.to_windows_path(target), TARGET)
                self.assertEqual(payload(), pkgtools.tree(target))
                self.assertNothingLeftIn(temp)

    def test_temporary_package_in_an_attended_run(self):
        temp = self.private_temp_dir()
        installer = InstallerRecord(os.path.join(SCRATCH, "temporary-attended-installer"))
        documents = set(os.listdir(self.documents))
        with installer.watching(hold=True), self.driver() as driver:
            driver.start(self.packages["temporary"], "", temp_dir=temp)
            # No destination page and no final page: nothing to answer before the launch.
            if not installer.wait_for("start", 120):
                self.fail("the installer was not started; windows: %s" % driver.windows())
            folder = self.temporary_folder(installer, temp)
            # While the installer runs, the payload is in the work folder, and only there.
            self.assertEqual(payload(), pkgtools.tree(qvtest.from_windows_path(folder)))
            self.assertEqual(1, len(qvtest.work_folders(temp)))
            self.check_wait_page(driver, "launch-wait-page-temporary")
            installer.release()
            self.assertEqual(1602, driver.exit(60))
        self.check_started(installer, TEMPORARY_ATTENDED, folder, TARGET)
        self.assertEqual([1602], [e["exit_code"] for e in installer.events("end")])
        self.assertEqual(documents, set(os.listdir(self.documents)))
        self.assertNothingLeftIn(temp)

    # ---------------------------------------------------------------- installer databases

    def msiexec_code(self, database):
        """What Wine's msiexec itself answers for this file, silently (the driver reads the
        whole 32-bit code, which a Unix exit status would cut)."""
        code, lines = qvtest.run_driver(["start C:\\windows\\system32\\msiexec.exe /i \"%s\" /qn"
                                         % qvtest.to_windows_path(database), "exit 120"], timeout=180)
        self.assertEqual(0, code, lines)
        return int(qvtest.parse_results(lines)[-1].fields[0])

    def install_source(self):
        """Where Wine's installer service took the sample product from, or None when it is
        not installed."""
        done = subprocess.run(["wine", "reg", "query", UNINSTALL_KEY, "/v", "InstallSource"], capture_output=True,
                              text=True, timeout=120)
        found = re.search(r"InstallSource\s+REG_SZ\s+(.*)", done.stdout)
        return found.group(1).strip() if done.returncode == 0 and found else None

    def uninstall_sample(self, folder):
        subprocess.run(["wine", "msiexec", "/x", PRODUCT, "/qn"], timeout=240, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(folder, ignore_errors=True)  # Wine's uninstall leaves a moved folder behind

    def test_installer_databases_through_msiexec(self):
        installed = os.path.join(SCRATCH, "msi installed")
        arguments = '/qn INSTALLDIR="%s"' % qvtest.to_windows_path(installed)
        cases = [
            # (what, package options, switches, where the database was extracted: None for
            # the work folder)
            ("the sample, /s /l /w", ["--dest-folder", FOLDER, "--silent-launch-args", arguments],
             '/s /l /w /o:replace /d "{d}"', FOLDER + "/Varnelpkg"),
            ("the sample as a temporary package, /s", ["--temporary", "--silent-launch-args", arguments], "/s", None),
        ]
        self.addCleanup(self.uninstall_sample, installed)
        for index, (what, options, switches, extracted) in enumerate(cases):
            with self.subTest(what):
                self.uninstall_sample(installed)
                package = pkgtools.build_package(QVPACK, SAMPLE_PAYLOAD, {}, os.path.join(SCRATCH, "sample%d.exe" % index),
                                                 IDENTITY + options)
                parent = self.fresh("msi destination %d" % index)
                temp = self.private_temp_dir()
                run = qvtest.run_package(package, switches.format(d=qvtest.to_windows_path(parent)), timeout=300,
                                         temp_dir=temp)
                self.assertEqual((0, []), (run.exit_code, run.windows))
                # Waited for: the product is installed, from the extracted database, into
                # the folder the arguments name.
                self.assertEqual(pkgtools.tree(SAMPLE_FILES), pkgtools.tree(installed))
                source = self.install_source() or ""
                if extracted is None:
                    self.assertRegex(source.lower(), re.escape(qvtest.to_windows_path(temp).lower())
                                     + r"\\qv[0-9a-f]{8}\\.*\\varnelpkg\\?$")
                else:
                    self.assertTrue(same_path(qvtest.to_windows_path(os.path.join(parent, extracted)), source), source)
                self.assertNothingLeftIn(temp)

        with self.subTest("a damaged database, any letter case"):
            broken = self.build("broken-msi", {"Setup.MSI": b"no database"},
                                ["--dest-folder", FOLDER, "--launch", "Setup.MSI", "--silent-launch-args", "/qn",
                                 "--wait"])
            expected = self.msiexec_code(os.path.join(SCRATCH, "broken-msi-payload", "Setup.MSI"))
            self.assertNotIn(expected, (0, LAUNCH_FAILED))
            temp = self.private_temp_dir()
            run = qvtest.run_package(broken, '/s /l /o:replace /d "%s"' % qvtest.to_windows_path(self.fresh("msi broken")),
                                     timeout=300, temp_dir=temp)
            self.assertEqual((expected, []), (run.exit_code, run.windows))
            self.assertNothingLeftIn(temp)

    def test_the_sample_package_opens_its_database_as_before(self):
        # Built without the launch settings. /s /l ends at once and the shell opens the
        # database; with /w msiexec runs it (without arguments) and is waited for. Either
        # way Wine's msiexec installs the product to its default folder.
        readme = os.path.join(DEFAULT_INSTALL, "readme.txt")
        self.addCleanup(self.uninstall_sample, DEFAULT_INSTALL)
        for switches in ("/s /l /w", "/s /l"):
            with self.subTest(switches):
                self.uninstall_sample(DEFAULT_INSTALL)
                parent = self.fresh("sample %d" % len(switches))
                temp = self.private_temp_dir()
                run = qvtest.run_package(SAMPLE, '%s /d "%s"' % (switches, qvtest.to_windows_path(parent)), timeout=300,
                                         temp_dir=temp)
                self.assertEqual((0, []), (run.exit_code, run.windows))
                if "/w" in switches:
                    self.assertTrue(os.path.isfile(readme), "the package did not wait for msiexec")
                self.assertTrue(wait_for(lambda: self.install_source() is not None, 180), "the database was not opened")
                source = qvtest.to_windows_path(os.path.join(parent, "Varnel 3.2", "Varnelpkg"))
                self.assertTrue(same_path(source, self.install_source()), self.install_source())
                self.assertTrue(wait_for(lambda: os.path.isfile(readme), 60))
                self.assertNothingLeftIn(temp)

if __name__ == "__main__":
    unittest.main(verbosity=2)
