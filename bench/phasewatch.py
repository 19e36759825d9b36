"""Times the phases of an untraced package run from outside, with inotify: when Wine's
loader first reads QVCore.dll out of the new work folder (the end of the start-up), and
when the package file is next read (the start of the extraction). Linux only; ctypes on
the C library's inotify calls, no tracer, so the run keeps its own speed.
"""
import ctypes
import os
import re
import select
import struct
import threading
import time

IN_ACCESS = 0x00000001
IN_CREATE = 0x00000100
IN_ISDIR = 0x40000000
IN_Q_OVERFLOW = 0x00004000
IN_NONBLOCK = 0o4000
IN_CLOEXEC = 0o2000000
EVENT = struct.Struct('iIII')
WORK_FOLDER = re.compile(rb'^qv[0-9A-F]{8}$')

_libc = ctypes.CDLL(None, use_errno=True)


def _add_watch(fd, path, mask):
    wd = _libc.inotify_add_watch(fd, os.fsencode(path), ctypes.c_uint32(mask))
    if wd < 0:
        raise OSError(ctypes.get_errno(), 'inotify_add_watch %s' % path)
    return wd


class PhaseWatch:
    """Started before the package, stopped after it ended. core and extract are
    time.perf_counter() moments, or None when not seen."""

    def __init__(self, temp_folders, package):
        self.core = None
        self.extract = None
        self.overflowed = False
        self._fd = _libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), 'inotify_init1')
        self._temps = {_add_watch(self._fd, folder, IN_CREATE): folder for folder in temp_folders}
        self._package = _add_watch(self._fd, package, IN_ACCESS)
        self._work = set()
        self._stopping = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        poller = select.poll()
        poller.register(self._fd, select.POLLIN)
        while not self._stopping:
            if poller.poll(20):
                self._drain()
        self._drain()

    def _drain(self):
        while True:
            try:
                data = os.read(self._fd, 1 << 16)
            except BlockingIOError:
                return
            now = time.perf_counter()
            at = 0
            while at + EVENT.size <= len(data):
                wd, mask, _, length = EVENT.unpack_from(data, at)
                name = data[at + EVENT.size:at + EVENT.size + length].rstrip(b'\0')
                at += EVENT.size + length
                self._event(wd, mask, name, now)

    def _event(self, wd, mask, name, now):
        if mask & IN_Q_OVERFLOW:
            self.overflowed = True
        elif wd in self._temps and mask & IN_CREATE and mask & IN_ISDIR and WORK_FOLDER.match(name):
            # Added as soon as the folder appears: the runtime is unpacked into it first and
            # the library is loaded only after that.
            try:
                self._work.add(_add_watch(self._fd, os.path.join(self._temps[wd], os.fsdecode(name)), IN_ACCESS))
            except OSError:
                pass
        elif wd in self._work and mask & IN_ACCESS and name.lower() == b'qvcore.dll' and self.core is None:
            self.core = now
        elif wd == self._package and mask & IN_ACCESS and self.core is not None and self.extract is None:
            self.extract = now

    def stop(self):
        self._stopping = True
        self._thread.join()
        os.close(self._fd)


def last_change(folder):
    """time.time() of the latest status change (ctime) in a folder tree, or None: the
    package stamps each file and folder after writing it, so this is its last touch."""
    latest = None
    for base, folders, files in os.walk(folder):
        for name in folders + files:
            try:
                changed = os.lstat(os.path.join(base, name)).st_ctime
            except OSError:
                continue
            latest = changed if latest is None else max(latest, changed)
    return latest
