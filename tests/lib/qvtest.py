"""qvtest: the harness of the package and GUI tests, which run Windows programs under Wine.

Standard library only. A test file is a unittest module run as ``python3 file.py``;
it puts this folder on sys.path and imports qvtest.

The harness by concern, each a module of this folder: qvwine (the build's folders, the
Wine prefix, path mapping), qvdisplay (a display and Wine desktop of a test's own),
qvimages (BMP and PNG screenshots), qvdriver (the driver: scripts, sessions, silent
runs); qvtest re-exports them and adds the unittest base QvTestCase.

Environment
    QV_BUILD    the build folder (default: <repository>/build); binaries in $QV_BUILD/bin,
                the driver in $QV_BUILD/bin/tests, screenshots in $QV_BUILD/screenshots
    QV_SOURCE   the repository (default: two folders above this file)
    Wine runs with WINEPREFIX=$QV_BUILD/wineprefix, WINEARCH=win32, WINEDEBUG=-all and
    WINEDLLOVERRIDES="mscoree,mshtml=", as tools/wine-env.sh sets them. ensure_wine(),
    called by everything that runs Wine, creates the prefix once (wineboot -i), lets Wine
    draw window frames itself (X11 Driver "Decorated"="N": without a window manager the
    captions would be missing from screenshots), copies Wine's own fonts into the
    prefix's Fonts folder (Marlett draws the caption buttons), and starts an Xvfb of its
    own for this process when DISPLAY is unset or QV_OWN_DISPLAY=1 (stopped at exit).
    QV_TIMEOUT_SCALE  every driver timeout times this (default: from the cores and the
                load average, see qvdriver.TIMEOUT_SCALE; scaled(seconds) for a test's own)
    QV_OWN_DISPLAY  set by tools/run-tests.sh: every test process has its own Xvfb and
                its own Wine desktop (QV_DESKTOP, created by qvdrive.exe and the unit
                test programs), so that tests run side by side.

The driver, qvdrive.exe
    Reads commands, one per line, from a script file (run_driver) or from stdin (Driver,
    an interactive session); prints one result line per command; at the first failure
    prints "FAIL <line> <reason>", then "seen" lines for the program's windows and
    "failshot <file>", ends the program and exits 1. Arguments are taken as written
    (paths keep their backslashes); free text in results is escaped (\\\\, \\r, \\n, \\t,
    \\xHH), which parse_results undoes. Timeouts are seconds ("10", "0.5").

    start <program> [tail]     -> started <pid>           (quote a program path with blanks)
    env NAME=VALUE | env NAME  -> env <arg>               (for programs started later)
    window <s> [caption]       -> window <class> <caption>
                                  (visible, enabled top-level window of the program; the
                                  foreground one first, then an owned one, then the topmost)
    page <s> <id> [caption]    -> window <class> <caption>  (as window, holding a visible control <id>)
    wait <s>                   -> window <class> <caption> | exit <code>
    gone <s>                   -> gone                    (the current window is destroyed)
    windows                    -> windows <n>, then n x top <class> enabled= owned= foreground= current= <caption>
    caption                    -> caption <text>
    text <id>                  -> text <id> <text>        (a message box's text: id 65535)
    controls                   -> controls <n>, then n x control <id> <class> <visible> <enabled> <checked> <l,t,r,b> <text>
    state <id>                 -> state <id> visible=0|1 enabled=0|1 checked=0|1|2 focused=0|1
    position <id>              -> position <id> <n>       (a progress bar's position)
    click <id>                 -> clicked <id>            (BM_CLICK, posted; visible enabled buttons only)
    check <id> <0|1>           -> checked <id> <0|1>      (clicks when the state differs)
    settext <id> [text]        -> settext <id>            (one blank after the id; the rest is the text)
    key <vk>                   -> key <vk>                (to the focused control; 13 Enter, 27 Escape)
    close                      -> closed                  (WM_SYSCOMMAND SC_CLOSE: the close box)
    shot <file.bmp>            -> shot <file>             (the window as the screen shows it)
    sleep <ms>                 -> slept <ms>
    exit <s>                   -> exit <code>             (unsigned: -1 is 4294967295)
    kill                       -> killed <pid>
    path temp|documents        -> path <name> <folder>    (GetTempPathW, CSIDL_PERSONAL)

API
    build_dir(), source_dir(), driver_exe(), subject_exe()        paths (str)
    ensure_wine()                                                 Wine environment, prefix, display
    to_windows_path(path) / from_windows_path(path)               Z:\\... or C:\\... <-> Linux path
    prefix_temp_dir()       Linux path of the prefix's %TEMP% (as GetTempPathW answers)
    documents_dir()         Linux path (symlinks resolved) of the Documents folder (CSIDL_PERSONAL)
    work_folders(folder=None)   sorted names matching ^qv[0-9A-F]{8}$ in folder (default: prefix temp)
    screenshot_path(name)   $QV_BUILD/screenshots/<name>.png
    shot_command(name)      the script line that saves screenshot <name> (run_driver converts it to PNG)
    parse_results(lines)    [Result(kind, fields)], fields unescaped (str); FAIL -> ('FAIL', [line, reason])
    run_driver(script_lines, timeout=120, cwd=None, fail_shot=None) -> (exit code, result lines)
    Driver(cwd=None, fail_shot=None)    an interactive session, a context manager; one method
                            per command returns the parsed result and raises DriverFailure;
                            start(exe, args, temp_dir) gives the program a private TMP/TEMP;
                            wait_for_text(id, text, timeout) polls for a posted click's effect
    run_package(exe, args='', timeout=120, temp_dir=None, cwd=None, shot_name=None)
                         -> PackageRun(exit_code, windows): windows that came up were recorded
                            (SeenWindow: class, caption, text, screenshot), shot and dismissed
    run_silent(...)         the same, returning the exit code only
    bmp_to_png(bmp, png), read_png(png) -> (width, height, RGB rows),
    png_colour_count(png, limit)          screenshot files
    QvTestCase              unittest base: assertNoWorkFolderLeft, assertScreenshotNotBlank,
                            driver(), private_temp_dir()
"""

import os
import shutil
import unittest

# The harness by concern; everything is also reachable as qvtest.<name>.
from qvdisplay import start_display, stop_display  # noqa: F401
from qvdriver import (DRIVER_MARGIN, TIMEOUT_SCALE, Driver, DriverFailure, PackageRun, Result, RESULT_LAYOUT,  # noqa: F401
                      SeenWindow, parse_result, parse_results, run_driver, run_package, run_silent,
                      scaled, shot_command, unescape)
from qvimages import bmp_to_png, png_colour_count, read_png  # noqa: F401
from qvwine import (WORK_FOLDER_RE, build_dir, documents_dir, driver_exe, ensure_wine,  # noqa: F401
                    from_windows_path, prefix_temp_dir, screenshot_path, source_dir, subject_exe,
                    to_windows_path, work_folders)


# ---------------------------------------------------------------- test base

class QvTestCase(unittest.TestCase):
    """Base of the Wine tests: the prefix, display and work-folder bookkeeping."""

    def setUp(self):
        ensure_wine()
        self._work_folders_before = set(work_folders())

    def short_name(self):
        return self.id().split('.')[-1]

    def driver(self, cwd=None):
        """A driver session whose failure screenshot is named after the test."""
        return Driver(cwd=cwd, fail_shot='failed-' + self.short_name())

    def private_temp_dir(self):
        """A fresh folder for TMP and TEMP of one run (Linux path), removed after the test."""
        folder = os.path.join(build_dir(), 'tmp', self.short_name() + '-' + str(os.getpid()))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def assertNoWorkFolderLeft(self, folder=None):
        """No qvXXXXXXXX folder in folder; in the prefix's %TEMP% (the default) none
        beyond those that were there when the test began."""
        left = set(work_folders(folder))
        if folder is None:
            left -= self._work_folders_before
        self.assertEqual(sorted(left), [], 'work folders left behind in %s'
                         % (folder or prefix_temp_dir()))

    def small_drive(self, megabytes):
        """A folder (Linux path) on a tmpfs of its own of the given size, unmounted after
        the test; the test is skipped where tmpfs cannot be mounted (not root)."""
        folder = os.path.join(build_dir(), 'tmp', 'small-%dm-%s-%d' % (megabytes, self.short_name(), os.getpid()))
        os.makedirs(folder, exist_ok=True)
        done = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=%dm' % megabytes, 'tmpfs', folder],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise unittest.SkipTest('no small drive: mount -t tmpfs failed: %s' % done.stderr.strip())
        self.addCleanup(os.rmdir, folder)
        self.addCleanup(subprocess.run, ['umount', folder], capture_output=True)
        return folder

    def assertScreenshotNotBlank(self, png):
        self.assertTrue(os.path.isfile(png), 'no screenshot at %s' % png)
        self.assertGreater(png_colour_count(png), 1, 'screenshot %s is one colour' % png)


def main():
    unittest.main(verbosity=2)
