"""Tests of qvdrive and the qvtest harness, driving qvdrive_subject.exe under Wine.

qvdrive_subject shows a message box from its command line, then a dialog: label 103,
edit 102, check box 101, Apply 104 (writes "Applied: <edit text>" into the label),
disabled Locked 105, Done (1) and Cancel (2). Exit codes: 200 + the box's answer when it
is not OK; 2 when the dialog is cancelled; 100 + 10 if ticked + len(edit text) on Done.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'lib'))
import qvtest  # noqa: E402

FATAL_TEXT = 'Fatal Error\r\nCannot create temporary folder: the program will exit.'
# The same text as the subject's command line spells it (it decodes \r and \n itself).
FATAL_ARG = r'"Fatal Error\r\nCannot create temporary folder: the program will exit."'
BOX_STYLE = '0x40010'  # MB_ICONERROR | MB_TOPMOST, as the package stub shows its fatal errors
CAPTION = 'qvdrive test'
DIALOG = 'qvdrive subject'


def start_line(args):
    return 'start %s %s' % (qvtest.to_windows_path(qvtest.subject_exe()), args)


def box_args(style=BOX_STYLE, text=FATAL_ARG):
    return 'box %s "%s" %s' % (style, CAPTION, text)


class ScriptTest(qvtest.QvTestCase):
    """Whole scripts through run_driver, as package tests write them."""

    def test_message_box_then_dialog(self):
        code, lines = qvtest.run_driver([
            '# the fatal box first',
            start_line(box_args()),
            'window 20',
            'caption',
            'text 65535',
            'state 1',
            qvtest.shot_command('driver-message-box'),
            'click 1',
            'gone 10',
            'window 20 ' + DIALOG,
            'text 103',
            'check 101 1',
            'settext 102 hello',
            'state 101',
            'click 1',
            'exit 20',
        ], timeout=180)
        self.assertEqual(code, 0, lines)
        results = qvtest.parse_results(lines)
        kinds = [kind for kind, _ in results]
        self.assertEqual(kinds, ['started', 'window', 'caption', 'text', 'state', 'shot', 'clicked',
                                 'gone', 'window', 'text', 'checked', 'settext', 'state', 'clicked',
                                 'exit'])
        self.assertEqual(results[1].fields, ['#32770', CAPTION])
        self.assertEqual(results[2].fields, [CAPTION])
        self.assertEqual(results[3], ('text', ['65535', FATAL_TEXT]))
        # OK is the box's only button and has the focus.
        self.assertEqual(results[4].fields, ['1', 'visible=1', 'enabled=1', 'checked=0', 'focused=1', 'selstart=0',
                                             'selend=0'])
        self.assertEqual(results[8].fields, ['#32770', DIALOG])
        self.assertEqual(results[9].fields, ['103', 'Waiting for input'])
        self.assertEqual(results[12].fields[3], 'checked=1')
        # Done with Remember ticked and five characters typed.
        self.assertEqual(results[-1], ('exit', ['115']))
        self.assertScreenshotNotBlank(qvtest.screenshot_path('driver-message-box'))

    def test_ways_to_end_the_dialog(self):
        cases = [
            # (how, script lines in the dialog, exit code)
            ('Done clicked', ['settext 102 abc', 'click 1'], 103),
            ('Enter in the edit box', ['settext 102 abcdefghijkl', 'key 13'], 109),
            ('Escape', ['key 27'], 2),
            ('close box', ['close'], 2),
            ('Cancel clicked', ['check 101 1', 'check 101 0', 'click 2'], 2),
        ]
        for how, lines, expected in cases:
            with self.subTest(how):
                code, out = qvtest.run_driver(
                    [start_line('dialog'), 'window 20 ' + DIALOG] + lines + ['exit 20'], timeout=120)
                self.assertEqual(code, 0, out)
                self.assertEqual(qvtest.parse_results(out)[-1], ('exit', [str(expected)]))

    def test_elapsed_counts_milliseconds_from_the_start(self):
        code, out = qvtest.run_driver([start_line('dialog'), 'window 20 ' + DIALOG, 'elapsed',
                                       'sleep 300', 'elapsed', 'kill'], timeout=120)
        self.assertEqual(code, 0, out)
        first, second = [int(fields[0]) for kind, fields in qvtest.parse_results(out) if kind == 'elapsed']
        self.assertLess(first, 60000, out)
        self.assertTrue(300 <= second - first < 10000, out)

    def test_message_box_answers(self):
        cases = [
            # (style, how, exit code): a box that is not answered with OK ends the subject
            ('0x40011', 'click 2', 202),   # MB_OKCANCEL: Cancel
            ('0x40014', 'click 7', 207),   # MB_YESNO: No
            ('0x40014', 'click 6', 206),   # MB_YESNO: Yes
        ]
        for style, how, expected in cases:
            with self.subTest(style=style, how=how):
                code, out = qvtest.run_driver(
                    [start_line(box_args(style, 'question')), 'window 20', how, 'exit 20'], timeout=120)
                self.assertEqual(code, 0, out)
                self.assertEqual(qvtest.parse_results(out)[-1], ('exit', [str(expected)]))

    def test_failures_are_reported_not_hung(self):
        cases = [
            # (what, script, failing line, start of the reason)
            ('window of a program that ends',
             [start_line('exit 7'), 'window 30'], 2, 'process ended with 7'),
            ('negative exit code while waiting',
             [start_line('exit -3'), 'window 30'], 2, 'process ended with 4294967293'),
            ('click on a disabled button',
             [start_line('dialog'), 'window 20 ' + DIALOG, 'click 105'], 3, 'control 105 is disabled'),
            ('click on a label',
             [start_line('dialog'), 'window 20 ' + DIALOG, 'click 103'], 3, 'control 103 is not a button'),
            ('unknown control',
             [start_line('dialog'), 'window 20 ' + DIALOG, 'text 4242'], 3, 'no control with id 4242'),
            ('program that does not end',
             [start_line('dialog'), 'window 20 ' + DIALOG, 'exit 0.5'], 3, 'the program still runs'),
            ('window with another caption',
             [start_line('dialog'), 'window 1 Nothing like it'], 2, "no window with caption 'Nothing like it'"),
            ('no program started', ['window 1'], 1, 'no program started'),
            ('missing program', ['start Z:\\nowhere\\none.exe'], 1, 'cannot start Z:\\nowhere\\none.exe'),
            # A script is checked whole before its first command runs.
            ('typo on the last line',
             [start_line('dialog'), 'window 20 ' + DIALOG, 'clack 1'], 3, "unknown command 'clack'"),
            ('bad timeout', ['window soon'], 1, 'window: timeout in seconds expected'),
            ('bad check state', ['check 101 2'], 1, 'check: state 0 or 1 expected'),
            ('elapsed before any start', ['elapsed'], 1, 'no program started'),
            ('elapsed with an argument', ['elapsed 5'], 1, 'elapsed: takes no arguments'),
        ]
        for index, (what, script, line, reason) in enumerate(cases):
            with self.subTest(what):
                began = time.monotonic()
                shot = 'driver-fail-%02d' % index
                code, out = qvtest.run_driver(script, timeout=120, fail_shot=shot)
                results = qvtest.parse_results(out)
                self.assertEqual(code, 1, out)
                fails = [fields for kind, fields in results if kind == 'FAIL']
                self.assertEqual(len(fails), 1, out)
                self.assertEqual(fails[0][0], str(line), out)
                self.assertTrue(fails[0][1].startswith(reason), out)
                self.assertLess(time.monotonic() - began, 60, 'the failure took too long to show')
                if what.startswith('typo'):
                    self.assertNotIn('started', [kind for kind, _ in results])
                if what == 'click on a disabled button':
                    # The dialog was still up: it is reported and shot, then ended.
                    self.assertIn('seen', [kind for kind, _ in results])
                    self.assertIn('failshot', [kind for kind, _ in results])
                    self.assertScreenshotNotBlank(qvtest.screenshot_path(shot))


class SessionTest(qvtest.QvTestCase):
    """The interactive Driver, as GUI tests use it."""

    def test_drive_box_and_dialog(self):
        with self.driver() as d:
            pid = d.start(qvtest.subject_exe(), box_args())
            self.assertGreater(pid, 0)
            self.assertEqual(d.window(20), ('#32770', CAPTION))
            self.assertEqual(d.text(0xFFFF), FATAL_TEXT)
            ids = {c['id']: c for c in d.controls()}
            self.assertEqual(ids[1]['text'], 'OK')
            self.assertEqual(ids[0xFFFF]['cls'], 'Static')
            png = d.shot('driver-session-box')
            self.assertEqual(png, qvtest.screenshot_path('driver-session-box'))
            self.assertScreenshotNotBlank(png)
            d.click(1)
            d.gone(10)

            self.assertEqual(d.window(20, DIALOG), ('#32770', DIALOG))
            state = d.state(102)
            self.assertEqual(dict(visible=1, enabled=1, checked=0, focused=1),
                             {k: state[k] for k in ('visible', 'enabled', 'checked', 'focused')})
            self.assertEqual(d.state(105)['enabled'], 0)
            d.settext(102, 'hello world')
            d.check(101, True)
            self.assertEqual(d.state(101)['checked'], 1)
            d.click(104)
            self.assertEqual(d.wait_for_text(103, 'Applied: hello world'), 'Applied: hello world')
            self.assertScreenshotNotBlank(d.shot('driver-session-dialog'))
            windows = d.windows()
            self.assertEqual([(w['cls'], w['caption'], w['current']) for w in windows],
                             [('#32770', DIALOG, 1)])
            d.click(1)
            self.assertEqual(d.exit(20), 119)

    def test_texts_keep_backslashes_and_tabs(self):
        text = 'Path C:\\temp\\new\tend'
        with self.driver() as d:
            # The subject reads \\ as one backslash.
            d.start(qvtest.subject_exe(), box_args('0', '"%s"' % text.replace('\\', '\\\\')))
            d.window(20)
            self.assertEqual(d.text(0xFFFF), text)
            d.kill()

    def test_failure_raises_with_context(self):
        with self.driver() as d:
            d.start(qvtest.subject_exe(), 'dialog')
            d.window(20, DIALOG)
            with self.assertRaises(qvtest.DriverFailure) as caught:
                d.click(105)
            self.assertIn('control 105 is disabled', str(caught.exception))
            self.assertIn('window still shown: #32770 "%s"' % DIALOG, str(caught.exception))
            # The driver has ended the program and itself.
            self.assertIsNotNone(d.process.wait(timeout=30))

    def test_private_temp_folder_reaches_the_program(self):
        folder = self.private_temp_dir()
        with self.driver() as d:
            d.start(qvtest.subject_exe(), 'temp', temp_dir=folder)
            d.window(20, 'temp')
            self.assertEqual(d.text(0xFFFF), qvtest.to_windows_path(folder) + '\\')
            d.click(1)
            self.assertEqual(d.exit(20), 0)


class SilentRunTest(qvtest.QvTestCase):
    """run_package and run_silent: no hang when windows come up."""

    def test_exit_codes(self):
        for code, expected in (('0', 0), ('5', 5), ('-1', 4294967295)):
            with self.subTest(code=code):
                self.assertEqual(qvtest.run_silent(qvtest.subject_exe(), 'exit ' + code, timeout=60),
                                 expected)

    def test_windows_are_recorded_and_dismissed(self):
        run = qvtest.run_package(qvtest.subject_exe(), box_args(), timeout=120,
                                 shot_name='driver-silent')
        # OK on the box, then Done on the dialog with nothing typed.
        self.assertEqual(run.exit_code, 100)
        self.assertEqual([(w.cls, w.caption, w.text) for w in run.windows],
                         [('#32770', CAPTION, FATAL_TEXT), ('#32770', DIALOG, '')])
        for window in run.windows:
            self.assertScreenshotNotBlank(window.screenshot)


class HelperTest(qvtest.QvTestCase):
    """Paths and folders of the prefix."""

    def test_paths(self):
        temp = qvtest.prefix_temp_dir()
        self.assertTrue(os.path.isdir(temp), temp)
        drive_c = os.path.realpath(os.path.join(os.environ['WINEPREFIX'], 'drive_c'))
        self.assertTrue(os.path.realpath(temp).startswith(drive_c + '/'), temp)
        self.assertTrue(qvtest.to_windows_path(temp).startswith('C:\\users\\'))
        self.assertTrue(os.path.isdir(qvtest.documents_dir()))
        for path in (temp, '/tmp/a b/c.exe', '/'):
            self.assertEqual(os.path.realpath(qvtest.from_windows_path(qvtest.to_windows_path(path))),
                             os.path.realpath(path))
        self.assertEqual(qvtest.to_windows_path('/tmp/x/y.exe'), 'Z:\\tmp\\x\\y.exe')

    def test_work_folders(self):
        folder = self.private_temp_dir()
        for name in ('qv1A2B3C4D', 'qv1a2b3c4d', 'qv123', 'qv1A2B3C4D5', 'xqv1A2B3C4D'):
            os.mkdir(os.path.join(folder, name))
        open(os.path.join(folder, 'qv0000000F'), 'w').close()  # a file, not a folder
        self.assertEqual(qvtest.work_folders(folder), ['qv1A2B3C4D'])
        with self.assertRaises(AssertionError):
            self.assertNoWorkFolderLeft(folder)
        self.assertNoWorkFolderLeft()

    def test_results_parse(self):
        lines = ['text 65535 a\\\\b\\r\\nc\\x01', 'window #32770 Two  spaces ',
                 'control 7 My\\x20Class 1 0 2 1,2,3,4 ', 'FAIL 3 no window after 100 ms', 'exit 4294967295']
        self.assertEqual(qvtest.parse_results(lines), [
            ('text', ['65535', 'a\\b\r\nc\x01']),
            ('window', ['#32770', 'Two  spaces ']),
            ('control', ['7', 'My Class', '1', '0', '2', '1,2,3,4', '']),
            ('FAIL', ['3', 'no window after 100 ms']),
            ('exit', ['4294967295']),
        ])


if __name__ == '__main__':
    qvtest.main()
