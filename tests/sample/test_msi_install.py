#!/usr/bin/env python3
"""Installs the sample payload with Wine's msiexec, checks the installed files, uninstalls.

Usage: test_msi_install.py PAYLOAD_DIR SAMPLE_FILES_DIR
Runs inside the project's Wine environment (WINEPREFIX and friends already set).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PAYLOAD, FILES = sys.argv[1:3] if len(sys.argv) >= 3 else (None, None)
PKG = os.path.join(PAYLOAD or '', 'Varnelpkg')
MSI = os.path.join(PKG, 'Varnelsetup.msi')
CAB = os.path.join(PKG, 'Data1.cab')
INSTALLED = ('readme.txt', 'license.txt', 'palettes.csv')
TIMEOUT = 240


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT, **kw)


def windows_path(path):
    return run(['winepath', '-w', path], check=True).stdout.decode().strip()


def target_folder():
    return os.path.join(os.environ['WINEPREFIX'], 'drive_c', 'Program Files', 'Varnel 3.2')


def msiexec(action, package, log):
    result = run(['wine', 'msiexec', action, windows_path(package), '/qn', '/l*v', windows_path(log)])
    return result.returncode


def read_log(log):
    try:
        with open(log, 'rb') as f:
            raw = f.read()
    except OSError:
        return '(no log)'
    # msiexec writes its log in UTF-16 when it starts with a byte order mark.
    text = raw.decode('utf-16') if raw[:2] == b'\xff\xfe' else raw.decode('latin-1')
    return '\n'.join(text.splitlines()[-40:])


class SamplePayload(unittest.TestCase):
    def test_cabinet_is_external(self):
        self.assertTrue(os.path.isfile(MSI), MSI)
        self.assertTrue(os.path.isfile(CAB), CAB)
        media = run(['msiinfo', 'export', MSI, 'Media'], check=True).stdout.decode().splitlines()
        self.assertEqual(media[3].split('\t')[3], 'Data1.cab')
        streams = run(['msiinfo', 'streams', MSI], check=True).stdout.decode().split()
        self.assertNotIn('Data1.cab', streams)
        listing = run(['gcab', '--list', CAB], check=True).stdout.decode()
        self.assertEqual(len(listing.split('\n')[:-1]), len(INSTALLED))

    def test_install_and_uninstall(self):
        work = tempfile.mkdtemp(prefix='qvmsi')
        folder = target_folder()
        try:
            # A run that died half way may have left the product installed.
            if os.path.exists(folder):
                msiexec('/x', MSI, os.path.join(work, 'cleanup.log'))
            log = os.path.join(work, 'install.log')
            code = msiexec('/i', MSI, log)
            try:
                self.assertEqual(code, 0, 'msiexec /i failed:\n' + read_log(log))
                for name in INSTALLED:
                    with self.subTest(file=name):
                        with open(os.path.join(folder, name), 'rb') as got, \
                                open(os.path.join(FILES, name), 'rb') as want:
                            self.assertEqual(got.read(), want.read())
            finally:
                log = os.path.join(work, 'uninstall.log')
                code = msiexec('/x', MSI, log)
            self.assertEqual(code, 0, 'msiexec /x failed:\n' + read_log(log))
            for name in INSTALLED:
                self.assertFalse(os.path.exists(os.path.join(folder, name)), name + ' left behind')
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
