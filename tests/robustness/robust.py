"""Shared parts of the robustness tests: the documented exit codes and messages of a
package, isolated silent runs (a folder of its own for the package, its destination and
its temporary folder), what a run left behind, and a pool of driver sessions that runs
many packages in parallel under Wine.
"""
import collections
import os
import re
import shutil
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "packageruns"))
import qvtest  # noqa: E402
import pkgtools  # noqa: E402

BUILD = qvtest.build_dir()
BIN = os.path.join(BUILD, "bin")
SAMPLE = os.path.join(BUILD, "packages", "Varnel-3.2-setup.exe")
SCRATCH = os.path.join(BUILD, "test-packages", "robustness")
TITLE = "Varnel 3.2"
FOLDER = "Varnel 3.2"

REASONS = {
    1: "Cannot create temporary folder: the program will exit.",
    2: "Cannot create temporary runtime: the program will exit.",
    3: "This program has got corrupted internal data: it will exit. Please obtain a new copy.",
}
FATAL = {error: "Fatal Error\r\n" + reason for error, reason in REASONS.items()}
UNPACKING = "An unexpected error occurred while unpacking file(s). Error code: "
ARCHIVE_MESSAGES = {
    "Memory error while decompressing archive", "CRC error: corrupted archive", "Archive format not supported",
    "Unexpected end of file", "Error while unpacking archive", "Unexpected error in archive",
    "Invalid or corrupted archive", "Unknown error",
}


def unsigned(code):
    return code & 0xFFFFFFFF


CASE_ESCAPE = re.compile(r"\\u([0-9A-Fa-f]{4})(?:\*(\d+))?")


def unescape(field):
    """A field of the tables of tests/cases: \\uXXXX and \\uXXXX*N are UTF-16 units (pairs
    join into one character), everything else stands for itself."""
    text = CASE_ESCAPE.sub(lambda m: chr(int(m.group(1), 16)) * int(m.group(2) or 1), field)
    return text.encode("utf-16-le", "surrogatepass").decode("utf-16-le")


def read_case_table(name):
    """The cases of tests/cases/<name> as lists of fields, comment lines left out."""
    with open(os.path.join(qvtest.source_dir(), "tests", "cases", name), encoding="ascii") as f:
        return [line.split("\t") for line in f.read().split("\n") if line and not line.startswith("#")]


# Exit codes a package may end with: success (or an exception in the script), extraction
# failed, cancelled, a page not created, start-up errors 1 to 3.
EXIT_CODES = {0: "0 success", 1: "1 extraction failed", 2: "2 cancelled", 3: "3 page not created",
              unsigned(-1): "-1 start-up: work folder", unsigned(-2): "-2 start-up: runtime",
              unsigned(-3): "-3 start-up: corrupted"}

# Message texts (normalised: paths and names cut off) and the label the summary shows.
MESSAGE_PATTERNS = [
    (re.compile(r"Fatal Error\r\n(.*)\Z", re.S), lambda m: "Fatal Error: " + m.group(1)),
    (re.compile(r"Unable to load module QVCore\Z"), lambda m: m.group(0)),
    (re.compile(re.escape(UNPACKING) + r"(-?\d+)\Z"), lambda m: "unpacking error " + m.group(1)),
    (re.compile(r"The file name is not valid: .*\Z", re.S), lambda m: "The file name is not valid: <name>"),
    (re.compile(r"Cannot open file for writing:.*\Z", re.S), lambda m: "Cannot open file for writing:<path>"),
    (re.compile(r"Cannot write data to file:.*\Z", re.S), lambda m: "Cannot write data to file:<path>"),
    (re.compile(r'The dialog "(\w+)" cannot be shown: .*\Z', re.S), lambda m: "dialog %s cannot be shown" % m.group(1)),
    (re.compile("(%s)\\Z" % "|".join(re.escape(t) for t in sorted(ARCHIVE_MESSAGES))), lambda m: m.group(1)),
]
SCRIPT_EXCEPTION = re.compile(r"Unexpected error in script: code ([0-9a-f]+)\.\nPackage execution aborted\.\Z")


def message_label(text):
    """The summary label of a known message, or None for a text no part of the package shows."""
    for pattern, label in MESSAGE_PATTERNS:
        match = pattern.match(text)
        if match:
            return label(match)
    return None


def window_label(window):
    """What a window that came up was: a message box's label, or its class and caption."""
    if window.cls == "#32770":
        exception = SCRIPT_EXCEPTION.match(window.text)
        if exception:
            return "exception " + exception.group(1)
        return message_label(window.text)
    if window.cls == "QVCoreDialog" and window.caption == "Confirm File Replace":
        return "dlgoverwrite"
    return None


def check_outcome(code, windows):
    """Problems of a silent run's end: an exit code outside the documented set, a message
    that is not one of the package's, an exception in the script, and messages that do not
    go with the exit code. Returns a list of sentences (empty when all is well)."""
    problems = []
    if code not in EXIT_CODES:
        problems.append("exit code %d (0x%08X) is not a documented one" % (code, code))
    labels = []
    for window in windows:
        label = window_label(window)
        if label is None:
            problems.append("unknown window %s %r: %r" % (window.cls, window.caption, window.text))
        elif label.startswith("exception"):
            problems.append("the script raised an exception: %r" % window.text)
        elif window.cls == "#32770" and window.caption != TITLE:
            problems.append("message %r has the caption %r" % (window.text, window.caption))
        labels.append(label)
    texts = [w.text for w in windows]
    if code in (unsigned(-1), unsigned(-3)):
        error = unsigned(-code)
        if texts != [FATAL[error]]:
            problems.append("start-up error %d should show its one fatal message, not %r" % (error, texts))
    elif code == unsigned(-2):
        if texts not in ([FATAL[2]], ["Unable to load module QVCore"]):
            problems.append("start-up error 2 should show one message, not %r" % texts)
    elif code == 1:
        if not texts or not texts[-1].startswith(UNPACKING) or texts[-1] == UNPACKING + "0":
            problems.append("a failed extraction should end with the unpacking error, not %r" % texts)
        elif len(texts) < 2:
            problems.append("a failed extraction should say what failed first: %r" % texts)
    elif code == 0:
        if windows:
            problems.append("a successful run showed %r" % labels)
    elif code == 2:
        if not any(label in ("dlgoverwrite", "dialog dlgoverwrite cannot be shown") for label in labels):
            problems.append("a silent run was cancelled without the overwrite question: %r" % labels)
    return problems


def everything_under(root):
    """Every path under root, folders too, relative with '/' separators."""
    found = []
    for base, folders, names in os.walk(root):
        for name in folders + names:
            found.append(os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/"))
    return sorted(found)


def fresh_scratch(name):
    """A new, empty folder of a suite's runs under SCRATCH, with the folder "cwd" that its
    driver sessions start in."""
    root = os.path.join(SCRATCH, name)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "cwd"))
    return root


class Isolated:
    """A folder of one run: the package file, its destination parent and its temporary
    folder, nothing else. leftovers() says what the run put anywhere but the destination."""

    def __init__(self, folder, package_bytes=None, package_name="package.exe"):
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        self.destination = os.path.join(folder, "dest")
        self.temp = os.path.join(folder, "temp")
        os.makedirs(self.destination)
        os.makedirs(self.temp)
        self.package = os.path.join(folder, package_name)
        if package_bytes is not None:
            with open(self.package, "wb") as f:
                f.write(package_bytes)

    def log(self):
        """Where a run given /log= writes its log: beside the package, the one file
        leftovers() allows there besides the run's own folders."""
        return os.path.join(self.folder, "run.log")

    def args(self, extra=""):
        return ('/s /d "%s" %s' % (qvtest.to_windows_path(self.destination), extra)).rstrip()

    def extracted(self):
        return pkgtools.tree(os.path.join(self.destination, FOLDER))

    def leftovers(self):
        """Sentences about what the run left outside its destination folder."""
        problems = []
        names = set(os.listdir(self.folder))
        expected = {"dest", "temp", "run.log", os.path.basename(self.package)}
        if names - expected:
            problems.append("written beside the package: %s" % sorted(names - expected))
        if os.path.isdir(self.temp) and os.listdir(self.temp):
            problems.append("left in its temporary folder: %s" % everything_under(self.temp))
        if os.path.isdir(self.destination):
            outside = set(os.listdir(self.destination)) - {FOLDER}
            if outside:
                problems.append("written beside the destination folder: %s" % sorted(outside))
        return problems

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


Outcome = collections.namedtuple("Outcome", "code windows failure seconds")


class DriverPool:
    """Driver sessions, one per worker thread, each running package after package (a
    session is replaced when a run ends it). run() gives an Outcome: failure is None, or
    says why the run did not end on its own (a hang, a window that would not close)."""

    def __init__(self, cwd_root):
        self.cwd_root = cwd_root
        self.local = threading.local()
        self.lock = threading.Lock()
        self.sessions = []
        self.count = 0

    def _session(self):
        driver = getattr(self.local, "driver", None)
        if driver is None:
            with self.lock:
                self.count += 1
                cwd = os.path.join(self.cwd_root, "cwd%d" % self.count)
            os.makedirs(cwd, exist_ok=True)
            driver = qvtest.Driver(cwd=cwd)
            driver.cwd = cwd
            self.local.driver = driver
            with self.lock:
                self.sessions.append(driver)
        return driver

    def _drop(self):
        driver = self.local.driver
        self.local.driver = None
        try:
            driver.close_session(timeout=10)
        except Exception:  # noqa: BLE001 - the session is gone either way
            pass

    def run(self, package, args, temp, timeout=60):
        driver = self._session()
        started = time.monotonic()
        seen = []
        try:
            driver.env("TMP", qvtest.to_windows_path(temp))
            driver.env("TEMP", qvtest.to_windows_path(temp))
            driver.start(package, args)
            while True:
                remaining = timeout - (time.monotonic() - started)
                answer = driver.wait(max(remaining, 0.5))
                if answer[0] == "exit":
                    return Outcome(answer[1], seen, None, time.monotonic() - started)
                controls = {c["id"]: c for c in driver.controls()}
                text = controls[0xFFFF]["text"] if 0xFFFF in controls else ""
                seen.append(qvtest.SeenWindow(answer[1], answer[2], text, None))
                ok = controls.get(1)
                if ok and ok["cls"].lower() == "button" and ok["visible"] and ok["enabled"]:
                    driver.click(1)
                else:
                    driver.close()
                driver.gone(30)
        except qvtest.DriverFailure as error:
            self._drop()
            return Outcome(None, seen, "did not end on its own within %d s: %s" % (timeout, error),
                           time.monotonic() - started)

    def cwd_leftovers(self):
        """Sentences about anything written into the sessions' current directories."""
        problems = []
        for driver in self.sessions:
            if os.path.isdir(driver.cwd) and os.listdir(driver.cwd):
                problems.append("written into the current directory: %s" % everything_under(driver.cwd))
        return problems

    def close(self):
        for driver in self.sessions:
            try:
                driver.close_session(timeout=10)
            except Exception:  # noqa: BLE001
                pass


def snapshot(folders):
    """{folder: set of names} of folders that no run may add to."""
    return {folder: set(os.listdir(folder)) if os.path.isdir(folder) else set() for folder in folders}


def stray_names(entry_names):
    """The names a run could leave in a shared folder if an entry escaped: every part of
    the given entry names (also behind a drive's colon), and the destination folder."""
    names = {FOLDER}
    for entry in entry_names:
        for part in re.split(r"[/\\:]", entry):
            if part:
                names.add(part)
    return names


def grown(before, names):
    """Sentences about names that appeared in the snapshot's folders: work folders and
    the given names only, since other tests running at the same time use these folders."""
    problems = []
    for folder, known in before.items():
        now = set(os.listdir(folder)) if os.path.isdir(folder) else set()
        new = sorted(n for n in now - known if n in names or qvtest.WORK_FOLDER_RE.match(n))
        if new:
            problems.append("new in %s: %s" % (folder, new))
    return problems


def watched_folders():
    """The shared folders a package could stray into: the drive root, the prefix's
    temporary folder, the documents folder (the default destination)."""
    return [qvtest.from_windows_path("C:\\"), qvtest.prefix_temp_dir(), qvtest.documents_dir()]
