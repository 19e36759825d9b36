"""Hostile archives in real packages, run silently under Wine: entry names that climb out
of the destination, name a drive, a stream or a device, or that Windows would alter; and
archive headers that lie (billions of entries, a block of 3.9 GB, an entry larger than
its block, sizes past the end). Each is refused with its message, or extracted inside the
destination; nothing lands outside it and no run leaves a work folder."""
import concurrent.futures
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import robust  # noqa: E402
import sevenzip  # noqa: E402
from robust import pkgtools, qvtest, unsigned  # noqa: E402

# Names the package refuses, as the archive stores them ("/" between parts).
REFUSED_NAMES = [
    # out of the destination
    "../x.txt", "a/../../x.txt", "..\\..\\x.txt", "/abs.txt", "\\abs.txt", "\\\\server\\share\\x.txt",
    # drives and streams
    "C:x.txt", "C:\\x.txt", "C:/Windows/x.txt", "a.txt:stream", "a.txt::$DATA",
    # devices, in any folder and with any extension
    "CON", "nul", "nul.txt", "NUL .txt", "COM1", "lpt9.log", "AUX", "PRN", "CONIN$", "COM\u00b9", "con/x.txt",
    # parts Windows would alter (trailing dots and blanks) or refuse
    "trail.", "trail ", "dir./x.txt", "dir /x.txt", ".. /x.txt", "...", "./x.txt", "a<b", "a|b", "a?b",
    "a*b", "tab\tname",
]

# Names that are odd but land inside the destination: (stored name, where it lands).
SAFE_NAMES = [("a//b.txt", "a/b.txt"), ("a..b/c.txt", "a..b/c.txt"), ("Zo\u00eb/\u65e5\u672c.txt", "Zo\u00eb/\u65e5\u672c.txt")]


def two_files(second_name):
    return sevenzip.archive([sevenzip.Entry("first.txt", b"first"), sevenzip.Entry(second_name, b"hostile")])


def lying_archives():
    """(what, payload) of archives whose header lies about the entries or the block."""
    entries = [sevenzip.Entry("one.txt", b"one" * 10), sevenzip.Entry("two.txt", b"two" * 10)]
    block = 60
    return [
        ("billions of entries", sevenzip.archive(entries, num_files=3_000_000_000)),
        ("a billion entries", sevenzip.archive(entries, num_files=1_000_000_000)),
        ("one entry more than the header holds", sevenzip.archive(entries, num_files=3)),
        ("a block of 3.9 GB", sevenzip.archive(entries, folder_size=3_900_000_000)),
        ("a block of 4 GiB and one byte", sevenzip.archive(entries, folder_size=(1 << 32) + 1)),
        ("an entry larger than its block", sevenzip.archive(entries, sub_sizes=[block + 10])),
        ("more streams than the block has room for", sevenzip.archive(entries, num_streams=5)),
        ("packed data past the end", sevenzip.archive(entries, pack_size=10 ** 12)),
        ("packed data shorter than the block", sevenzip.archive(entries, pack_size=block - 7)),
        ("names cut short", sevenzip.archive(entries, name_override="one.txt".encode("utf-16-le") + b"\0\0")),
        ("a name without its end", sevenzip.archive(entries, name_override=("one.txt".encode("utf-16-le") + b"\0\0"
                                                                              + "two.txt".encode("utf-16-le")))),
    ]


class HostileTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        cls.root = os.path.join(robust.SCRATCH, "hostile")
        shutil.rmtree(cls.root, ignore_errors=True)
        os.makedirs(os.path.join(cls.root, "cwd"))
        cls.sample = pkgtools.Package.read(robust.SAMPLE)
        cls.runtime_files = pkgtools.extract_all(cls.sample.runtime)

    def run_all(self, cases, runtime=None):
        """Runs (what, payload, runtime or None) cases in parallel; returns
        {what: (Isolated, Outcome)} and checks that nothing strayed outside."""
        watched = robust.snapshot(robust.watched_folders())
        pool = robust.DriverPool(os.path.join(self.root, "cwd"))

        def run(index):
            what, payload, case_runtime = cases[index]
            package = pkgtools.assemble(self.sample.stub, payload, case_runtime or self.sample.runtime)
            isolated = robust.Isolated(os.path.join(self.root, "%s-%02d" % (self.short_name(), index)), package)
            return what, isolated, pool.run(isolated.package, isolated.args(), isolated.temp, timeout=90)

        try:
            with concurrent.futures.ThreadPoolExecutor(8) as executor:
                results = list(executor.map(run, range(len(cases))))
        finally:
            pool.close()
        for what, isolated, outcome in results:
            with self.subTest(what):
                self.assertIsNone(outcome.failure)
                self.assertEqual([], robust.check_outcome(outcome.code, outcome.windows))
                self.assertEqual([], isolated.leftovers())
        names = robust.stray_names([n for n, _ in SAFE_NAMES] + REFUSED_NAMES + list(self.runtime_files)
                                   + ["first.txt", "one.txt", "two.txt", "x.dll"])
        self.assertEqual([], pool.cwd_leftovers() + robust.grown(watched, names))
        return {what: (isolated, outcome) for what, isolated, outcome in results}

    def test_hostile_names_are_refused_before_anything_of_them_is_written(self):
        results = self.run_all([(name, two_files(name), None) for name in REFUSED_NAMES])
        for name, (isolated, outcome) in results.items():
            with self.subTest(name):
                self.assertEqual(1, outcome.code)
                self.assertEqual(["The file name is not valid: " + name, "Error while unpacking archive",
                                  robust.UNPACKING + "11"], [w.text for w in outcome.windows])
                self.assertEqual({"first.txt": b"first"}, isolated.extracted())

    def test_odd_names_land_inside_the_destination(self):
        results = self.run_all([(stored, two_files(stored), None) for stored, _ in SAFE_NAMES])
        for stored, lands in SAFE_NAMES:
            isolated, outcome = results[stored]
            with self.subTest(stored):
                self.assertEqual((0, []), (outcome.code, outcome.windows))
                self.assertEqual({"first.txt": b"first", lands: b"hostile"}, isolated.extracted())

    def test_lying_archive_headers_are_refused(self):
        results = self.run_all([(what, payload, None) for what, payload in lying_archives()])
        for what, (isolated, outcome) in results.items():
            with self.subTest(what):
                texts = [w.text for w in outcome.windows]
                self.assertEqual(1, outcome.code)
                self.assertEqual(2, len(texts), texts)
                self.assertIn(texts[0], robust.ARCHIVE_MESSAGES)
                # Nothing claimed by a lying header was written, not even in part.
                self.assertEqual({}, {name: content for name, content in isolated.extracted().items()
                                      if content not in (b"one" * 10, b"two" * 10)})
        self.assertEqual("Memory error while decompressing archive",
                         results["a block of 3.9 GB"][1].windows[0].text)

    def test_hostile_runtime_archives_end_start_up(self):
        def runtime_with(name):
            entries = [sevenzip.Entry(n, content) for n, content in self.runtime_files.items()]
            return sevenzip.archive(entries + [sevenzip.Entry(name, b"hostile")])
        entries = [sevenzip.Entry(n, content) for n, content in self.runtime_files.items()]
        cases = [("runtime entry " + name, self.sample.payload, runtime_with(name))
                 for name in ("../x.dll", "CON", "nul.txt", "QVCore.dll.", "C:x.dll")]
        cases.append(("runtime of billions of entries", self.sample.payload,
                      sevenzip.archive(entries, num_files=3_000_000_000)))
        cases.append(("runtime block of 3.9 GB", self.sample.payload,
                      sevenzip.archive(entries, folder_size=3_900_000_000)))
        results = self.run_all(cases)
        for what, (isolated, outcome) in results.items():
            with self.subTest(what):
                error = 3 if what.startswith("runtime of") or "block" in what else 2
                self.assertEqual(unsigned(-error), outcome.code)
                self.assertEqual([robust.FATAL[error]], [w.text for w in outcome.windows])
                self.assertEqual([], os.listdir(isolated.destination))


if __name__ == "__main__":
    unittest.main(verbosity=2)
