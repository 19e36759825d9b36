"""qvdisplay: a display of a test process's own (Xvfb) and the name of its Wine desktop.

start_display() starts an Xvfb when DISPLAY is unset, or always with QV_OWN_DISPLAY=1 (the
test runner sets it), sets DISPLAY and QV_DESKTOP (the Wine desktop the driver creates
and starts its programs on: tests side by side under one Wine server then share neither
a foreground window nor a screen); stop_display() ends it at exit.
"""

import atexit
import os
import selectors
import subprocess
import time

_xvfb = None


def _end_with_parent():
    """In the Xvfb child before it runs: ends it when the test process ends, also when
    ctest kills a test past its timeout (which leaves no time for atexit)."""
    try:
        import ctypes
        import signal
        ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGTERM))  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def start_display():
    """An Xvfb of this process's own when no display is set or QV_OWN_DISPLAY is; -displayfd
    lets the server pick a free display number itself, so two test processes cannot race
    for one."""
    global _xvfb
    if os.environ.get('DISPLAY') and not os.environ.get('QV_OWN_DISPLAY'):
        return
    read_end, write_end = os.pipe()
    try:
        _xvfb = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=_end_with_parent)
    except OSError as error:
        raise RuntimeError('no display: DISPLAY is unset and Xvfb cannot start (%s)' % error)
    os.close(write_end)
    number = b''
    selector = selectors.DefaultSelector()
    selector.register(read_end, selectors.EVENT_READ)
    deadline = time.monotonic() + 60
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
    os.environ['QV_DESKTOP'] = 'qvtest-%d' % os.getpid()
    atexit.register(stop_display)


def stop_display():
    global _xvfb
    if _xvfb is None:
        return
    # Alone (no test runner), this process's Wine server and its desktop process hold a
    # connection to this display: let them end first so that they do not die on a
    # vanished display. Under the runner one Wine server serves every test; this test's
    # desktop is its own and ends with the display.
    if not os.environ.get('QV_OWN_DISPLAY'):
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
