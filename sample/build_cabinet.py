#!/usr/bin/env python3
"""Writes the external cabinet that an installer database built by wixl refers to.

Usage: build_cabinet.py MSI SOURCE_DIR CABINET

wixl fills the File and Media tables for Cabinet="Data1.cab" EmbedCab="no" but
writes no cabinet. Windows Installer finds a file in the cabinet by its File
table key and expects the entries in Sequence order, so the files are staged
under their keys and packed with gcab (MSZIP) in that order.
"""

import os
import shutil
import subprocess
import sys
import tempfile


def table_rows(msi, table):
    out = subprocess.run(['msiinfo', 'export', msi, table], check=True,
                         stdout=subprocess.PIPE).stdout.decode('utf-8')
    lines = out.splitlines()
    names = lines[0].split('\t')
    # Line 2 holds the column types, line 3 the table name and its key columns.
    return [dict(zip(names, line.split('\t'))) for line in lines[3:] if line]


def main(argv):
    if len(argv) != 4:
        sys.stderr.write('usage: build_cabinet.py MSI SOURCE_DIR CABINET\n')
        return 2
    msi, source_dir, cabinet = argv[1:]
    media = table_rows(msi, 'Media')
    if len(media) != 1:
        sys.stderr.write('build_cabinet.py: expected one Media row, found %d\n' % len(media))
        return 1
    if media[0]['Cabinet'] != os.path.basename(cabinet) or media[0]['Cabinet'].startswith('#'):
        sys.stderr.write('build_cabinet.py: the database names cabinet "%s", not the external %s\n'
                         % (media[0]['Cabinet'], os.path.basename(cabinet)))
        return 1
    files = sorted(table_rows(msi, 'File'), key=lambda row: int(row['Sequence']))
    if not files or int(files[-1]['Sequence']) > int(media[0]['LastSequence']):
        sys.stderr.write('build_cabinet.py: the File table is empty or outruns the Media row\n')
        return 1

    stage = tempfile.mkdtemp(prefix='qvcab')
    try:
        staged = []
        for row in files:
            # FileName may be "SHORT~1.TXT|long name.txt"; the source carries the long name.
            name = row['FileName'].split('|')[-1]
            source = os.path.join(source_dir, name)
            size = os.path.getsize(source)
            if size != int(row['FileSize']):
                sys.stderr.write('build_cabinet.py: %s is %d bytes, the database says %s\n'
                                 % (source, size, row['FileSize']))
                return 1
            target = os.path.join(stage, row['File'])
            shutil.copy2(source, target)
            staged.append(target)
        tmp = cabinet + '.tmp'
        subprocess.run(['gcab', '--create', '--nopath', '--zip', tmp] + staged, check=True)
        os.replace(tmp, cabinet)
    finally:
        shutil.rmtree(stage)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
