"""The benchmark's verdicts (bench/bench.py) from figures made up for the purpose: every
target met, missed by how much, or not measured where a peer was left out or failed. Needs
only the Python standard library: nothing is packed or run.
"""
import os
import sys
import tempfile
import unittest

SOURCE = os.environ.get("QV_SOURCE") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "bench"))
os.environ.pop("QV_BENCH_QUICK", None)
import bench  # noqa: E402

MIB = bench.MIB
KIB = bench.KIB


def run(wall=None, rss=None):
    """A run's figures; a run without a wall time failed."""
    return bench.Run(wall, 0.0, rss, 0 if wall is not None else 1, None if wall is not None else "exit code 1")


class Figures(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def file(self, name, size):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.truncate(size)
        return path

    def case(self, name, total, walls, rsses, payload_size=50 * MIB, sizes=None, without=()):
        """A case run with the given median walls and peak RSS by program; the programs in
        without were left out (nsis, or mx9 for both 7zr runs on the -mx9 archive)."""
        case = bench.Case(name)
        case.total, case.payload_size, case.block = total, payload_size, total
        case.overlay, case.runtime_size = 100 * KIB, 40 * KIB
        sizes = dict({"stub": 60 * MIB, "nsis": 70 * MIB, "mx9": 52 * MIB, "default": 55 * MIB}, **(sizes or {}))
        case.package = self.file(name + ".exe", sizes["stub"])
        case.with_nsis = "nsis" not in without
        case.nsis = self.file(name + "-nsis.exe", sizes["nsis"])
        case.archives = {level: self.file("%s-%s.7z" % (name, level), sizes[level])
                         for level in ("mx9", "default") if level not in without}
        for program in bench.PROGRAMS:
            if program in bench.programs_of(case):
                case.results[program] = [run(walls.get(program), rsses.get(program))]
        return case

    def rows(self, case):
        return {row[1]: row for row in bench.case_targets(case)}

    def find(self, rows, start):
        found = [row for target, row in rows.items() if target.startswith(start)]
        self.assertEqual(len(found), 1, "no one row %r in %s" % (start, sorted(rows)))
        return found[0]


class CaseTargets(Figures):
    WALLS = {"stub": 1.0, "nsis": 2.0, "7zr9": 1.2, "7zr9-1": 1.5, "7zr": 1.1, "7zr-1": 1.4, "trivial": 0.2}
    RSS = {"stub": 100 * MIB, "nsis": 30 * MIB, "7zr9": 90 * MIB, "7zr9-1": 70 * MIB, "7zr": 95 * MIB,
           "7zr-1": 70 * MIB, "trivial": 10 * MIB}

    def test_verdicts(self):
        # (what, case name, payload MiB, changed walls, changed RSS, sizes, left out, row, verdict, in the limit)
        table = [
            ("faster than everything", "a", 69, {}, {}, {}, (), "extraction <= 7zr", "met", "1.10 s"),
            ("slower than 7zr's best of four runs", "b", 300, {"7zr-1": 0.8}, {}, {}, (), "extraction <= 7zr",
             "MISSED (1.25 x)", "0.80 s"),
            ("below 69 MiB 7zr's speed is no target", "c", 11, {"stub": 5.0}, {}, {}, (), "extraction <= 7zr",
             "n/a", ""),
            ("faster, but the -mx9 archive left out", "a", 69, {}, {}, {}, ("mx9",), "extraction <= 7zr",
             bench.NOT_MEASURED, "1.10 s"),
            ("slower than the default archive's runs, the -mx9 archive left out", "a", 69, {"stub": 1.21}, {}, {},
             ("mx9",), "extraction <= 7zr", "MISSED (1.10 x)", "1.10 s"),
            ("a 7zr run failed", "a", 69, {"7zr9-1": None}, {}, {}, (), "extraction <= 7zr", bench.NOT_MEASURED,
             "1.10 s"),
            ("slower than NSIS", "c", 11, {"stub": 2.5}, {}, {}, (), "extraction <= NSIS", "MISSED (1.25 x)",
             "2.00 s"),
            ("NSIS left out", "c", 11, {}, {}, {}, ("nsis",), "extraction <= NSIS", bench.NOT_MEASURED, ""),
            ("memory under the cap", "e", 512, {}, {"stub": 400 * MIB, "7zr9": 390 * MIB, "7zr": 390 * MIB}, {},
             (), "peak memory <= 400", "met", "400.0 MiB"),
            ("memory over the cap", "e", 512, {}, {"stub": 410 * MIB, "7zr9": 400 * MIB, "7zr": 400 * MIB}, {},
             (), "peak memory <= 400", "MISSED (+10.0 MiB)", "400.0 MiB"),
            ("memory against the lower of 7zr's two threaded runs", "d", 550, {}, {"stub": 107 * MIB}, {}, (),
             "peak memory <= 7zr", "MISSED (+1.0 MiB)", "106.0 MiB (the -mx9 archive)"),
            ("memory within 16 MiB of 7zr, the -mx9 archive left out", "d", 550, {}, {}, {}, ("mx9",),
             "peak memory <= 7zr", bench.NOT_MEASURED, "111.0 MiB (the default archive)"),
            ("payload archive larger than 7zz -mx9's", "f", 211, {}, {}, {"mx9": 50 * MIB - 20 * KIB}, (),
             "payload archive", "MISSED (+20.0 KiB)", "52,408,320 bytes"),
            ("payload archive a few bytes larger", "f", 211, {}, {}, {"mx9": 50 * MIB - 5}, (),
             "payload archive", "MISSED (+5 bytes)", "52,428,795 bytes"),
            ("payload archive as small as 7zz -mx9's", "f", 211, {}, {}, {"mx9": 50 * MIB}, (), "payload archive",
             "met", "52,428,800 bytes"),
            ("payload archive, the -mx9 archive left out", "f", 211, {}, {}, {}, ("mx9",), "payload archive",
             bench.NOT_MEASURED, "-mx9 archive not made (QV_BENCH_NO_MX9)"),
        ]
        for what, name, total, walls, rsses, sizes, without, target, wanted, limit in table:
            with self.subTest(what):
                case = self.case(name, total * MIB, dict(self.WALLS, **walls), dict(self.RSS, **rsses),
                                 sizes=sizes, without=without)
                row = self.find(self.rows(case), target)
                self.assertEqual((row[4], row[3]), (wanted, limit), row)


class AcrossCases(Figures):
    def test_time_per_mib_flat(self):
        # (what, {case: (MiB, wall s)}, verdict)
        table = [
            ("flat over b to h", {"b": (300, 3.0), "d": (550, 5.5), "e": (512, 5.12), "g": (1536, 15.36),
                                  "h": (3072, 35.0)}, "met"),
            ("a cliff at 3 GiB", {"b": (300, 3.0), "d": (550, 5.5), "e": (512, 5.12), "g": (1536, 15.36),
                                  "h": (3072, 40.0)}, "MISSED (spread 1.30 x)"),
            ("the 3 GiB payload not run", {"b": (300, 3.0), "d": (550, 5.5), "e": (512, 5.12),
                                           "g": (1536, 15.36)}, bench.NOT_MEASURED),
            ("payloads below 300 MiB do not count", {"a": (69, 3.0), "b": (300, 3.0), "d": (550, 5.5),
                                                     "e": (512, 5.12), "g": (1536, 15.36), "h": (3072, 30.72)},
             "met"),
        ]
        for what, figures, wanted in table:
            with self.subTest(what):
                cases = [self.case(name, total * MIB, {"stub": wall}, {}) for name, (total, wall) in figures.items()]
                row = bench.flatness_row(cases)
                self.assertEqual(row[4], wanted, row)

    def test_package_floor(self):
        # (what, ten languages' bytes, English bytes, NSIS bytes or None when left out, verdicts)
        table = [
            ("both met", 129999, 97000, 97352, ("met", "met")),
            ("both missed", 130000, 97353, 97352, ("MISSED (+0 bytes)", "MISSED (+1 bytes)")),
            ("NSIS left out", 120000, 90000, None, ("met", bench.NOT_MEASURED)),
        ]
        for what, ten, english, nsis, wanted in table:
            with self.subTest(what):
                case = bench.Case("i")
                case.package = self.file("i.exe", ten)
                case.package_en = self.file("i-en.exe", english)
                case.with_nsis = nsis is not None
                case.nsis = self.file("i-nsis.exe", nsis or 1)
                rows = [bench.floor_row_all(case), bench.floor_row_english(case)]
                self.assertEqual(tuple(r[4] for r in rows), wanted, rows)

    def test_stub_budget_is_read_from_the_tree(self):
        with open(os.path.join(SOURCE, "stub", "size-budget")) as f:
            self.assertEqual(bench.stub_size_budget(), int(f.read()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
