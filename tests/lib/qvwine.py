"""qvwine: the build's folders, the Wine prefix and its paths.

ensure_wine() sets Wine's variables as tools/wine-env.sh sets them, starts a display
(qvdisplay) when needed and prepares the prefix once: created with wineboot -i, window
frames drawn by Wine itself (X11 Driver "Decorated"="N": without a window manager the
captions would be missing from screenshots), Wine's fonts copied into its Fonts folder
(Marlett draws the caption buttons), Wine's crash dialog switched off.
to_windows_path / from_windows_path map paths through the prefix's drive letters;
prefix_temp_dir, documents_dir and work_folders ask the driver for the prefix's folders.
"""

import fcntl
import os
import re
import shutil
import subprocess

import qvdisplay

WORK_FOLDER_RE = re.compile(r'^qv[0-9A-F]{8}$')
WINE_FONTS = '/usr/share/wine/fonts'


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
        from qvdriver import DriverFailure, parse_results, run_driver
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


_wine_ready = False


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
    qvdisplay.start_display()
    _prepare_prefix()
    _wine_ready = True
