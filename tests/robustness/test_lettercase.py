"""The pairs of names of tests/cases/lettercase.tsv in real packages, one verdict each from
the three that decide by the letter-case rule: "qvpack build" refuses a payload folder that
holds the pair exactly when Windows takes the two names for one; "qvpack verify" refuses a
package whose payload holds it; and an unattended run of the stub under Wine refuses it
before it writes anything, naming both in its log, or extracts both files side by side.
That last part also shows that Wine's file system keeps apart what the rule keeps apart."""
import concurrent.futures
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import robust  # noqa: E402
import sevenzip  # noqa: E402
from robust import pkgtools, qvtest  # noqa: E402

QVPACK = os.path.join(robust.BIN, "qvpack")
# (line of the table, same, one name, the other)
PAIRS = [(index, fields[0] == "same", robust.unescape(fields[1]), robust.unescape(fields[2]))
         for index, fields in enumerate(robust.read_case_table("lettercase.tsv"))]


class LetterCaseTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        cls.root = robust.fresh_scratch("lettercase")
        cls.sample = pkgtools.Package.read(robust.SAMPLE)

    def build(self, index, a, b):
        """qvpack build over a payload folder of the two files: (exit code, what it said)."""
        folder = os.path.join(self.root, "build%02d" % index)
        payload = os.path.join(folder, "payload")
        os.makedirs(payload)
        for name, content in ((a, b"one"), (b, b"two")):
            with open(os.path.join(payload, name), "wb") as f:
                f.write(content)
        run = subprocess.run([QVPACK, "build", "--payload", payload, "-o", os.path.join(folder, "out.exe"),
                              "--title", "Case Test", "--no-launch"], capture_output=True, text=True,
                             errors="replace")
        return run.returncode, run.stdout + run.stderr

    def test_build_verify_and_the_stub_give_each_pair_one_verdict(self):
        watched = robust.snapshot(robust.watched_folders())
        pool = robust.DriverPool(os.path.join(self.root, "cwd"))

        def run(case):
            index, _, a, b = case
            # Packed by hand, as build refuses half of the pairs.
            package = pkgtools.assemble(self.sample.stub, pkgtools.make_archive({a: b"one", b: b"two"}),
                                        self.sample.runtime)
            isolated = robust.Isolated(os.path.join(self.root, "run%02d" % index), package)
            verify = subprocess.run([QVPACK, "verify", isolated.package], capture_output=True, text=True,
                                    errors="replace")
            args = isolated.args('/o:skip "/log=%s"' % qvtest.to_windows_path(isolated.log()))
            outcome = pool.run(isolated.package, args, isolated.temp, timeout=90)
            return isolated, outcome, (verify.returncode, verify.stdout + verify.stderr), self.build(index, a, b)

        try:
            with concurrent.futures.ThreadPoolExecutor(8) as executor:
                results = list(executor.map(run, PAIRS))
        finally:
            pool.close()
        for (index, same, a, b), (isolated, outcome, verified, built) in zip(PAIRS, results):
            with self.subTest(pair="%s / %s" % (ascii(a), ascii(b)), same=same):
                self.assertIsNone(outcome.failure)
                self.assertEqual([], outcome.windows, "an unattended run opens no window")
                self.assertEqual([], isolated.leftovers())
                if same:
                    self.assertEqual(1, built[0], built[1])
                    self.assertIn("letter case", built[1])
                    self.assertEqual(1, verified[0], verified[1])
                    self.assertIn("letter case aside", verified[1])
                    self.assertEqual(1, outcome.code)
                    self.assertEqual({}, isolated.extracted())
                    with open(isolated.log(), encoding="utf-8") as f:
                        log = f.read()
                    self.assertIn("differ only in letter case", log)
                    self.assertIn(a, log)
                    self.assertIn(b, log)
                else:
                    self.assertEqual(0, built[0], built[1])
                    self.assertEqual(0, verified[0], verified[1])
                    self.assertIn("sound", verified[1])
                    self.assertEqual(0, outcome.code)
                    self.assertEqual({a: b"one", b: b"two"}, isolated.extracted())
        self.assertEqual([], pool.cwd_leftovers() + robust.grown(watched, [a for _, _, a, _ in PAIRS]
                                                                 + [b for _, _, _, b in PAIRS]))

    def test_a_folder_and_a_file_of_one_name_are_said_to_be_so(self):
        cases = [("exact", "Setup"), ("letter case aside", "SETUP")]
        pool = robust.DriverPool(os.path.join(self.root, "cwd"))
        try:
            for index, (what, file_name) in enumerate(cases):
                with self.subTest(what):
                    payload = sevenzip.archive([sevenzip.Entry("Setup", None), sevenzip.Entry(file_name, b"x")])
                    isolated = robust.Isolated(os.path.join(self.root, "folderfile%d" % index),
                                               pkgtools.assemble(self.sample.stub, payload, self.sample.runtime))
                    verify = subprocess.run([QVPACK, "verify", isolated.package], capture_output=True, text=True)
                    self.assertEqual(1, verify.returncode, verify.stdout + verify.stderr)
                    self.assertIn('entry "Setup" is a folder of the same name', verify.stdout + verify.stderr)
                    args = isolated.args('/o:replace "/log=%s"' % qvtest.to_windows_path(isolated.log()))
                    outcome = pool.run(isolated.package, args, isolated.temp, timeout=90)
                    self.assertEqual((1, []), (outcome.code, outcome.windows))
                    with open(isolated.log(), encoding="utf-8") as f:
                        log = f.read()
                    self.assertIn("holds a folder and a file of the same name, which cannot both be extracted: "
                                  "Setup, " + file_name, log)
                    self.assertEqual([], isolated.leftovers())
        finally:
            pool.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
