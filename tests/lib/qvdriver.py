"""qvdriver: the test driver qvdrive.exe (the command list is in qvtest's notes): scripts
(run_driver), interactive sessions (Driver), silent runs that dismiss any window
(run_package), the result lines and the screenshots they name."""

import collections
import os
import re
import selectors
import signal
import subprocess
import sys
import tempfile
import time

from qvimages import bmp_to_png
from qvwine import ensure_wine, from_windows_path, screenshot_path, driver_exe, to_windows_path

# Extra seconds a driver command may take beyond its own timeout (Wine's start-up,
# a busy machine) before the harness gives up on the driver.
DRIVER_MARGIN = 60


def _timeout_scale():
    """How much longer than on a quiet machine of 8 cores or more every timeout is:
    QV_TIMEOUT_SCALE when set, else from the cores this process may use and the load
    average when the test starts (2 cores: 4 times; load 50 on 15 cores: 3.3 times), at
    most 8. Timeouts bound a wait for something the driver sees; they never make a test
    wait longer when the program answers sooner."""
    given = os.environ.get('QV_TIMEOUT_SCALE')
    if given:
        return max(1.0, float(given))
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    try:
        load = os.getloadavg()[0]
    except OSError:
        load = 0.0
    return min(8.0, max(1.0, 8.0 / cores, load / cores))


TIMEOUT_SCALE = _timeout_scale()


def scaled(seconds):
    """A timeout in seconds for this machine (TIMEOUT_SCALE times seconds)."""
    return seconds * TIMEOUT_SCALE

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
            output, _ = process.communicate(timeout=scaled(timeout))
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
            self.process.wait(timeout=scaled(timeout))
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
        deadline = time.monotonic() + scaled(timeout + DRIVER_MARGIN)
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
                more = self._read_line(time.monotonic() + scaled(DRIVER_MARGIN))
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
        deadline = time.monotonic() + scaled(timeout)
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
    """A driver command's timeout, scaled for this machine, as the driver reads it (at
    most an hour, the driver's limit)."""
    value = min(scaled(value), 3600.0)
    return ('%.3f' % value).rstrip('0').rstrip('.')


def run_package(exe, args='', timeout=120, temp_dir=None, cwd=None, shot_name=None):
    """Runs a program that should need nobody (a silent run) to its end. A window that
    comes up all the same is recorded, shot (as <shot_name>-<n> when a name is given)
    and dismissed with its button 1 (OK), or its close box when it has none. Returns
    PackageRun(exit_code, windows). Raises DriverFailure when the program still runs
    after timeout seconds (it is then ended)."""
    seen = []
    deadline = time.monotonic() + scaled(timeout)
    with Driver(cwd=cwd, fail_shot=(shot_name + '-failed') if shot_name else None) as driver:
        driver.start(exe, args, temp_dir=temp_dir)
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                driver.kill()
                raise DriverFailure('%s still ran after %s s; windows seen: %s' % (exe, timeout, seen))
            answer = driver.wait(min(remaining, 3600.0) / TIMEOUT_SCALE)  # scaled again by wait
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
