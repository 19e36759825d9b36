"""make install as an author meets it: qvpack installed into a prefix (and staged with
DESTDIR) finds its stub, runtime library and data under <prefix>/lib/qvsfx, builds a
package from another folder, says its version and where its files are, has its man
page; make uninstall takes every file away again."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'lib'))

import qvwine  # noqa: E402

SOURCE = qvwine.source_dir()
BUILD = qvwine.build_dir()


def run(arguments, **kwargs):
    return subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def install(action, prefix, destdir=''):
    env = dict(os.environ, QV_BUILD=BUILD, PREFIX=prefix, DESTDIR=destdir)
    done = run(['bash', os.path.join(SOURCE, 'tools', 'install.sh'), action], env=env)
    if done.returncode != 0:
        raise AssertionError('install.sh %s failed:\n%s%s' % (action, done.stdout, done.stderr))


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, _, names in os.walk(folder) for name in names)


class InstalledQvpack(unittest.TestCase):

    def setUp(self):
        self.scratch = os.path.join(BUILD, 'tmp', 'install-%d' % os.getpid())
        shutil.rmtree(self.scratch, ignore_errors=True)
        os.makedirs(self.scratch)
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def test_builds_from_another_folder_and_uninstalls(self):
        prefix = os.path.join(self.scratch, 'prefix')
        install('install', prefix)
        qvpack = os.path.join(prefix, 'bin', 'qvpack')
        runtime = sorted(os.listdir(os.path.join(BUILD, 'bin', 'runtime')))
        self.assertEqual(sorted(['bin/qvpack', 'lib/qvsfx/qvstub.exe', 'lib/qvsfx/QVCore.dll',
                                 'share/man/man1/qvpack.1'] + ['lib/qvsfx/runtime/' + n for n in runtime]),
                         files_under(prefix))
        # An author's folder elsewhere, no build tree in sight.
        work = os.path.join(self.scratch, 'work')
        os.makedirs(os.path.join(work, 'dist', 'App'))
        with open(os.path.join(work, 'dist', 'App', 'setup.msi'), 'wb') as f:
            f.write(b'\xd0\xcf\x11\xe0' + bytes(range(256)) * 8)
        built = run([qvpack, 'build', '--payload', 'dist', '-o', 'App-setup.exe', '--title', 'App 1.0'], cwd=work)
        self.assertEqual(0, built.returncode, built.stderr)
        verified = run([qvpack, 'verify', 'App-setup.exe'], cwd=work)
        self.assertEqual(0, verified.returncode, verified.stderr)
        self.assertIn('sound', verified.stdout)

        version = run([qvpack, '--version'], cwd=work)
        self.assertEqual(0, version.returncode, version.stderr)
        with open(os.path.join(SOURCE, 'VERSION')) as f:
            release = f.read().strip()
        lines = version.stdout.splitlines()
        self.assertEqual('qvpack ' + release, lines[0])
        self.assertIn(os.path.join(prefix, 'lib', 'qvsfx', 'qvstub.exe') + ': ', lines[1])
        self.assertIn('manifest version', lines[1])
        self.assertIn(os.path.join(prefix, 'lib', 'qvsfx', 'QVCore.dll') + ': ', lines[2])

        page = run(['man', '-M', os.path.join(prefix, 'share', 'man'), '-P', 'cat', 'qvpack'],
                   env=dict(os.environ, MANWIDTH='100'))
        self.assertEqual(0, page.returncode, page.stderr)
        self.assertIn('inspect', page.stdout)

        install('uninstall', prefix)
        self.assertEqual([], files_under(prefix))

    def test_destdir_stages_the_tree_under_the_prefix(self):
        stage = os.path.join(self.scratch, 'stage')
        install('install', '/usr', stage)
        self.assertTrue(os.path.isfile(os.path.join(stage, 'usr', 'bin', 'qvpack')))
        self.assertTrue(os.path.isfile(os.path.join(stage, 'usr', 'lib', 'qvsfx', 'qvstub.exe')))
        # Staged, it already finds its files beside the bin folder it lies in.
        version = run([os.path.join(stage, 'usr', 'bin', 'qvpack'), '--version'])
        self.assertIn(os.path.join(stage, 'usr', 'lib', 'qvsfx', 'QVCore.dll'), version.stdout)
        install('uninstall', '/usr', stage)
        self.assertEqual([], files_under(stage))


if __name__ == '__main__':
    unittest.main(verbosity=2)
