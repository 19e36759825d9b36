"""Keeps the documentation true to the tree.

DocumentedCommands runs the commands the documents mark as runnable: a block of shell
lines behind a "<!-- one-test -->" line must pass and run at least one test (a filter
that names no test runs 0 tests and passes, which is how a stale example hides), and a
block behind "<!-- runnable -->" must end with status 0 under "set -e". The commands are
written for a build in build/; with QV_BUILD elsewhere, build/ in them names QV_BUILD.

References checks that every relative link of the documents leads to a file of the tree,
and that the man page renders and names every option of "qvpack --help".

Needs QV_BUILD and QV_SOURCE (make test sets them); the commands need the build, Wine and
a display or xvfb-run, as they would in a reader's terminal.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'lib'))
import qvtest  # noqa: E402

DOCUMENTS = ['README.md', 'CONTRIBUTING.md', 'docs']
MARKERS = ('<!-- one-test -->', '<!-- runnable -->')
# Seconds one documented command may take; the slowest, a GUI test's class set-up,
# takes about a minute on a quiet machine.
COMMAND_TIMEOUT = 900


def markdown_files():
    top = qvtest.source_dir()
    found = []
    for name in DOCUMENTS:
        path = os.path.join(top, name)
        if os.path.isdir(path):
            found += sorted(os.path.join(path, f) for f in os.listdir(path) if f.endswith('.md'))
        elif os.path.isfile(path):
            found.append(path)
    return found


def marked_blocks(path):
    """(marker, line number, command text) of each fenced block right behind a marker."""
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    blocks = []
    for i, line in enumerate(lines):
        if line.strip() not in MARKERS:
            continue
        if i + 1 >= len(lines) or not lines[i + 1].startswith('```'):
            raise AssertionError('%s:%d: %s is not followed by a code block' % (path, i + 1, line.strip()))
        end = i + 2
        while end < len(lines) and not lines[end].startswith('```'):
            end += 1
        blocks.append((line.strip(), i + 1, '\n'.join(lines[i + 2:end])))
    return blocks


def for_this_build(command):
    """The command with build/ naming QV_BUILD, when the build is not the tree's build/."""
    top = os.path.realpath(qvtest.source_dir())
    build = os.path.realpath(qvtest.build_dir())
    if build == os.path.join(top, 'build'):
        return command
    command = command.replace('$PWD/build', build)
    return re.sub(r'(?<![\w./$-])build/', build + '/', command)


def tests_run(output):
    """How many tests the output of GoogleTest, ctest or unittest says ran and passed;
    None when it is none of them."""
    counts = []
    passed = re.findall(r'^\[  PASSED  \] (\d+) tests?\.', output, re.M)
    if passed:
        counts.append(sum(int(n) for n in passed))
    for total in re.findall(r'tests passed, \d+ tests failed out of (\d+)', output):
        counts.append(int(total))
    if 'The following tests did not run' in output:
        counts.append(0)
    for ran in re.findall(r'^Ran (\d+) tests? in', output, re.M):
        skipped = re.search(r'^OK \(skipped=(\d+)\)', output, re.M)
        counts.append(int(ran) - (int(skipped.group(1)) if skipped else 0))
    return min(counts) if counts else None


def run_block(command, home):
    env = dict(os.environ, HOME=home, QV_BUILD=qvtest.build_dir(), QV_SOURCE=qvtest.source_dir())
    process = subprocess.Popen(['bash', '-euo', 'pipefail', '-c', for_this_build(command)],
                               cwd=qvtest.source_dir(), env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    try:
        output, _ = process.communicate(timeout=COMMAND_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        return None, output.decode('utf-8', 'replace')
    return process.returncode, output.decode('utf-8', 'replace')


class DocumentedCommands(unittest.TestCase):
    def test_marked_commands_pass(self):
        blocks = [(path, b) for path in markdown_files() for b in marked_blocks(path)]
        self.assertTrue(any(b[0] == '<!-- one-test -->' for _, b in blocks),
                        'no one-test command is marked in %s' % ', '.join(DOCUMENTS))
        home = tempfile.mkdtemp(prefix='qvdocs-')
        self.addCleanup(shutil.rmtree, home, True)
        for path, (marker, line, command) in blocks:
            where = '%s:%d' % (os.path.relpath(path, qvtest.source_dir()), line)
            with self.subTest(where):
                status, output = run_block(command, home)
                shown = '%s\n%s\n--- output ---\n%s' % (where, command, output[-6000:])
                self.assertIsNotNone(status, 'took more than %d s: %s' % (COMMAND_TIMEOUT, shown))
                self.assertEqual(status, 0, shown)
                if marker == '<!-- one-test -->':
                    count = tests_run(output)
                    self.assertIsNotNone(count, 'no test summary in the output: ' + shown)
                    self.assertGreaterEqual(count, 1, 'it ran no test: ' + shown)


class References(unittest.TestCase):
    def test_relative_links_lead_to_files(self):
        for path in markdown_files():
            with open(path, encoding='utf-8') as f:
                text = f.read()
            for target in re.findall(r'\]\(([^)\s]+)\)', text):
                if re.match(r'[a-z]+:', target) or target.startswith('#'):
                    continue
                file_part = target.split('#')[0]
                with self.subTest(document=os.path.basename(path), link=target):
                    self.assertTrue(os.path.exists(os.path.join(os.path.dirname(path), file_part)),
                                    '%s links to %s, which does not exist' % (path, target))

    def test_man_page_names_every_option_of_the_help(self):
        if not shutil.which('man'):
            self.skipTest('man is not installed')
        page = os.path.join(qvtest.source_dir(), 'docs', 'qvpack.1')
        rendered = subprocess.run(['man', '-l', page], env=dict(os.environ, MANWIDTH='100', MAN_KEEP_FORMATTING=''),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(rendered.returncode, 0, rendered.stderr.decode('utf-8', 'replace'))
        text = rendered.stdout.decode('utf-8', 'replace')
        self.assertIn('qvpack - ', text, 'no NAME line')
        qvpack = os.path.join(qvtest.build_dir(), 'bin', 'qvpack')
        help_text = subprocess.run([qvpack, '--help'], stdout=subprocess.PIPE, timeout=60).stdout.decode()
        options = sorted(set(re.findall(r'(?:^|\s)(--[a-z0-9][a-z0-9-]*|-o)(?=[\s=]|$)', help_text, re.M)))
        self.assertGreater(len(options), 20, 'qvpack --help lists too few options: %s' % options)
        # An option is documented where the page shows it as an entry: at the start of a
        # line, as the tagged paragraphs of OPTIONS show them.
        entries = set(re.findall(r'^\s+(--[a-z0-9][a-z0-9-]*|-o)\b', text, re.M))
        missing = [o for o in options if o not in entries]
        self.assertEqual(missing, [], 'options of qvpack --help without an entry in docs/qvpack.1')


if __name__ == '__main__':
    unittest.main(verbosity=2)
