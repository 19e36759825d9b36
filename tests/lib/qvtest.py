"""qvtest: the harness of the package and GUI tests, which run Windows programs under Wine.

Standard library only. A test file is a unittest module run as ``python3 file.py``;
it puts this folder on sys.path and imports qvtest.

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
    own for this process when DISPLAY is unset (stopped at exit).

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

import atexit
import collections
import fcntl
import os
import re
import selectors
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

WORK_FOLDER_RE = re.compile(r'^qv[0-9A-F]{8}$')
WINE_FONTS = '/usr/share/wine/fonts'
# Extra seconds a driver command may take beyond its own timeout (Wine's start-up,
# a busy machine) before the harness gives up on the driver.
DRIVER_MARGIN = 60

Result = collections.namedtuple('Result', 'kind fields')
SeenWindow = collections.namedtuple('SeenWindow', 'cls caption text screenshot')
PackageRun = collections.namedtuple('PackageRun', 'exit_code windows')

# Result kinds: how many fixed fields follow the kind, and whether free text ends the line.
RESULT_LAYOUT = {
    'started': (1, False), 'env': (0, True), 'window': (1, True),
    'exit': (1, False), 'gone': (0, False), 'windows': (1, False), 'top': (5, True),
    'seen': (5, True), 'caption': (0, True), 'text': (1, True), 'controls': (1, False),
    'control': (6, True), 'state': (7, False), 'clicked': (1, False), 'checked': (2, False),
    'settext': (1, False), 'key': (1, False), 'closed': (0, False), 'shot': (0, True),
    'failshot': (0, True), 'slept': (1, False), 'killed': (1, False), 'path': (1, True),
    'position': (2, False), 'FAIL': (1, True),
}


class DriverFailure(AssertionError):
    """A driver command failed (its FAIL line), or the driver did not answer in time."""

    def __init__(self, message, results=()):
        super().__init__(message)
        self.results = list(results)


# ---------------------------------------------------------------- paths

def source_dir():
    return os.environ.get('QV_SOURCE') or os.path.abspath(
        os.path.join(os.path.dirname(__file__), '..', '..'))


def build_dir():
    return os.path.abspath(os.environ.get('QV_BUILD') or os.path.join(source_dir(), 'build'))


def driver_exe():
    return os.path.join(build_dir(), 'bin', 'tests', 'qvdrive.exe')


def subject_exe():
    return os.path.join(build_dir(), 'bin', 'tests', 'qvdrive_subject.exe')


def screenshot_path(name):
    return os.path.join(build_dir(), 'screenshots', name + '.png')


def _prefix():
    return os.environ.get('WINEPREFIX') or os.path.join(build_dir(), 'wineprefix')


def _drive_roots():
    """{'c': '/.../drive_c', 'z': '/'} from the prefix's dosdevices links."""
    roots = {}
    devices = os.path.join(_prefix(), 'dosdevices')
    if os.path.isdir(devices):
        for entry in os.listdir(devices):
            if len(entry) == 2 and entry[1] == ':':
                roots[entry[0].lower()] = os.path.realpath(os.path.join(devices, entry))
    roots.setdefault('z', '/')
    return roots


def to_windows_path(path):
    """The Windows path Wine gives a Linux path: through the drive whose folder holds it
    most closely (C: for the prefix's drive_c, else Z:, which is /)."""
    real = os.path.realpath(path)
    best = None
    for letter, root in _drive_roots().items():
        if real == root or real.startswith(root.rstrip('/') + '/'):
            if best is None or len(root) > len(best[1]):
                best = (letter, root)
    letter, root = best
    rest = real[len(root):].lstrip('/')
    return letter.upper() + ':\\' + rest.replace('/', '\\')


def from_windows_path(path):
    """The Linux path of a drive-letter Windows path (no symlinks resolved past the drive)."""
    if len(path) < 2 or path[1] != ':':
        raise ValueError('not a drive-letter path: %r' % path)
    roots = _drive_roots()
    letter = path[0].lower()
    if letter not in roots:
        raise ValueError('drive %s: is not mapped in %s' % (letter.upper(), _prefix()))
    rest = path[2:].replace('\\', '/').strip('/')
    return os.path.join(roots[letter], rest) if rest else roots[letter]


_folders = {}


def _prefix_folder(name):
    if name not in _folders:
        code, lines = run_driver(['path temp', 'path documents'], timeout=120)
        results = parse_results(lines)
        if code != 0:
            raise DriverFailure('cannot ask Wine for its folders: %s' % lines, results)
        for kind, fields in results:
            if kind == 'path':
                _folders[fields[0]] = fields[1]
    return _folders[name]


def prefix_temp_dir():
    """Linux path of %TEMP% in the prefix, as GetTempPathW gives it to a program."""
    return from_windows_path(_prefix_folder('temp')).rstrip('/')


def documents_dir():
    """Linux path of the Documents folder (CSIDL_PERSONAL); in a Wine prefix this is often
    a symlink to $HOME, so the real folder is returned."""
    return os.path.realpath(from_windows_path(_prefix_folder('documents')))


def work_folders(folder=None):
    folder = folder or prefix_temp_dir()
    if not os.path.isdir(folder):
        return []
    return sorted(name for name in os.listdir(folder)
                  if WORK_FOLDER_RE.match(name) and os.path.isdir(os.path.join(folder, name)))


# ---------------------------------------------------------------- Wine environment

_wine_ready = False
_xvfb = None


def _start_display():
    """An Xvfb of this process's own when no display is set; -displayfd lets the server
    pick a free display number itself, so two test processes cannot race for one."""
    global _xvfb
    if os.environ.get('DISPLAY'):
        return
    read_end, write_end = os.pipe()
    try:
        _xvfb = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
    except OSError as error:
        raise RuntimeError('no display: DISPLAY is unset and Xvfb cannot start (%s)' % error)
    os.close(write_end)
    number = b''
    selector = selectors.DefaultSelector()
    selector.register(read_end, selectors.EVENT_READ)
    deadline = time.monotonic() + 30
    while not number.endswith(b'\n') and time.monotonic() < deadline:
        if selector.select(timeout=max(0.0, deadline - time.monotonic())):
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    selector.close()
    os.close(read_end)
    if not number.strip().isdigit():
        _xvfb.kill()
        _xvfb = None
        raise RuntimeError('no display: DISPLAY is unset and Xvfb did not start')
    os.environ['DISPLAY'] = ':' + number.strip().decode()
    atexit.register(_stop_display)


def _stop_display():
    global _xvfb
    if _xvfb is None:
        return
    # Wine's desktop process holds a connection to this display until its wineserver
    # ends; let it end first so that it does not die on a vanished display.
    try:
        subprocess.run(['wineserver', '-w'], timeout=30, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired):
        pass
    _xvfb.terminate()
    try:
        _xvfb.wait(timeout=10)
    except subprocess.TimeoutExpired:
        _xvfb.kill()
    _xvfb = None


def _frames_drawn_by_wine(prefix):
    try:
        with open(os.path.join(prefix, 'user.reg'), encoding='utf-8', errors='replace') as f:
            text = f.read()
    except OSError:
        return False
    return re.search(r'\[Software\\\\Wine\\\\X11 Driver\][^\[]*"Decorated"="N"', text) is not None


def _prepare_prefix():
    prefix = _prefix()
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    # One test process at a time creates or adjusts a prefix that several may share.
    with open(prefix.rstrip('/') + '.lock', 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.isfile(os.path.join(prefix, 'system.reg')):
            os.makedirs(prefix, exist_ok=True)
            subprocess.run(['wineboot', '-i'], timeout=600, **quiet)
            subprocess.run(['wineserver', '-w'], timeout=600, **quiet)
        fonts = os.path.join(prefix, 'drive_c', 'windows', 'Fonts')
        if os.path.isdir(WINE_FONTS) and os.path.isdir(fonts):
            for name in os.listdir(WINE_FONTS):
                if not os.path.exists(os.path.join(fonts, name)):
                    shutil.copyfile(os.path.join(WINE_FONTS, name), os.path.join(fonts, name))
        if not _frames_drawn_by_wine(prefix):
            subprocess.run(['wine', 'reg', 'add', r'HKCU\Software\Wine\X11 Driver', '/v', 'Decorated',
                            '/t', 'REG_SZ', '/d', 'N', '/f'], timeout=300, **quiet)
        # A crashing program must end rather than wait behind Wine's crash dialog.
        marker = os.path.join(prefix, '.qv-no-crash-dialog')
        if not os.path.exists(marker):
            done = subprocess.run(['wine', 'reg', 'add', r'HKCU\Software\Wine\WineDbg', '/v', 'ShowCrashDialog',
                                   '/t', 'REG_DWORD', '/d', '0', '/f'], timeout=300, **quiet)
            if done.returncode == 0:
                open(marker, 'w').close()


def ensure_wine():
    """Sets Wine's variables for this process and its children, starts a display if
    needed and prepares the prefix. Cheap after the first call."""
    global _wine_ready
    if _wine_ready:
        return
    os.environ['QV_BUILD'] = build_dir()
    os.environ.setdefault('WINEPREFIX', os.path.join(build_dir(), 'wineprefix'))
    os.environ['WINEARCH'] = 'win32'
    os.environ.setdefault('WINEDEBUG', '-all')
    os.environ.setdefault('WINEDLLOVERRIDES', 'mscoree,mshtml=')
    _start_display()
    _prepare_prefix()
    _wine_ready = True


# ---------------------------------------------------------------- results

def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text):
            n = text[i + 1]
            if n == 'x' and re.fullmatch(r'[0-9A-Fa-f]{2}', text[i + 2:i + 4]):
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append({'r': '\r', 'n': '\n', 't': '\t', '\\': '\\'}.get(n, '\\' + n))
            i += 2
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def parse_result(line):
    kind = line.split(' ', 1)[0]
    fixed, has_text = RESULT_LAYOUT.get(kind, (None, False))
    if fixed is None:
        return Result(kind, [unescape(part) for part in line.split(' ')[1:]])
    parts = line.split(' ', fixed + 1 if has_text else fixed)
    fields = [unescape(part) for part in parts[1:fixed + 1]]
    if has_text:
        fields.append(unescape(parts[fixed + 1]) if len(parts) > fixed + 1 else '')
    return Result(kind, fields)


def parse_results(lines):
    """[Result(kind, fields)] for the driver's result lines; all fields are unescaped
    strings, free text last: ('text', ['65535', 'Fatal Error\\r\\n...'])."""
    return [parse_result(line) for line in lines if line]


def _failure_message(results):
    fail = next((r for r in results if r.kind == 'FAIL'), None)
    message = 'qvdrive: line %s: %s' % (fail.fields[0], fail.fields[1]) if fail else 'qvdrive failed'
    for r in results:
        if r.kind == 'seen':
            message += '\n  window still shown: %s "%s"' % (r.fields[0], r.fields[-1])
        elif r.kind == 'failshot':
            message += '\n  screenshot: %s' % _shot_png(r.fields[0])
    return message


# ---------------------------------------------------------------- images

def _read_bmp(path):
    """(width, height, rows of RGB bytes, top row first) of a 24-bit uncompressed BMP."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:2] != b'BM':
        raise ValueError('%s is not a BMP file' % path)
    offset = struct.unpack_from('<I', data, 10)[0]
    width, height, planes, bits, compression = struct.unpack_from('<iiHHI', data, 18)
    if bits != 24 or compression != 0:
        raise ValueError('%s: only 24-bit uncompressed BMP files are read' % path)
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        start = offset + y * stride
        bgr = data[start:start + width * 3]
        rgb = bytearray(len(bgr))
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        rows.append(bytes(rgb))
    if height > 0:
        rows.reverse()
    return width, abs(height), rows


def _png_chunk(kind, payload):
    body = kind + payload
    return struct.pack('>I', len(payload)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)


def bmp_to_png(bmp_path, png_path):
    width, height, rows = _read_bmp(bmp_path)
    raw = b''.join(b'\x00' + row for row in rows)
    png = (b'\x89PNG\r\n\x1a\n'
           + _png_chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
           + _png_chunk(b'IDAT', zlib.compress(raw, 9))
           + _png_chunk(b'IEND', b''))
    os.makedirs(os.path.dirname(png_path) or '.', exist_ok=True)
    with open(png_path, 'wb') as f:
        f.write(png)


def read_png(path):
    """(width, height, rows of RGB bytes, top row first) of an 8-bit RGB or RGBA PNG
    without interlacing (what bmp_to_png writes); RGBA loses its alpha."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('%s is not a PNG file' % path)
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack_from('>I4s', data, pos)
        payload = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', payload)
        elif kind == b'IDAT':
            idat += payload
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError('%s: only 8-bit RGB(A) PNG files without interlacing are read' % path)
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            corner = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
        previous = line
        if bpp == 4:
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[0::4], line[1::4], line[2::4]
            rows.append(bytes(rgb))
        else:
            rows.append(bytes(line))
    return width, height, rows


def png_colour_count(path, limit=2):
    """Distinct colours in an 8-bit RGB or RGBA PNG, counting stops at limit."""
    _, _, rows = read_png(path)
    colours = set()
    for row in rows:
        for x in range(0, len(row), 3):
            colours.add(row[x:x + 3])
            if len(colours) >= limit:
                return len(colours)
    return len(colours)


def shot_command(name):
    """The driver line that saves screenshot <name>; the BMP becomes screenshot_path(name)."""
    bmp = screenshot_path(name)[:-4] + '.bmp'
    os.makedirs(os.path.dirname(bmp), exist_ok=True)
    return 'shot ' + to_windows_path(bmp)


def _shot_png(windows_path):
    """Turns a BMP the driver saved into the PNG beside it; returns the PNG's path."""
    bmp = from_windows_path(windows_path)
    if not bmp.lower().endswith('.bmp'):
        return bmp
    png = bmp[:-4] + '.png'
    if os.path.isfile(bmp):
        bmp_to_png(bmp, png)
        os.remove(bmp)
    return png


def _convert_shots(results):
    for kind, fields in results:
        if kind in ('shot', 'failshot'):
            _shot_png(fields[-1])


def _fail_shot_argument(fail_shot):
    if not fail_shot:
        return []
    bmp = screenshot_path(fail_shot)[:-4] + '.bmp'
    os.makedirs(os.path.dirname(bmp), exist_ok=True)
    return [to_windows_path(bmp)]


def _kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


# ---------------------------------------------------------------- running the driver

def run_driver(script_lines, timeout=120, cwd=None, fail_shot=None):
    """Runs a whole script; returns (exit code, result lines). The driver and the
    programs it starts share one process group, which is killed when the run takes
    longer than timeout seconds (DriverFailure). Screenshots named in shot and failshot
    results are converted to PNG; fail_shot names the screenshot taken on a failure."""
    ensure_wine()
    with tempfile.NamedTemporaryFile('w', suffix='.qvd', encoding='utf-8', delete=False) as script:
        script.write('\n'.join(script_lines) + '\n')
    try:
        command = ['wine', driver_exe(), to_windows_path(script.name)] + _fail_shot_argument(fail_shot)
        process = subprocess.Popen(command, stdout=subprocess.PIPE, cwd=cwd, start_new_session=True)
        try:
            output, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            _kill_group(process)
            output, _ = process.communicate()
            lines = output.decode('utf-8', 'replace').splitlines()
            raise DriverFailure('qvdrive did not finish within %s s (killed); results so far:\n  %s'
                                % (timeout, '\n  '.join(lines)), parse_results(lines))
    finally:
        os.remove(script.name)
    lines = output.decode('utf-8', 'replace').splitlines()
    _convert_shots(parse_results(lines))
    return process.returncode, lines


class Driver:
    """An interactive driver session: each method sends one command and returns its
    parsed result; a failed command raises DriverFailure (the driver has then ended the
    program and itself). Use as a context manager: leaving it ends a program that still runs."""

    def __init__(self, cwd=None, fail_shot=None):
        ensure_wine()
        command = ['wine', driver_exe(), '-'] + _fail_shot_argument(fail_shot)
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        cwd=cwd, start_new_session=True)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.pending = b''
        self.log = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close_session()
        return False

    def close_session(self, timeout=30):
        """Ends the session: at the end of its input the driver ends a program that still runs."""
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            _kill_group(self.process)
            self.process.wait()
        self.selector.close()
        self.process.stdout.close()

    def _read_line(self, deadline):
        while b'\n' not in self.pending:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                _kill_group(self.process)
                raise DriverFailure('qvdrive did not answer in time (killed); results so far:\n  '
                                    + '\n  '.join(self.log))
            if self.selector.select(timeout=remaining):
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    if self.pending:
                        break
                    return None
                self.pending += chunk
        line, _, self.pending = self.pending.partition(b'\n')
        text = line.decode('utf-8', 'replace').rstrip('\r')
        self.log.append(text)
        return text

    def command(self, line, timeout=0):
        """Sends one line; returns its Results (several for controls and windows)."""
        if '\n' in line or '\r' in line:
            raise ValueError('a driver command is one line: %r' % line)
        deadline = time.monotonic() + timeout + DRIVER_MARGIN
        try:
            self.process.stdin.write(line.encode('utf-8') + b'\n')
            self.process.stdin.flush()
        except OSError:
            raise DriverFailure('qvdrive has ended; results so far:\n  ' + '\n  '.join(self.log))
        first = self._read_line(deadline)
        if first is None:
            raise DriverFailure('qvdrive ended without answering %r' % line)
        results = [parse_result(first)]
        if results[0].kind == 'FAIL':
            while True:
                more = self._read_line(time.monotonic() + DRIVER_MARGIN)
                if more is None:
                    break
                results.append(parse_result(more))
            self.process.wait()
            _convert_shots(results)
            raise DriverFailure(_failure_message(results), results)
        if results[0].kind in ('controls', 'windows'):
            for _ in range(int(results[0].fields[0])):
                more = self._read_line(deadline)
                if more is None:
                    raise DriverFailure('qvdrive ended in the middle of %r' % line, results)
                results.append(parse_result(more))
        return results

    def _one(self, line, timeout=0):
        return self.command(line, timeout)[0]

    # One method per command, returning what the result says.
    def start(self, exe, args='', temp_dir=None):
        """Starts a program (a Linux path); temp_dir (Linux) becomes its TMP and TEMP."""
        if temp_dir:
            os.makedirs(temp_dir, exist_ok=True)
            self._one('env TMP=' + to_windows_path(temp_dir))
            self._one('env TEMP=' + to_windows_path(temp_dir))
        path = to_windows_path(exe)
        quoted = '"%s"' % path if ' ' in path else path
        return int(self._one(('start %s %s' % (quoted, args)).rstrip()).fields[0])

    def env(self, name, value=None):
        self._one('env %s=%s' % (name, value) if value is not None else 'env ' + name)

    def window(self, timeout, caption=None):
        """Waits for the program's next window; returns (class, caption)."""
        result = self._one('window %s%s' % (_seconds(timeout), ' ' + caption if caption else ''),
                           timeout)
        return result.fields[0], result.fields[1]

    def page(self, timeout, control_id, caption=None):
        """Waits for a window that holds a visible control control_id; returns (class, caption)."""
        result = self._one('page %s %d%s' % (_seconds(timeout), control_id, ' ' + caption if caption else ''),
                           timeout)
        return result.fields[0], result.fields[1]

    def wait(self, timeout):
        """('exit', code) when the program ended first, else ('window', class, caption)."""
        result = self._one('wait %s' % _seconds(timeout), timeout)
        if result.kind == 'exit':
            return ('exit', int(result.fields[0]))
        return ('window', result.fields[0], result.fields[1])

    def gone(self, timeout):
        self._one('gone %s' % _seconds(timeout), timeout)

    def windows(self):
        return [dict(cls=r.fields[0], caption=r.fields[5],
                     **{k: int(v) for k, v in (f.split('=') for f in r.fields[1:5])})
                for r in self.command('windows')[1:]]

    def wait_for_text(self, control_id, expected, timeout=10):
        """Polls a control's text until it equals expected: a click is posted, so its
        effect shows a moment later. Returns the last text read."""
        deadline = time.monotonic() + timeout
        text = self.text(control_id)
        while text != expected and time.monotonic() < deadline:
            time.sleep(0.05)
            text = self.text(control_id)
        return text

    def caption(self):
        return self._one('caption').fields[0]

    def text(self, control_id):
        return self._one('text %d' % control_id).fields[1]

    def controls(self):
        controls = []
        for r in self.command('controls')[1:]:
            checked = r.fields[4]
            controls.append(dict(id=int(r.fields[0]), cls=r.fields[1], visible=int(r.fields[2]),
                                 enabled=int(r.fields[3]), checked=int(checked),
                                 rect=tuple(int(v) for v in r.fields[5].split(',')),
                                 text=r.fields[6]))
        return controls

    def state(self, control_id):
        """{'visible': 0|1, 'enabled': 0|1, 'checked': 0|1|2, 'focused': 0|1, 'selstart': n, 'selend': n}"""
        fields = self._one('state %d' % control_id).fields[1:]
        return {k: int(v) for k, v in (f.split('=') for f in fields)}

    def click(self, control_id):
        self._one('click %d' % control_id)

    def position(self, control_id):
        """A progress bar's position."""
        return int(self._one('position %d' % control_id).fields[1])

    def check(self, control_id, checked=True):
        self._one('check %d %d' % (control_id, 1 if checked else 0))

    def settext(self, control_id, text):
        self._one('settext %d %s' % (control_id, text))

    def key(self, vk):
        self._one('key %d' % vk)

    def close(self):
        self._one('close')

    def shot(self, name):
        """Saves screenshot <name> of the current window; returns the PNG's path."""
        result = self._one(shot_command(name))
        return _shot_png(result.fields[0])

    def sleep(self, ms):
        self._one('sleep %d' % ms, ms / 1000.0)

    def exit(self, timeout):
        return int(self._one('exit %s' % _seconds(timeout), timeout).fields[0])

    def kill(self):
        self._one('kill')

    def path(self, name):
        return self._one('path ' + name).fields[1]


def _seconds(value):
    return ('%.3f' % value).rstrip('0').rstrip('.')


def run_package(exe, args='', timeout=120, temp_dir=None, cwd=None, shot_name=None):
    """Runs a program that should need nobody (a silent run) to its end. A window that
    comes up all the same is recorded, shot (as <shot_name>-<n> when a name is given)
    and dismissed with its button 1 (OK), or its close box when it has none. Returns
    PackageRun(exit_code, windows). Raises DriverFailure when the program still runs
    after timeout seconds (it is then ended)."""
    seen = []
    deadline = time.monotonic() + timeout
    with Driver(cwd=cwd, fail_shot=(shot_name + '-failed') if shot_name else None) as driver:
        driver.start(exe, args, temp_dir=temp_dir)
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                driver.kill()
                raise DriverFailure('%s still ran after %s s; windows seen: %s' % (exe, timeout, seen))
            answer = driver.wait(min(remaining, 3600))
            if answer[0] == 'exit':
                return PackageRun(answer[1], seen)
            controls = {c['id']: c for c in driver.controls()}
            text = controls[0xFFFF]['text'] if 0xFFFF in controls else ''
            png = driver.shot('%s-%d' % (shot_name, len(seen) + 1)) if shot_name else None
            seen.append(SeenWindow(answer[1], answer[2], text, png))
            sys.stderr.write('qvtest: %s showed %s "%s": %r\n' % (os.path.basename(exe), answer[1],
                                                                 answer[2], text))
            ok = controls.get(1)
            if ok and ok['cls'].lower() == 'button' and ok['visible'] and ok['enabled']:
                driver.click(1)
            else:
                driver.close()
            driver.gone(30)


def run_silent(exe, args='', timeout=120, temp_dir=None, cwd=None, shot_name=None):
    """run_package's exit code alone."""
    return run_package(exe, args, timeout, temp_dir, cwd, shot_name).exit_code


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
