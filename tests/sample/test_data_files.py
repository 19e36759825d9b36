#!/usr/bin/env python3
"""Checks the runtime archive's data files: dialogs, language texts, final page text, images, icon.

Usage: test_data_files.py DATA_DIR RUNTIME_OUT_DIR ICON
DATA_DIR is the committed runtimedata/, RUNTIME_OUT_DIR the build's bin/runtime
(the six files as they go into the runtime archive), ICON the generated qvstub.ico.
"""

import os
import re
import struct
import zlib
import sys
import unittest

DATA_DIR, OUT_DIR, ICON = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)

# Fields after each keyword line; "#EndCont" and "#EndDlg" have none.
FIELDS = {
    '#QV.But': ('x', 'y', 'w', 'h', 'text', 'id', 'flags'),
    '#QV.Chk': ('x', 'y', 'w', 'h', 'text', 'id', 'flags'),
    '#QV.Edit': ('x', 'y', 'w', 'h', 'text', 'id', 'flags'),
    '#QV.Lab': ('x', 'y', 'w', 'h', 'text', 'id', 'colour', 'flags'),
    '#QV.Cont': ('x', 'y', 'w', 'h', 'id', 'colour', 'flags'),
    '#QV.Img': ('x', 'y', 'w', 'h', 'id', 'text', 'flags'),
    '#QV.Rich': ('x', 'y', 'w', 'h', 'id', 'text', 'flags'),
    '#QV.Prog': ('x', 'y', 'w', 'h', 'id'),
}
NUMERIC = ('x', 'y', 'w', 'h', 'id', 'colour')

W, G = 16777215, 4342338

# (keyword, id, container id or None, (x, y, w, h), text, colour, flags), in file order.
WIZARD_FRAME = [
    ('#QV.But', 1, None, (350, 360, 81, 25), '#Next', None, 'N'),
    ('#QV.But', 2, None, (450, 360, 81, 25), '#Cancel', None, 'N'),
    ('#QV.But', 3, None, (270, 360, 81, 25), '#Back', None, 'N'),
    ('#QV.Cont', 4, None, (0, 0, 550, 58), None, W, 'C'),
]
WIZARD_TAIL = [
    ('#QV.Img', 6, 4, (460, 0, 90, 58), '%QVWIZHEADER%', None, 'N'),
    ('#QV.Cont', 9, None, (-3, 58, 556, 2), None, G, 'CR'),
    ('#QV.Cont', 8, None, (-3, 345, 556, 2), None, G, 'CR'),
    ('#QV.Lab', 12, None, (10, 360, 160, 40), '%QVWIZLABEL%', W, 'ND'),
]
EXPECTED = [
    ('dlgoverwrite', 'C', 500, 400, '#Confirmreplace', [
        ('#QV.But', 0, None, (400, 360, 81, 25), '#Stop', None, 'N'),
        ('#QV.Cont', 3, None, (0, 0, 500, 350), None, W, 'C'),
        ('#QV.Lab', 4, 3, (15, 10, 490, 58), '#Confirmreplaceintro', W, 'CH'),
        ('#QV.Lab', 5, 3, (15, 70, 490, 20), '#Confirmreplaceask', W, 'C'),
        ('#QV.Lab', 6, 3, (35, 93, 490, 45), '%QVDLGOVERFILE1%', W, 'C'),
        ('#QV.Lab', 7, 3, (35, 136, 490, 70), '%QVDLGOVERFILE2%', W, 'C'),
        ('#QV.Lab', 8, 3, (15, 220, 490, 20), '#Confirmreplaceaskn', W, 'C'),
        ('#QV.Lab', 9, 3, (35, 243, 490, 40), '%QVDLGOVERFILE3%', W, 'C'),
        ('#QV.But', 10, 3, (150, 295, 100, 30), '#Overwriteit', None, 'D'),
        ('#QV.But', 11, 3, (270, 295, 100, 30), '#Skipit', None, 'N'),
        ('#QV.Chk', 12, None, (15, 360, 200, 20), '#Dothisconflicts', None, 'N'),
    ]),
    ('dlgwizseldir', 'N', 550, 400, '%APPTITLE%', [
        ('#QV.Lab', 22, None, (15, 90, 520, 30), '%DLGSELPROMPT2%', 0, 'N'),
        ('#QV.Edit', 20, None, (15, 130, 435, 24), '%DLGSELPATH%', None, 'N'),
        ('#QV.But', 21, None, (460, 129, 81, 25), '#Browse', None, 'N'),
        ('#QV.Lab', 23, None, (15, 175, 520, 40), '%DLGSELSPACE%', 0, 'N'),
    ] + WIZARD_FRAME + [
        ('#QV.Lab', 10, 4, (15, 4, 440, 18), '#WizDirTitle', W, 'CB'),
        ('#QV.Lab', 11, 4, (15, 22, 440, 32), '%DLGSELPROMPT%', W, 'C'),
    ] + WIZARD_TAIL),
    ('dlgprogress', 'N', 550, 400, '%APPTITLE%', [
        ('#QV.Lab', 21, None, (15, 90, 520, 30), '', 0, 'N'),
        ('#QV.Prog', 20, None, (15, 140, 520, 18), None, None, None),
    ] + WIZARD_FRAME + [
        ('#QV.Lab', 10, 4, (15, 4, 440, 18), '#WizProgressTitle', W, 'CB'),
        ('#QV.Lab', 11, 4, (15, 22, 440, 32), '#WizProgressDesc', W, 'C'),
    ] + WIZARD_TAIL),
    ('dlgwizfinal', 'N', 550, 400, '%APPTITLE%', [
        ('#QV.But', 1, None, (350, 360, 81, 25), '#Close', None, 'N'),
        ('#QV.But', 2, None, (450, 360, 81, 25), '#Cancel', None, 'N'),
        ('#QV.But', 3, None, (270, 360, 81, 25), '#Back', None, 'N'),
        ('#QV.Cont', 4, None, (0, 0, 550, 345), None, W, 'C'),
        ('#QV.Rich', 5, 4, (190, 10, 345, 250), '%QVDLGRICHTEXT%', None, 'RF'),
        ('#QV.Chk', 6, 4, (190, 290, 330, 20), '%QVRUNTASK1C%', None, 'N'),
        ('#QV.Chk', 7, 4, (190, 310, 330, 20), '%QVRUNTASK2C%', None, 'N'),
        ('#QV.Img', 9, 4, (0, 0, 180, 350), '%QVWIZWATERM%', None, 'N'),
        ('#QV.Cont', 10, None, (-3, 345, 556, 2), None, G, 'CR'),
    ]),
    ('dlgwizwait', 'N', 550, 400, '%APPTITLE%', [
        ('#QV.Lab', 21, None, (15, 90, 520, 60), '#WaitInstaller', 0, 'N'),
    ] + WIZARD_FRAME + [
        ('#QV.Lab', 10, 4, (15, 4, 440, 18), '#WizWaitTitle', W, 'CB'),
        ('#QV.Lab', 11, 4, (15, 22, 440, 32), '#WizWaitDesc', W, 'C'),
    ] + WIZARD_TAIL),
]

USED_TEXTS = {
    '#next': '&Next >', '#back': '< &Back', '#cancel': '&Cancel', '#close': '&Close',
    '#browse': 'Bro&wse', '#wizdirtitle': 'Destination Folder for Files',
    '#browsefolders': 'Please select the destination folder where the package should extract the files:',
    '#askbrowsefolders': 'Please select the destination folder:',
    '#folderwarning': 'You must specify a destination folder before continuing!',
    '#wizprogresstitle': 'Unpacking Files',
    '#wizprogressdesc': 'Please wait while the package files are being extracted onto your computer...',
    '#extracting': 'Extracting %EXTNAME%...',
    '#askcancelext': 'Do you really want to abort the extraction process?',
    '#errorcreatefile': 'Cannot open file for writing:',
    '#errorwritefile': 'Cannot write data to file:',
    '#errorunpacking': 'An unexpected error occurred while unpacking file(s). Error code:',
    '#deftaskdesc': 'Launch the setup program.',
    '#confirmreplace': 'Confirm File Replace',
    '#confirmreplaceintro': 'There is already a file with the same name in the destination folder',
    '#confirmreplaceask': 'Would you like to replace the existing file',
    '#confirmreplaceaskn': 'with this one?',
    '#location': 'Location:', '#bytes': 'bytes', '#modified': 'modified:',
    '#overwriteit': 'Yes, overwrite it', '#skipit': 'No, skip it',
    '#dothisconflicts': 'Do this for all conflicts', '#stop': 'S&top',
    # The destination check, the command line and a payload Windows cannot hold.
    '#destrefused': 'The destination folder cannot be used:',
    '#destnodrive': 'Its drive does not exist.',
    '#destlink': 'It holds a link to another place, and nothing is written through a link:',
    '#desttoolong': 'Its path is too long.',
    '#destnotfolder': 'A file of that name is in the way.',
    '#pathtoolong': 'The path is too long to be extracted:',
    '#cmdrefused': 'Unknown or incomplete switch:',
    '#destnoroom': 'Its drive does not have enough free space: %QVSPACENEED% MB are needed, %QVSPACEFREE% MB are free.',
    '#spacerequired': 'Space required: %QVSPACENEED% MB',
    '#spacefree': 'Space available on the drive: %QVSPACEFREE% MB',
    '#folderinplace': 'A folder stands where this file is to be extracted:',
    '#extractpartial': 'Files that could not be extracted: %QVEXTFAILED%. The other files are in place.',
    # The archive layer's messages.
    '#archivenomemory': 'Memory error while decompressing archive',
    '#archivecrcerror': 'CRC error: corrupted archive',
    '#archiveunsupported': 'Archive format not supported',
    '#archiveinputend': 'Unexpected end of file',
    '#archivefailure': 'Error while unpacking archive',
    '#archivestructure': 'Unexpected error in archive',
    '#archivenotfound': 'Invalid or corrupted archive',
    '#archiveunknown': 'Unknown error',
    # The launch step.
    '#launcherror': 'Cannot launch the program:',
    '#wizwaittitle': 'Running the Setup Program',
    '#wizwaitdesc': 'Please wait while the setup program runs.',
    '#waitinstaller': '%LAUNCHFILE% is running. This page closes by itself when it has finished.',
    '#restartneeded': ('The setup program reports that Windows must be restarted to complete the installation. '
                       'Please restart your computer.'),
    # The same texts as the stub's string table.
    '#fatalerror': 'Fatal Error',
    '#errortempfolder': 'Cannot create temporary folder: the program will exit.',
    '#errortempruntime': 'Cannot create temporary runtime: the program will exit.',
    '#errorcorruptedpack': 'This program has got corrupted internal data: it will exit. Please obtain a new copy.',
}
OTHER_KEYS = (
    'about askpassword badarchive badpackpassword badpassword badunzip badzip checkintegrity '
    'component continue corruptedpack destinvalid namecollision namefolderfile usage defselcompprompt description enterpassword '
    'erroradminrequired errorcorruptedpack errordestfolder errorgufailed errorpoweruserrequired '
    'errortempfolder errortempruntime errorunloginvalid errorunlognotfound fatalerror finish '
    'homepage initdlgtext internalerror invalidfilename licend licintro no '
    'nofilehandle notoall ok overstrondisk overstrrepwith overwriteprompt selectmenufolder '
    'sellangprompt start unablereplacfile uninstalladminreq uninstallfinal uninstalling '
    'uninstallprogress uninstallprompt usererror wizinputtitle wizlicagtitle wizpasswordtitle '
    'wizreadmedesc wizreadmetitle wizselcompdesc wizselcomptitle wizshortcutdesc '
    'wizshortcuttitle yes yestoall').split()
ALL_KEYS = set(USED_TEXTS) | {'#' + k for k in OTHER_KEYS}

# The languages of qvlng.dat, in file order: (section name, Windows language id, ANSI code
# page of its final page qvfin<name>.rtf). The names are SELLANG's values and qvpack's
# language codes map to these names and ids: they stay exactly so.
LANGUAGES = [
    ('English', 1033, 1252), ('German', 1031, 1252), ('French', 1036, 1252), ('Spanish', 3082, 1252),
    ('Italian', 1040, 1252), ('PortugueseBrazil', 1046, 1252), ('Dutch', 1043, 1252),
    ('Polish', 1045, 1250), ('Japanese', 1041, 932), ('SimpChinese', 2052, 936),
]
# Where the stub's code names language keys (L"#key" literals).
STUB_FOLDERS = ('base', 'archive', 'extract', 'script', 'stub')


def read(name, folder=None):
    with open(os.path.join(folder or DATA_DIR, name), 'rb') as f:
        return f.read()


def crlf_lines(data, encoding='ascii'):
    """The lines of a CR LF text; fails on a bare CR or LF or a missing final CR LF."""
    if not data.endswith(b'\r\n'):
        raise ValueError('the last line has no CR LF')
    lines = data[:-2].split(b'\r\n')
    for n, line in enumerate(lines, 1):
        if b'\r' in line or b'\n' in line:
            raise ValueError('line %d holds a bare CR or LF' % n)
    return [line.decode(encoding) for line in lines]


def parse_dialogs(data):
    """[(name, flag, width, height, caption, [item dicts])]; raises ValueError on bad structure."""
    lines = crlf_lines(data)
    pos = 0

    def take():
        nonlocal pos
        if pos >= len(lines):
            raise ValueError('unexpected end of file')
        pos += 1
        return lines[pos - 1]

    dialogs = []
    while pos < len(lines):
        head = take()
        m = re.fullmatch(r'\[(\w+)\]', head)
        if not m:
            raise ValueError('line %d: expected [dialog], found %r' % (pos, head))
        flag = take()
        if take() != '#QV.Dlg':
            raise ValueError('line %d: expected #QV.Dlg' % pos)
        width, height, caption = int(take()), int(take()), take()
        items, open_containers = [], []
        while True:
            keyword = take()
            if keyword == '#EndDlg':
                break
            if keyword == '#EndCont':
                if not open_containers:
                    raise ValueError('line %d: #EndCont without container' % pos)
                open_containers.pop()
                continue
            if keyword not in FIELDS:
                raise ValueError('line %d: unknown keyword %r' % (pos, keyword))
            item = {'kind': keyword, 'in': open_containers[-1] if open_containers else None}
            for field in FIELDS[keyword]:
                value = take()
                item[field] = int(value) if field in NUMERIC else value
            items.append(item)
            if keyword == '#QV.Cont':
                open_containers.append(item['id'])
        if open_containers:
            raise ValueError('%s: container %d not closed' % (m.group(1), open_containers[-1]))
        dialogs.append((m.group(1), flag, width, height, caption, items))
    return dialogs


def parse_languages(data):
    """[(name, id, [(key, text)])] of every "[QVLang]" section, in file order (UTF-8)."""
    lines = crlf_lines(data, 'utf-8')
    if lines[0] != '[QVLang]':
        raise ValueError('line 1 is not [QVLang]')
    sections = []
    for line in lines:
        if line == '[QVLang]':
            sections.append([])
        else:
            sections[-1].append(line)
    result = []
    for section in sections:
        entries = []
        for line in section[2:]:
            key, sep, text = line.partition('=')
            if not sep:
                raise ValueError('entry without "=": %r' % line)
            entries.append((key, text))
        result.append((section[0], section[1], entries))
    return result


def parse_language(data):
    """The first section: its three head lines and its entries."""
    name, ident, entries = parse_languages(data)[0]
    return ['[QVLang]', name, ident], entries


def dialog_keys(dialogs):
    keys = set()
    for _, _, _, _, caption, items in dialogs:
        for text in [caption] + [i.get('text', '') for i in items]:
            keys.update(k.lower() for k in re.findall(r'#[A-Za-z]+', text))
    return keys


class DialogFile(unittest.TestCase):
    def setUp(self):
        self.data = read('qvdlg.dat')

    def test_size_and_encoding(self):
        self.assertEqual(len(self.data), 3154)  # the five dialogs, the wait page last
        self.data.decode('ascii')
        crlf_lines(self.data)

    def test_every_dialog_and_item(self):
        dialogs = parse_dialogs(self.data)
        self.assertEqual([d[0] for d in dialogs], [e[0] for e in EXPECTED])
        for (name, flag, width, height, caption, items), expected in zip(dialogs, EXPECTED):
            with self.subTest(dialog=name):
                self.assertEqual((flag, width, height, caption), expected[1:5])
                got = [(i['kind'], i['id'], i['in'], (i['x'], i['y'], i['w'], i['h']),
                        i.get('text'), i.get('colour'), i.get('flags')) for i in items]
                self.assertEqual(got, expected[5])

    def test_parser_catches_shifted_fields(self):
        # Losing the empty caption of label 21 shifts every later field by one line.
        broken = self.data.replace(b'520\r\n30\r\n\r\n21\r\n', b'520\r\n30\r\n21\r\n')
        self.assertNotEqual(broken, self.data)
        with self.assertRaises(ValueError):
            parse_dialogs(broken)
        with self.assertRaises(ValueError):
            parse_dialogs(self.data.replace(b'\r\n', b'\n'))


class LanguageFile(unittest.TestCase):
    def setUp(self):
        self.data = read('qvlng.dat')
        self.head, self.entries = parse_language(self.data)

    def test_header_and_line_ends(self):
        english_end = self.data.find(b'\r\n[QVLang]\r\n')
        self.data[:english_end].decode('ascii')  # English stays plain ASCII
        self.assertEqual(len(self.data[:english_end + 2]), 7312)
        self.assertEqual(self.head, ['[QVLang]', 'English', '1033'])
        self.assertFalse(self.data.startswith(b'\xef\xbb\xbf'), 'line 1 must be [QVLang] itself')

    def test_keys_complete_lower_case_and_descending(self):
        keys = [k for k, _ in self.entries]
        for key in keys:
            self.assertRegex(key, r'^#[a-z]+$')
        self.assertEqual(sorted(keys), sorted(ALL_KEYS))
        self.assertEqual(len(keys), len(set(keys)), 'duplicate keys')
        encoded = [k.encode('ascii') for k in keys]
        self.assertEqual(encoded, sorted(encoded, reverse=True))

    def test_texts(self):
        texts = dict(self.entries)
        for key, text in USED_TEXTS.items():
            self.assertEqual(texts[key], text, key)
        for key, text in texts.items():
            self.assertTrue(text.strip(), 'empty text for ' + key)

    def test_dialog_keys_resolve(self):
        keys = {k for k, _ in self.entries}
        missing = dialog_keys(parse_dialogs(read('qvdlg.dat'))) - keys
        self.assertEqual(missing, set())


def stub_keys():
    """The language keys (lower case, with "#") that the stub's code names."""
    root = os.path.join(DATA_DIR, '..')
    keys = set()
    for folder in STUB_FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if not name.endswith(('.cpp', '.h')):
                continue
            with open(os.path.join(root, folder, name), encoding='utf-8') as f:
                code = f.read()
            for literal in re.findall(r'L"((?:[^"\\]|\\.)*)"', code):
                keys.update('#' + k.lower() for k in re.findall(r'#([A-Za-z]+)', literal))
    return keys


def access_letters(text):
    """The letters marked with "&" ("&&" is a plain "&")."""
    return [text[i + 1].lower() for i in range(len(text) - 1)
            if text[i] == '&' and text[i + 1] != '&' and (i == 0 or text[i - 1] != '&')]


def rtf_text(rtf, codepage):
    """The visible text of a one-paragraph document: from the text after the font size up to
    \\par, with \\uN (its fallback skipped) and \\'xx decoded; also the fallbacks' text."""
    body = rtf[re.search(r'\\fs\d+ ', rtf).end():rtf.index('\\par\r\n')]
    text, fallback, i = '', b'', 0
    while i < len(body):
        m = re.match(r"\\u(-?\d+)(\\'([0-9a-f]{2})|.)", body[i:])
        if m:
            text += chr(int(m.group(1)) % 65536)
            fallback += bytes([int(m.group(3), 16)]) if m.group(3) else m.group(2).encode('ascii')
            i += m.end()
            continue
        m = re.match(r"\\'([0-9a-f]{2})", body[i:])
        if m:
            text += bytes([int(m.group(1), 16)]).decode('cp%d' % codepage)
            fallback += bytes([int(m.group(1), 16)])
            i += m.end()
            continue
        if body[i] == '\\':
            raise ValueError('unexpected control word in the text: %r' % body[i:i + 10])
        text += body[i]
        fallback += body[i].encode('ascii')
        i += 1
    return text, fallback


class Translations(unittest.TestCase):
    """The sections after English: one per language of LANGUAGES, each translating every
    key the stub's pages, boxes and messages use."""

    def setUp(self):
        self.sections = parse_languages(read('qvlng.dat'))
        self.english = dict(self.sections[0][2])

    def test_sections_names_and_ids(self):
        self.assertEqual([(name, ident) for name, ident, _ in self.sections],
                         [(name, str(ident)) for name, ident, _ in LANGUAGES])

    def test_every_used_key_is_translated(self):
        used = stub_keys() | dialog_keys(parse_dialogs(read('qvdlg.dat')))
        self.assertIn('#errorcreatefile', used)
        self.assertIn('#usage', used)
        self.assertLessEqual(used, ALL_KEYS)
        for name, _, entries in self.sections[1:]:
            with self.subTest(language=name):
                keys = [k for k, _ in entries]
                self.assertEqual(sorted(used - set(keys)), [])
                self.assertLessEqual(set(keys), ALL_KEYS)
                self.assertEqual(len(keys), len(set(keys)), 'duplicate keys')
                self.assertEqual(keys, sorted(keys, reverse=True), 'in the order of the English section')

    def test_texts_keep_what_the_stub_relies_on(self):
        for name, _, entries in self.sections[1:]:
            for key, text in entries:
                english = self.english[key]
                with self.subTest(language=name, key=key):
                    self.assertTrue(text.strip())
                    # The values the stub puts in, and the usage text's line breaks.
                    self.assertEqual(sorted(re.findall(r'%[A-Z0-9_]+%', text)),
                                     sorted(re.findall(r'%[A-Z0-9_]+%', english)))
                    self.assertEqual(text.count('\\n'), english.count('\\n'))
                    # A message that a path or a number follows keeps its colon.
                    if english.endswith(':'):
                        self.assertTrue(text.endswith((':', '\uff1a')), text)
                    self.assertLessEqual(len(access_letters(text)), 1)
                    self.assertNotIn('\r', text)

    def test_access_letters_unique_on_each_dialog(self):
        dialogs = parse_dialogs(read('qvdlg.dat'))
        for name, _, entries in self.sections:
            texts = dict(entries)
            for dialog, _, _, _, _, items in dialogs:
                letters = []
                for item in items:
                    # The final page hides its Cancel button (the stub's callback does).
                    if item['kind'] not in ('#QV.But', '#QV.Chk') or (dialog == 'dlgwizfinal' and item['id'] == 2):
                        continue
                    for key in re.findall(r'#[A-Za-z]+', item['text']):
                        letters += access_letters(texts.get(key.lower(), self.english.get(key.lower(), '')))
                with self.subTest(language=name, dialog=dialog):
                    self.assertEqual(len(letters), len(set(letters)), letters)

    def test_final_page_documents(self):
        english = rtf_text(read('qvfinEnglish.rtf').decode('ascii'), 1252)[0]
        for name, ident, codepage in LANGUAGES:
            with self.subTest(language=name):
                rtf = read('qvfin%s.rtf' % name).decode('ascii')
                self.assertTrue(rtf.startswith('{\\rtf1\\ansi\\ansicpg%d\\deff0\\deflang%d{\\fonttbl' % (codepage, ident)))
                self.assertEqual(rtf.count('{'), rtf.count('}'))
                self.assertTrue(rtf.endswith('}\r\n'))
                text, fallback = rtf_text(rtf, codepage)
                self.assertTrue(text.endswith(('.', '\u3002')), text)
                if name != 'English':
                    self.assertNotEqual(text, english)
                # A reader without \\u shows the code page's own bytes (or "?" for a
                # character of two bytes).
                if codepage == 1252 or codepage == 1250:
                    self.assertEqual(fallback.decode('cp%d' % codepage), text)
        documents = sorted(n for n in os.listdir(DATA_DIR) if n.startswith('qvfin') and n.endswith('.rtf'))
        self.assertEqual(documents, sorted('qvfin%s.rtf' % name for name, _, _ in LANGUAGES))


class OtherDataFiles(unittest.TestCase):
    def test_properties_file_is_empty(self):
        self.assertEqual(read('qvfprop.dat'), b'')

    def test_final_page_text(self):
        rtf = read('qvfinEnglish.rtf').decode('ascii')
        self.assertTrue(rtf.startswith('{\\rtf1'))
        self.assertIn('\\deflang1033', rtf)
        self.assertIn('MS Sans Serif', rtf)
        self.assertIn('Installation files have been successfully extracted to your computer.', rtf)
        depth = 0
        for ch in rtf.replace('\\{', '').replace('\\}', ''):
            depth += {'{': 1, '}': -1}.get(ch, 0)
            self.assertGreaterEqual(depth, 0)
        self.assertEqual(depth, 0)
        self.assertEqual(rtf.rstrip()[-1], '}')


class ShippedFiles(unittest.TestCase):
    def test_copies_match_sources(self):
        documents = ['qvfin%s.rtf' % name for name, _, _ in LANGUAGES]
        for name in ['qvdlg.dat', 'qvlng.dat', 'qvfprop.dat'] + documents:
            with self.subTest(name=name):
                self.assertEqual(read(name, OUT_DIR), read(name))

    def test_images(self):
        # The header image in 24 bits; the side image in 256 colours (a colour table of 1 KB).
        for name, width, height, bpp in (('qvheader.bmp', 52, 34, 24), ('qvwaterm.bmp', 175, 345, 8)):
            with self.subTest(name=name):
                data = read(name, OUT_DIR)
                table = 1024 if bpp == 8 else 0
                stride = (width * bpp // 8 + 3) & ~3
                size = 54 + table + stride * height
                self.assertEqual(len(data), size)
                magic, file_size, _, _, bits_at = struct.unpack_from('<2sIHHI', data, 0)
                hsize, w, h, planes, bits, compression = struct.unpack_from('<IiiHHI', data, 14)
                self.assertEqual((magic, file_size, bits_at), (b'BM', size, 54 + table))
                self.assertEqual((hsize, w, h, planes, bits, compression), (40, width, height, 1, bpp, 0))
                if bpp == 8:
                    colours = [data[54 + 4 * i:57 + 4 * i] for i in range(256)]
                    rows = [data[bits_at + y * stride:bits_at + y * stride + width] for y in range(height)]
                    pixels = [colours[i] for row in rows for i in row]
                else:
                    pixels = [data[i:i + 3] for i in range(54, len(data) - 2, 3)]
                self.assertGreater(len(set(pixels)), 50, 'a flat image')

    def test_icon(self):
        with open(ICON, 'rb') as f:
            data = f.read()
        reserved, kind, count = struct.unpack_from('<HHH', data, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 7))
        found = set()
        for n in range(count):
            w, h, colours, _, planes, bits, length, offset = struct.unpack_from('<BBBBHHII', data, 6 + 16 * n)
            size = w or 256
            image = data[offset:offset + length]
            self.assertEqual(len(image), length)
            found.add((size, bits))
            # Every image is a PNG of 8-bit RGBA samples, or of 8-bit indexes into an RGBA
            # palette (PLTE and tRNS).
            self.assertEqual(image[:8], b'\x89PNG\r\n\x1a\n')
            chunks, at = {}, 8
            while at < len(image):
                chunk_length, chunk_kind = struct.unpack_from('>I4s', image, at)
                body = image[at + 8:at + 8 + chunk_length]
                self.assertEqual(struct.unpack_from('>I', image, at + 8 + chunk_length)[0],
                                 zlib.crc32(chunk_kind + body) & 0xFFFFFFFF)
                chunks[chunk_kind] = chunks.get(chunk_kind, b'') + body
                at += 12 + chunk_length
            pw, ph, depth, colour_type = struct.unpack_from('>IIBB', chunks[b'IHDR'], 0)
            self.assertIn(colour_type, (3, 6))
            self.assertEqual((pw, ph, depth), (size, size, 8))
            samples = 4 if colour_type == 6 else 1
            rows = zlib.decompress(chunks[b'IDAT'])
            self.assertEqual(len(rows), size * (1 + size * samples))
            if colour_type == 3:
                entries = len(chunks[b'PLTE']) // 3
                # tRNS may stop short of the palette (the entries past it are opaque), but
                # the corner, outside the glyph, must stay see-through.
                alphas = chunks.get(b'tRNS', b'')
                self.assertLessEqual(len(alphas), entries)
                self.assertLess(max(rows[y * (1 + size) + 1 + x] for y in range(size) for x in range(size)),
                                entries)
                corner = rows[1]
                self.assertLess(corner, len(alphas))
                self.assertEqual(alphas[corner], 0)
        self.assertEqual(found, {(s, 32) for s in (16, 20, 24, 32, 40, 48, 256)})


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
