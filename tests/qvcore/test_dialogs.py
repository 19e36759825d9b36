"""Tests of the dialogs of QVCore.dll: dialoghost.exe shows them as the package stub does
and records every callback event; qvdrive reads, clicks and photographs them.

QV_DIALOG_DPI (96 or 144) picks the screen's DPI. Each DPI runs in a Wine prefix and an
Xvfb display of its own ($QV_BUILD/wineprefix-dialogs-<dpi>): other GUI tests that run at
the same time cannot cover these windows in a screenshot or take the focus from them,
and the DPI is the prefix's HKCU\\Control Panel\\Desktop LogPixels, which Wine reads when
a program starts. Screenshots: $QV_BUILD/screenshots/<dialog>-<dpi>.png.
"""

import os
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'lib'))

DPI = int(os.environ.get('QV_DIALOG_DPI', '96'))
_build = os.path.abspath(os.environ.get('QV_BUILD') or os.path.join(os.path.dirname(__file__), '..', '..', 'build'))
os.environ['WINEPREFIX'] = os.path.join(_build, 'wineprefix-dialogs-%d' % DPI)
os.environ['DISPLAY'] = ''  # a display of this test's own (qvtest starts it)

import qvtest  # noqa: E402

HOST = os.environ.get('QV_DIALOG_HOST', os.path.join(_build, 'win', 'tests', 'qvcore', 'dialoghost.exe'))
CORE = os.environ.get('QV_CORE', os.path.join(_build, 'bin', 'QVCore.dll'))
RUNTIME = os.environ.get('QV_RUNTIME_DATA', os.path.join(_build, 'bin', 'runtime'))
TITLE = 'Varnel 3.2'
QUESTION = 'dialoghost question'
WHITE = (255, 255, 255)
RULE = (0x42, 0x42, 0x42)
IDYES, IDNO = 6, 7
ENTER, ESCAPE, TAB = 13, 27, 9


def scale(value):
    """MulDiv(value, dpi, 96): rounded, halves away from zero."""
    magnitude = (abs(value) * DPI + 48) // 96
    return magnitude if value >= 0 else -magnitude


def box(x, y, width, height):
    """A 96-DPI box of qvdlg.dat as the dialog's client coordinates at this DPI."""
    return (scale(x), scale(y), scale(x + width), scale(y + height))


# ---------------------------------------------------------------- the four dialogs

def expected_items(dialog, documents):
    """{id: (class, box, text)} of every item, with captions as the package's variables
    evaluate them. Labels that would run past their container end 15 px inside it, and
    Back is one pixel narrower, so that it meets Next instead of covering its edge."""
    destination = documents + '\\Varnel 3.2'
    buttons = {1: ('Button', box(350, 360, 81, 25), '&Next >'),
               2: ('Button', box(450, 360, 81, 25), '&Cancel'),
               3: ('Button', box(270, 360, 80, 25), '< &Back')}
    header = {4: ('QVCorePanel', box(0, 0, 550, 58), ''),
              6: ('QVCoreImage', box(460, 0, 90, 58), ''),
              9: ('QVCorePanel', box(-3, 58, 556, 2), ''),
              8: ('QVCorePanel', box(-3, 345, 556, 2), ''),
              12: ('Static', box(10, 360, 160, 40), '')}
    if dialog == 'dlgwizseldir':
        items = {**buttons, **header}
        items.update({
            22: ('Static', box(15, 90, 520, 30), 'Please select the destination folder:'),
            20: ('Edit', box(15, 130, 435, 24), destination),
            21: ('Button', box(460, 129, 81, 25), 'Bro&wse'),
            23: ('Static', box(15, 175, 520, 40), 'Space required: 0.1 MB\r\nSpace available on the drive: 12,345.6 MB'),
            10: ('Static', box(15, 4, 440, 18), 'Destination Folder for Files'),
            11: ('Static', box(15, 22, 440, 32),
                 'Please select the destination folder where the package should extract the files:')})
        return items
    if dialog == 'dlgprogress':
        items = {**buttons, **header}
        items.update({
            21: ('Static', box(15, 90, 520, 30), ''),
            20: ('msctls_progress32', box(15, 140, 520, 18), ''),
            10: ('Static', box(15, 4, 440, 18), 'Unpacking Files'),
            11: ('Static', box(15, 22, 440, 32),
                 'Please wait while the package files are being extracted onto your computer...')})
        return items
    if dialog == 'dlgwizfinal':
        return {1: ('Button', box(350, 360, 81, 25), '&Close'),
                2: ('Button', box(450, 360, 81, 25), '&Cancel'),
                3: ('Button', box(270, 360, 80, 25), '< &Back'),
                4: ('QVCorePanel', box(0, 0, 550, 345), ''),
                5: ('RichEdit', box(190, 10, 345, 250),
                    'Installation files have been successfully extracted to your computer.'),
                6: ('Button', box(190, 290, 330, 20), 'Launch the setup program.'),
                7: ('Button', box(190, 310, 330, 20), '%QVRUNTASK2C%'),
                9: ('QVCoreImage', box(0, 0, 180, 350), ''),
                10: ('QVCorePanel', box(-3, 345, 556, 2), '')}
    if dialog == 'dlgoverwrite':
        return {0: ('Button', box(400, 360, 81, 25), 'S&top'),
                3: ('QVCorePanel', box(0, 0, 500, 350), ''),
                4: ('Static', box(15, 10, 470, 58),
                    'There is already a file with the same name in the destination folder'),
                5: ('Static', box(15, 70, 470, 20), 'Would you like to replace the existing file'),
                6: ('Static', box(35, 93, 450, 45), 'Varnelsetup.msi (1302528 bytes), modified: 10/20/2023 21:44'),
                7: ('Static', box(35, 136, 450, 70), 'Location: ' + destination + '\\Varnelpkg\\Varnelsetup.msi'),
                8: ('Static', box(15, 220, 470, 20), 'with this one?'),
                9: ('Static', box(35, 243, 450, 40), 'Varnelsetup.msi (1318912 bytes), modified: 03/14/2024 09:05'),
                10: ('Button', box(150, 295, 100, 30), 'Yes, overwrite it'),
                11: ('Button', box(270, 295, 100, 30), 'No, skip it'),
                12: ('Button', box(15, 360, 200, 20), 'Do this for all conflicts')}
    raise ValueError(dialog)


# ---------------------------------------------------------------- screenshots

class Picture:
    """The pixels of a screenshot (a PNG as qvtest writes it: 8-bit RGB, filter 0), and
    where the dialog's client area lies in it (the frame is included)."""

    def __init__(self, path, client_width, client_height):
        with open(path, 'rb') as f:
            data = f.read()
        pos, idat = 8, b''
        while pos < len(data):
            length, kind = struct.unpack_from('>I4s', data, pos)
            payload = data[pos + 8:pos + 8 + length]
            if kind == b'IHDR':
                self.width, self.height = struct.unpack_from('>II', payload)
            elif kind == b'IDAT':
                idat += payload
            pos += 12 + length
        raw = zlib.decompress(idat)
        stride = self.width * 3 + 1
        self.rows = [raw[y * stride + 1:(y + 1) * stride] for y in range(self.height)]
        border = (self.width - client_width) // 2
        self.left, self.top = border, self.height - border - client_height

    def at(self, x, y):
        """The colour at client coordinates."""
        row = self.rows[self.top + y]
        i = (self.left + x) * 3
        return tuple(row[i:i + 3])

    def colours(self, rect):
        left, top, right, bottom = rect
        return [self.at(x, y) for y in range(top, bottom) for x in range(left, right)]


def is_dark(colour):
    return sum(colour) < 3 * 110


# ---------------------------------------------------------------- running the host

_server = None


def setUpModule():
    qvtest.ensure_wine()
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run(['wine', 'reg', 'add', r'HKCU\Control Panel\Desktop', '/v', 'LogPixels', '/t',
                    'REG_DWORD', '/d', str(DPI), '/f'], check=True, **quiet)
    # One server for the whole module: each program starts faster, and the DPI set above
    # is what every program started from now on reads.
    subprocess.run(['wineserver', '-w'], **quiet)
    global _server
    _server = subprocess.Popen(['wineserver', '-p'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tearDownModule():
    # Ends the server of this test's own prefix, and the programs it may have left.
    subprocess.run(['wineserver', '-k'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    if _server is not None:
        _server.wait(timeout=60)


class DialogTestCase(qvtest.QvTestCase):

    def setUp(self):
        super().setUp()
        # A package's work folder: the library beside the data of its runtime archive.
        self.data = os.path.join(qvtest.build_dir(), 'tmp', 'dialogs-%d-%s' % (DPI, self.short_name()))
        shutil.rmtree(self.data, ignore_errors=True)
        shutil.copytree(RUNTIME, self.data)
        shutil.copyfile(CORE, os.path.join(self.data, 'QVCore.dll'))
        self.addCleanup(shutil.rmtree, self.data, True)
        self.log_path = os.path.join(self.data, 'events.log')

    def start(self, driver, what, *options):
        driver.start(HOST, ' '.join([qvtest.to_windows_path(self.data), qvtest.to_windows_path(self.log_path),
                                     what] + list(options)))

    def log(self):
        with open(self.log_path, encoding='utf-8') as f:
            return f.read().splitlines()

    def wait_for_log(self, line, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.isfile(self.log_path) and line in self.log():
                return
            time.sleep(0.1)
        self.fail('the host never logged %r: %s' % (line, self.log()))

    def wait_for_focus_to_leave(self, driver, control_id, timeout=10):
        """The control that has the focus once a posted key has moved it away from
        control_id (polled: the key takes effect a moment after it is posted)."""
        deadline = time.monotonic() + qvtest.scaled(timeout)
        while True:
            focused = next((i for i in (20, 21, 1, 2, 3) if driver.state(i)['focused']), None)
            if focused != control_id or time.monotonic() > deadline:
                return focused
            time.sleep(0.05)

    def events(self):
        return [line for line in self.log() if line.startswith('event ')]

    def write_data(self, name, text):
        with open(os.path.join(self.data, name), 'w', newline='') as f:
            f.write(text)


class DialogsShowTheirItems(DialogTestCase):
    """Every item of the four dialogs, with its id, class, place, evaluated caption and
    colour, as a package shows it; one screenshot per dialog."""

    def show(self, dialog, client, *options):
        """Shows dialog (client: its 96-DPI client size), returns (controls by id, log,
        picture) after closing it with the close box."""
        with self.driver() as driver:
            self.start(driver, dialog, *options)
            self.assertEqual(driver.window(30, TITLE if dialog != 'dlgoverwrite' else 'Confirm File Replace')[0],
                             'QVCoreDialog')
            documents = driver.path('documents')
            controls = {c['id']: c for c in driver.controls()}
            png = driver.shot('%s-%d' % (dialog, DPI))
            driver.close()
            self.assertEqual(driver.exit(20), 2)
        self.assertScreenshotNotBlank(png)
        self.assertEqual(self.events(), ['event 0 0', 'event 2 0'])
        self.assertIn('result 2', self.log())
        expected = expected_items(dialog, documents)
        self.assertEqual(sorted(controls), sorted(expected))
        for control_id, (cls, rect, text) in expected.items():
            control = controls[control_id]
            with self.subTest(id=control_id):
                self.assertTrue(control['cls'].startswith(cls), control)
                self.assertEqual(control['rect'], rect)
                self.assertEqual(control['text'], text)
        # QVDlgGetDlgItem found each of them from the callback, inside containers too.
        found = sorted(int(line.split()[1]) for line in self.log() if line.startswith('item '))
        self.assertEqual(found, sorted(expected))
        return controls, Picture(png, scale(client[0]), scale(client[1]))

    def assertHeaderBand(self, picture, controls):
        self.assertEqual(picture.at(scale(300), scale(2)), WHITE)   # the band
        self.assertEqual(picture.at(scale(450), scale(50)), WHITE)  # beside the description
        self.assertEqual(picture.at(scale(300), scale(58)), RULE)   # the rule's dark half
        self.assertEqual(picture.at(scale(300), scale(60)), picture.at(scale(300), scale(250)))
        image = picture.colours(controls[6]['rect'])
        self.assertGreater(sum(1 for c in image if c != WHITE), scale(scale(600)), 'the header image shows')
        self.assertTrue(any(is_dark(c) for c in picture.colours(controls[10]['rect'])), 'the title shows')
        face = picture.at(scale(300), scale(250))
        self.assertNotEqual(face, WHITE)
        # No box of another colour behind labels on the face, the footnote included.
        for label in (controls[12]['rect'],):
            self.assertEqual(set(picture.colours(label)), {face})
        return face

    def test_destination_page(self):
        controls, picture = self.show('dlgwizseldir', (550, 400), '--stub')
        face = self.assertHeaderBand(picture, controls)
        prompt = controls[22]['rect']
        self.assertTrue(any(is_dark(c) for c in picture.colours(prompt)))
        self.assertEqual(picture.at(prompt[2] - 2, prompt[3] - 2), face)
        self.assertEqual(controls[3]['enabled'], 0)

    def test_progress_page_as_a_dialog(self):
        # Shown as an ordinary dialog, the progress page's label is empty until the stub
        # writes into it.
        controls, picture = self.show('dlgprogress', (550, 400))
        face = self.assertHeaderBand(picture, controls)
        self.assertEqual(set(picture.colours(controls[21]['rect'])), {face})

    def test_final_page(self):
        controls, picture = self.show('dlgwizfinal', (550, 400), '--stub')
        self.assertEqual((controls[2]['visible'], controls[7]['visible']), (0, 0))
        self.assertEqual(controls[6]['checked'], 1)
        left, top, right, bottom = controls[9]['rect']
        watermark = picture.colours((left, top, right, scale(345)))
        self.assertGreater(sum(1 for c in watermark if c[2] > c[0] + 40), len(watermark) // 2,
                           'the watermark shows')
        text = picture.colours(controls[5]['rect'])
        self.assertGreater(sum(1 for c in text if is_dark(c)), scale(scale(100)), 'the rich text shows')
        self.assertEqual(picture.at(controls[5]['rect'][2] - 3, controls[5]['rect'][3] - 3), WHITE,
                         'the rich text lies on the white panel, frameless')
        self.assertEqual(picture.at(scale(400), scale(280)), WHITE)
        self.assertEqual(picture.at(scale(300), scale(345)), RULE)

    def test_overwrite_question(self):
        controls, picture = self.show('dlgoverwrite', (500, 400))
        heading = picture.colours(controls[4]['rect'])
        self.assertTrue(any(c[2] > 120 and c[0] < 60 for c in heading), 'the heading is blue')
        self.assertEqual(picture.at(scale(480), scale(340)), WHITE)
        face = picture.at(scale(300), scale(390))
        self.assertNotEqual(face, WHITE)


# The languages of the runtime data (tests/sample/test_data_files.py has them with their ids).
# Each is measured under its own locale, as its users run the package: Wine takes the
# interface font and its fallbacks (the CJK glyphs) from it.
LANGUAGES = (('English', 'en_US'), ('German', 'de_DE'), ('French', 'fr_FR'), ('Spanish', 'es_ES'),
             ('Italian', 'it_IT'), ('PortugueseBrazil', 'pt_BR'), ('Dutch', 'nl_NL'), ('Polish', 'pl_PL'),
             ('Japanese', 'ja_JP'), ('SimpChinese', 'zh_CN'))
DIALOGS = ('dlgwizseldir', 'dlgprogress', 'dlgoverwrite', 'dlgwizfinal', 'dlgwizwait')


class TextsFitTheirControls(DialogTestCase):
    """Every text of every language fits the control that shows it, at this DPI: the host
    builds each dialog as a package shows it and measures each label, button, check box
    and the final page's document in the control's own font (DrawText DT_CALCRECT, the
    rich text's last character). A translation too long for its control fails here."""

    def test_every_language(self):
        measured = {}
        saved = {name: os.environ.get(name) for name in ('LANG', 'LC_ALL')}
        self.addCleanup(restore_environment, saved)
        for language, locale in LANGUAGES:
            os.environ['LANG'] = os.environ['LC_ALL'] = locale + '.UTF-8'
            with self.driver() as driver:
                self.start(driver, 'measure', '--lang=' + language)
                self.assertEqual(driver.exit(60), 0)
            fits = [(line.split(' ', 6) + [''])[:7] for line in self.log() if line.startswith('fit ')]
            self.assertEqual([line for line in self.log() if line.startswith('measured ')],
                             ['measured %s 2' % dialog for dialog in DIALOGS], language)
            for _, dialog, control, verdict, needed, room, text in fits:
                measured.setdefault(language, set()).add((dialog, int(control)))
                with self.subTest(language=language, dialog=dialog, control=control):
                    self.assertEqual(verdict, 'ok', '%r needs %s, has %s' % (text, needed, room))
        # Each language had every text measured: the page texts, the buttons, the final
        # page's document and task, the whole overwrite question.
        expected = {('dlgwizseldir', i) for i in (1, 2, 3, 10, 11, 21, 22, 23)} | \
                   {('dlgprogress', i) for i in (1, 2, 3, 10, 11, 21)} | \
                   {('dlgoverwrite', i) for i in (0, 4, 5, 6, 7, 8, 9, 10, 11, 12)} | \
                   {('dlgwizfinal', i) for i in (1, 3, 5, 6)} | \
                   {('dlgwizwait', i) for i in (1, 2, 3, 10, 11, 21)}
        for language, _ in LANGUAGES:
            self.assertEqual(sorted(expected - measured.get(language, set())), [], language)


def restore_environment(saved):
    for name, value in saved.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value


class EventProtocol(DialogTestCase):
    """The callback's events and answers, the close box and the keys, on the destination
    page (focus in the edit box, as the stub leaves it)."""

    CASES = [
        # (what, rules, driver steps, exit code, events after "event 0 0")
        ('a zero answer keeps the page, a non-zero one ends it', ['1:21=0', '1:1=7'],
         [('click', 21), ('click', 1)], 7, ['event 1 21', 'event 1 1', 'event 2 0']),
        ('Enter is event 3 wherever the focus is', ['3:*=9'], [('key', ENTER)], 9, ['event 3 0', 'event 2 0']),
        ('Enter answered 0 keeps the page', [], [('key', ENTER), ('close', None)], 2,
         ['event 3 0', 'event 2 0']),
        ('Escape is the close box', ['3:*=9', '1:*=8'], [('key', ESCAPE)], 2, ['event 2 0']),
        ('the close box ends with 2 without asking', ['1:*=8'], [('close', None)], 2, ['event 2 0']),
        ('Cancel is an ordinary button', ['1:2=2'], [('click', 2)], 2, ['event 1 2', 'event 2 0']),
        ('Tab to Next, then Enter is still event 3', ['3:*=5', '1:1=1'], [('key', TAB), ('key', TAB), ('key', ENTER)],
         5, ['event 3 0', 'event 2 0']),
    ]

    def test_events_and_answers(self):
        for what, rules, steps, code, events in self.CASES:
            with self.subTest(what):
                with self.driver() as driver:
                    self.start(driver, 'dlgwizseldir', '--stub', *rules)
                    driver.window(30, TITLE)
                    for step, argument in steps:
                        getattr(driver, step)(*([argument] if argument is not None else []))
                        if step != 'close':
                            driver.sleep(200)
                    self.assertEqual(driver.exit(20), code)
                self.assertEqual(self.events(), ['event 0 0'] + events)
                self.assertIn('result %d' % code, self.log())

    def test_keyboard_navigation_and_questions_owned_by_the_page(self):
        with self.driver() as driver:
            self.start(driver, 'dlgwizseldir', '--stub', '1:21=box', '1:1=1')
            driver.window(30, TITLE)
            self.assertEqual(driver.state(20)['focused'], 1)
            # Tab in file order, Back disabled and so passed over.
            order = []
            for _ in range(4):
                driver.key(TAB)
                order.append(self.wait_for_focus_to_leave(driver, order[-1] if order else 20))
            self.assertEqual(order, [21, 1, 2, 20])
            # A question the callback asks is owned by the page; the page waits for it.
            driver.click(21)
            self.assertEqual(driver.window(10, QUESTION)[0], '#32770')
            owned = [w for w in driver.windows() if w['caption'] == QUESTION]
            self.assertEqual(owned[0]['owned'], 1)
            self.assertEqual(driver.text(0xFFFF), 'A question from the callback.')
            driver.click(IDYES)
            driver.gone(10)
            driver.window(10, TITLE)
            driver.click(1)
            self.assertEqual(driver.exit(20), 1)
        self.assertEqual(self.events(), ['event 0 0', 'event 1 21', 'event 1 1', 'event 2 0'])
        self.assertIn('answer 1', self.log())

    def test_check_box_is_activated_and_keeps_its_state(self):
        with self.driver() as driver:
            self.start(driver, 'dlgwizfinal', '--stub', '1:1=1')
            driver.window(30, TITLE)
            driver.check(6, False)
            self.assertEqual(driver.state(6)['checked'], 0)
            driver.check(6, True)
            driver.click(1)
            self.assertEqual(driver.exit(20), 1)
        self.assertEqual(self.events(), ['event 0 0', 'event 1 6', 'event 1 6', 'event 1 1', 'event 2 0'])


class DialogsThatCannotBeShown(DialogTestCase):
    """A missing dialog, a damaged or missing qvdlg.dat: the library says so in a message
    naming the dialog, and the result is 4 without a single event."""

    DAMAGED = ('[dlgwizseldir]\r\nN\r\n#QV.Dlg\r\n550\r\n400\r\n%APPTITLE%\r\n'
               '#QV.But\r\n10\r\n10\r\n81\r\n25\r\n#Next\r\n1\r\nN\r\n#QV.Slider\r\n#EndDlg\r\n')
    CASES = [
        ('a dialog the file does not hold', 'dlgnothere', None, ['"dlgnothere"', 'no dialog of that name']),
        ('an unknown keyword', 'dlgwizseldir', DAMAGED, ['"dlgwizseldir"', 'line 15', '"#QV.Slider"']),
        ('no qvdlg.dat', 'dlgwizfinal', '', ['"dlgwizfinal"', 'cannot be read']),
        ('no dlgprogress for the progress window', 'progress', DAMAGED, ['"dlgprogress"', 'no dialog of that name']),
    ]

    def test_result_4_after_a_clear_message(self):
        for what, dialog, file, words in self.CASES:
            with self.subTest(what):
                if file == '':
                    os.remove(os.path.join(self.data, 'qvdlg.dat'))
                elif file is not None:
                    self.write_data('qvdlg.dat', file)
                with self.driver() as driver:
                    self.start(driver, dialog)
                    self.assertEqual(driver.window(30, TITLE)[0], '#32770')
                    text = driver.text(0xFFFF)
                    for word in words:
                        self.assertIn(word, text)
                    if dialog == 'dlgnothere':
                        driver.shot('dialog-missing-%d' % DPI)
                    driver.click(1 if 1 in {c['id'] for c in driver.controls()} else 2)
                    self.assertEqual(driver.exit(20), 4)
                self.assertEqual(self.events(), [])
                self.assertIn('returned 4' if dialog == 'progress' else 'result 4', self.log())
                shutil.copyfile(os.path.join(RUNTIME, 'qvdlg.dat'), os.path.join(self.data, 'qvdlg.dat'))


class ProgressWindow(DialogTestCase):
    """ShowProgressBox: back only after event 0, updated from the caller's thread, open
    until the close message, Cancel asking on the window's thread, and dlgoverwrite asked
    on the caller's thread in front of it."""

    def test_updates_cancel_and_close_message(self):
        with self.driver() as driver:
            self.start(driver, 'progress', '--sleep=700')
            driver.window(30, TITLE)
            self.wait_for_log('progress 60')
            self.assertEqual(driver.text(21), 'Extracting Varnelpkg/Varnelsetup.msi...')
            png = driver.shot('dlgprogress-%d' % DPI)
            states = {i: driver.state(i) for i in (1, 2, 3)}
            # The close box and Escape act as Cancel: both ask, No keeps the window.
            for way in ('close', 'escape'):
                driver.close() if way == 'close' else driver.key(ESCAPE)
                driver.window(10, QUESTION)
                driver.click(IDNO)
                driver.gone(10)
                driver.window(10, TITLE)
            driver.click(2)
            driver.window(10, QUESTION)
            driver.click(IDYES)
            self.assertEqual(driver.exit(30), 0)
        log = self.log()
        self.assertEqual(log[:3], ['event 0 0', 'init-done', 'returned 0'])
        self.assertEqual([s['enabled'] for s in states.values()], [0, 1, 0])
        self.assertEqual(log[log.index('progress 60') + 1:],
                         ['event 1 2', 'answer 0', 'event 1 2', 'answer 0', 'event 1 2', 'answer 1',
                          'cancelled', 'event 2 0', 'closed'])
        picture = Picture(png, scale(550), scale(400))
        bar = picture.colours((scale(20), scale(149), scale(300), scale(150)))
        empty = picture.colours((scale(400), scale(149), scale(530), scale(150)))
        self.assertNotEqual(set(bar), set(empty), 'the bar shows 60 of 100')
        self.assertEqual(len(set(empty)), 1)

    def test_close_message_answers_a_pending_question(self):
        with self.driver() as driver:
            self.start(driver, 'progress', '--close-while-asking')
            driver.window(30, TITLE)
            self.wait_for_log('progress 60')
            driver.click(2)
            driver.window(10, QUESTION)
            self.assertEqual(driver.exit(30), 0)
        # The question was answered No for the user, and the window closed after it.
        self.assertEqual(self.log()[-5:], ['event 1 2', 'not cancelled', 'answer 0', 'event 2 0', 'closed'])

    def test_overwrite_question_in_front_of_the_progress_window(self):
        with self.driver() as driver:
            self.start(driver, 'progress-overwrite', '1:10=5', '1:11=6')
            driver.window(30, 'Confirm File Replace')
            question = [w for w in driver.windows() if w['caption'] == 'Confirm File Replace'][0]
            self.assertEqual(question['owned'], 1)
            driver.shot('dlgoverwrite-over-progress-%d' % DPI)
            # The progress window behind it still works.
            driver.window(10, TITLE)
            driver.click(2)
            driver.window(10, QUESTION)
            driver.click(IDNO)
            driver.gone(10)
            driver.window(10, 'Confirm File Replace')
            driver.check(12, True)
            driver.click(11)
            driver.gone(10)
            driver.window(10, TITLE)
            self.wait_for_log('progress 60')
            driver.click(2)
            driver.window(10, QUESTION)
            driver.click(IDYES)
            self.assertEqual(driver.exit(30), 0)
        log = self.log()
        first = log.index('init-done', log.index('returned 0'))
        self.assertEqual(log[first + 1:first + 5], ['event 1 2', 'answer 0', 'event 1 12', 'event 1 11'])
        self.assertIn('overwrite 6', log)
        self.assertEqual(log[-4:], ['answer 1', 'cancelled', 'event 2 0', 'closed'])


if __name__ == '__main__':
    qvtest.main()
