"""Hostile archives in real packages, run silently under Wine and through "qvpack verify":
entry names that climb out of the destination, name a drive, a stream or a device, or
that Windows would alter (the shared table tests/cases/entrynames.tsv); blocks of the
every method and filter the stub decodes; runtime archives the stub refuses; and archive headers that
lie (billions of entries, a block of 3.9 GB, an entry larger than its block, sizes past
the end). Each is refused with its message, or extracted inside the destination; nothing
lands outside it and no run leaves a work folder; and verify says of every package what
the stub does: refused, naming the entry or the block, or sound."""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import robust  # noqa: E402
import dialogids  # noqa: E402
import sevenzip  # noqa: E402
from robust import pkgtools, qvtest, unsigned  # noqa: E402

QVPACK = os.path.join(robust.BIN, "qvpack")


def read_entry_names():
    """[(verdict, name, where it lands)] of the shared table; its first lines say the format."""
    cases = []
    for fields in robust.read_case_table("entrynames.tsv"):
        name = robust.unescape(fields[1]) if len(fields) > 1 else ""
        lands = robust.unescape(fields[2]) if len(fields) > 2 else name
        cases.append((fields[0], name, lands))
    return cases


ENTRY_NAME_CASES = read_entry_names()
# Names the package refuses, as the archive stores them ("/" between parts), with the
# rule they break.
REFUSED_NAMES = [(name, verdict) for verdict, name, _ in ENTRY_NAME_CASES if verdict != "ok"]
# Names that are odd but land inside the destination: (stored name, where it lands).
SAFE_NAMES = [(name, lands) for verdict, name, lands in ENTRY_NAME_CASES if verdict == "ok"]

# Every filter of the reader, by 7zz's name, each over an LZMA2 block; and the other methods and BCJ2's layouts (its three packed streams each Copy,
# LZMA or LZMA2).
FILTERS = ["BCJ", "ARM", "ARMT", "ARM64", "PPC", "SPARC", "IA64", "RISCV", "Delta:4"]
# Methods 7zz writes that the reader has no decoder for, with the options 7zz needs and
# the block as verify shows it.
LEFT_OUT = [("Swap4", ["-m1=LZMA2"], "Swap4 LZMA2:"), ("PPMd", [], "PPMD")]
BCJ2_BINDS = ["-mb0s0:1", "-mb0s1:2", "-mb0s2:3"]
KEPT = [("Copy", []), ("LZMA", []), ("LZMA2", []), ("BCJ over LZMA", ["-m1=LZMA"]),
        ("BCJ2", ["-m1=LZMA", "-m2=LZMA", "-m3=LZMA"] + BCJ2_BINDS),
        ("BCJ2 over LZMA2", ["-m1=LZMA2", "-m2=LZMA", "-m3=LZMA"] + BCJ2_BINDS),
        ("BCJ2 over Copy", ["-m1=Copy", "-m2=Copy", "-m3=Copy"] + BCJ2_BINDS),
        ("BCJ2 mixed", ["-m1=LZMA2", "-m2=Copy", "-m3=LZMA2"] + BCJ2_BINDS)]


def shown(text):
    """A text as the stub's messages and log and qvpack's output show it: line and
    direction controls as <U+XXXX>."""
    def control(c):
        unit = ord(c)
        return (unit < 0x20 or 0x7F <= unit <= 0x9F or unit in (0x061C, 0x200E, 0x200F)
                or 0x2028 <= unit <= 0x202E or 0x2066 <= unit <= 0x2069)
    return "".join("<U+%04X>" % ord(c) if control(c) else c for c in text)


def quoted(name):
    """An entry name as qvpack's messages show it."""
    return '"' + shown(name).replace('"', "\\x22") + '"'


def sevenzip_codecs():
    """The codec names of the installed 7zz."""
    listing = subprocess.run(["7zz", "i"], capture_output=True, text=True, check=True).stdout
    codecs = listing.split("Codecs:", 1)[-1]
    return {line.split()[-1] for line in codecs.splitlines() if len(line.split()) >= 3}


def verify(package):
    """qvpack verify's answer on a package: (exit code, what it printed)."""
    run = subprocess.run([QVPACK, "verify", package], capture_output=True, text=True, errors="replace")
    return run.returncode, run.stdout + run.stderr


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

    def run_all(self, cases):
        """Runs (what, payload, runtime or None) cases in parallel under Wine and through
        qvpack verify; returns {what: (Isolated, Outcome, verify's answer)}, and checks that
        nothing strayed outside and that verify and the stub agree: sound when the package
        ran to its end, refused when the stub refused it."""
        watched = robust.snapshot(robust.watched_folders())
        pool = robust.DriverPool(os.path.join(self.root, "cwd"))

        def run(index):
            what, payload, case_runtime = cases[index]
            package = pkgtools.assemble(self.sample.stub, payload, case_runtime or self.sample.runtime)
            isolated = robust.Isolated(os.path.join(self.root, "%s-%02d" % (self.short_name(), index)), package)
            verified = verify(isolated.package)
            return what, isolated, pool.run(isolated.package, isolated.args(), isolated.temp, timeout=90), verified

        try:
            with concurrent.futures.ThreadPoolExecutor(8) as executor:
                results = list(executor.map(run, range(len(cases))))
        finally:
            pool.close()
        for what, isolated, outcome, verified in results:
            with self.subTest(what):
                self.assertIsNone(outcome.failure)
                self.assertEqual([], robust.check_outcome(outcome.code, outcome.windows))
                self.assertEqual([], isolated.leftovers())
                self.assertEqual(outcome.code == 0, verified[0] == 0,
                                 "the stub ends with %d, verify says: %s" % (outcome.code, verified[1]))
                self.assertIn(verified[0], (0, 1), verified[1])
        names = robust.stray_names([n for n, _ in SAFE_NAMES + REFUSED_NAMES] + list(self.runtime_files)
                                   + ["first.txt", "one.txt", "two.txt", "x.dll", "tool.exe", "extra.dat"])
        self.assertEqual([], pool.cwd_leftovers() + robust.grown(watched, names))
        return {what: (isolated, outcome, verified) for what, isolated, outcome, verified in results}

    def test_hostile_names_are_refused_before_anything_of_them_is_written(self):
        results = self.run_all([(name, two_files(name), None) for name, _ in REFUSED_NAMES])
        for name, rule in REFUSED_NAMES:
            isolated, outcome, (_, said) = results[name]
            with self.subTest(name=name, rule=rule):
                self.assertEqual(1, outcome.code)
                texts = [w.text for w in outcome.windows]
                refused = ["Error while unpacking archive", robust.UNPACKING + "11"]
                # A name too long for its buffer is refused before the stub reads it.
                named = ["The file name is not valid: " + shown(name)] + refused
                self.assertIn(texts, [named, refused] if rule == "too-long" else [named])
                self.assertEqual({"first.txt": b"first"}, isolated.extracted())
                self.assertIn("payload entry %s: " % quoted(name), said)

    def test_odd_names_land_inside_the_destination(self):
        results = self.run_all([(stored, two_files(stored), None) for stored, _ in SAFE_NAMES])
        for stored, lands in SAFE_NAMES:
            isolated, outcome, (_, said) = results[stored]
            with self.subTest(stored):
                self.assertEqual((0, []), (outcome.code, outcome.windows))
                self.assertEqual({"first.txt": b"first", lands: b"hostile"}, isolated.extracted())
                self.assertIn("sound: payload 2 entries", said)

    def test_blocks_of_every_method_and_filter_are_extracted(self):
        """A payload block of each filter (BCJ is 7zz's default for .exe and .dll files),
        of each plain method and of each BCJ2 layout: the stub writes the file byte for
        byte, and verify, built with the stub's methods, calls the package sound. The
        seeded noise holds branch instructions of every processor the filters know. A
        method the reader lacks (Swap4, PPMd) is refused by both."""
        tool = bytes(range(256)) * 16 + b"\xe8\x00\x10\x00\x00\xeb\xfe" * 200 + random.Random(7).randbytes(1 << 16)
        codecs = sevenzip_codecs()
        filters = [name for name in FILTERS if name.split(":")[0] in codecs]
        self.assertIn("BCJ", filters)
        accepted = [(name, name, ["-m1=LZMA2"]) for name in filters]
        accepted += [(name, name.split()[0], options) for name, options in KEPT]
        cases = [(name, pkgtools.make_archive({"tool.exe": tool}, method=method, options=options), None)
                 for name, method, options in accepted]
        cases += [("left out " + name, pkgtools.make_archive({"tool.exe": tool}, method=name, options=options), None)
                  for name, options, _ in LEFT_OUT]
        results = self.run_all(cases)
        for name, _, _ in accepted:
            isolated, outcome, (_, said) = results[name]
            with self.subTest(name):
                self.assertEqual((0, []), (outcome.code, outcome.windows))
                self.assertEqual({"tool.exe": tool}, isolated.extracted())
                self.assertIn("sound", said)
        for name, _, shown in LEFT_OUT:
            isolated, outcome, (_, said) = results["left out " + name]
            with self.subTest("left out " + name):
                self.assertEqual(1, outcome.code)
                self.assertEqual("Archive format not supported", outcome.windows[0].text)
                self.assertEqual({}, isolated.extracted())
                self.assertIn("block 0 (%s" % shown, said)
                self.assertIn("entry \"tool.exe\": it uses a method", said)

    def test_lying_archive_headers_are_refused(self):
        results = self.run_all([(what, payload, None) for what, payload in lying_archives()])
        for what, (isolated, outcome, _) in results.items():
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
        entries = [sevenzip.Entry(n, content) for n, content in self.runtime_files.items()]

        def runtime_with(name):
            return sevenzip.archive(entries + [sevenzip.Entry(name, b"hostile")])
        # A name of each rule from the table, and what only the runtime refuses: a second
        # file of one name (the stub writes over nothing there) and a folder it never makes
        # (it makes the runtime's folders only at a "/").
        one_of_each = {}
        for name, rule in REFUSED_NAMES:
            one_of_each.setdefault(rule, name)
        names = list(one_of_each.values()) + ["../x.dll", "QVCore.dll.", "qvcore.DLL", "sub\\extra.dat"]
        cases = [("runtime entry " + name, self.sample.payload, runtime_with(name)) for name in names]
        cases.append(("runtime of billions of entries", self.sample.payload,
                      sevenzip.archive(entries, num_files=3_000_000_000)))
        cases.append(("runtime block of 3.9 GB", self.sample.payload,
                      sevenzip.archive(entries, folder_size=3_900_000_000)))
        cases.append(("runtime folder made at a slash", self.sample.payload, runtime_with("sub/extra.dat")))
        results = self.run_all(cases)
        for what, (isolated, outcome, (_, said)) in results.items():
            with self.subTest(what):
                if what.endswith("made at a slash"):
                    self.assertEqual((0, []), (outcome.code, outcome.windows))
                    self.assertIn("sound", said)
                    continue
                error = 3 if what.startswith("runtime of") or "block" in what else 2
                self.assertEqual(unsigned(-error), outcome.code)
                self.assertEqual([robust.FATAL[error]], [w.text for w in outcome.windows])
                self.assertEqual([], os.listdir(isolated.destination))
                self.assertIn("runtime archive: " if error == 3 else "runtime entry ", said)
        for name in names:
            with self.subTest(name):
                self.assertIn("runtime entry %s: " % quoted(name), results["runtime entry " + name][2][1])


LINK_PAYLOAD = {"app/data.txt": b"new data", "app/sub/two.txt": b"two", "top.txt": b"top"}


class LinksTest(qvtest.QvTestCase):
    """Links that stand in the destination before the run (Unix symbolic links in the
    prefix's drive, which Wine shows as reparse points for folders) and a hard link: the
    package's folder, and every folder in it, is refused when it is a link, with the
    link and where it points named; a file link or hard link where a file goes is replaced
    as itself. Nothing outside the destination changes. The chosen folder may be a link."""

    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        cls.root = os.path.join(robust.SCRATCH, "links")
        shutil.rmtree(cls.root, ignore_errors=True)
        os.makedirs(cls.root)
        sample = pkgtools.Package.read(robust.SAMPLE)
        cls.package_bytes = pkgtools.assemble(sample.stub, pkgtools.make_archive(LINK_PAYLOAD), sample.runtime)

    def test_links_at_each_place(self):
        # (what, where under the package's folder the link stands or "" for the folder
        # itself, what it points to: "folder", "file", "nothing", "hard" for a hard link)
        cases = [("the package's folder", "", "folder"), ("a folder in it", "app", "folder"),
                 ("a folder deeper in it", "app/sub", "folder"), ("a file link", "app/data.txt", "file"),
                 ("a dangling link", "app/data.txt", "nothing"), ("a hard link", "app/data.txt", "hard")]
        for index, (what, where, kind) in enumerate(cases):
            with self.subTest(what):
                isolated = robust.Isolated(os.path.join(self.root, "case%d" % index), self.package_bytes)
                outside = os.path.join(isolated.folder, "outside")
                os.makedirs(outside)
                kept = os.path.join(outside, "kept.txt")
                with open(kept, "wb") as f:
                    f.write(b"kept")
                folder = os.path.join(isolated.destination, robust.FOLDER)
                link = os.path.join(folder, where) if where else folder
                os.makedirs(os.path.dirname(link), exist_ok=True)
                pointed = {"folder": outside, "file": kept, "nothing": os.path.join(outside, "new.txt")}.get(kind)
                if kind == "hard":
                    os.link(kept, link)
                else:
                    os.symlink(pointed, link)
                # The link's own name (the test helper would resolve it).
                link_name = qvtest.to_windows_path(os.path.dirname(link)) + "\\" + os.path.basename(link)
                log = os.path.join(isolated.folder, "run.log")
                run = qvtest.run_package(isolated.package, isolated.args("/o:replace /log=" + qvtest.to_windows_path(log)),
                                         timeout=120, temp_dir=isolated.temp)
                with open(log, encoding="utf-8") as f:
                    lines = f.read().splitlines()
                self.assertEqual([], run.windows)
                # Outside: the kept file as it was, and nothing new.
                self.assertEqual(["kept.txt"], os.listdir(outside))
                with open(kept, "rb") as f:
                    self.assertEqual(b"kept", f.read())
                if kind == "folder":
                    self.assertEqual(4, run.exit_code, lines)
                    errors = [line for line in lines if line.startswith("Error: ")]
                    self.assertEqual(1, len(errors), lines)
                    self.assertIn(" " + link_name + " -> " + qvtest.to_windows_path(outside), errors[0])
                    self.assertTrue(os.path.islink(link))
                elif run.exit_code == 0:
                    # Replaced as itself: Windows for a file link, and a hard link anywhere.
                    self.assertFalse(os.path.islink(link))
                    self.assertEqual(LINK_PAYLOAD, pkgtools.tree(folder))
                else:
                    # Wine opens a file link, or fails to open a dangling one, as its target
                    # and would delete that by the link's name: reported as a file that cannot
                    # be written, the link left as it was, nothing after it written.
                    self.assertNotEqual("hard", kind)
                    self.assertEqual(1, run.exit_code, lines)
                    self.assertIn("Error: Cannot open file for writing:" + link_name, lines)
                    self.assertTrue(os.path.islink(link))
                self.assertNoWorkFolderLeft(isolated.temp)

    def test_an_attended_run_keeps_the_destination_page_open(self):
        # The refusal names the link; the page stays, and another folder goes on.
        isolated = robust.Isolated(os.path.join(self.root, "attended"), self.package_bytes)
        outside = os.path.join(isolated.folder, "outside")
        os.makedirs(outside)
        linked = os.path.join(isolated.folder, "linked")
        os.makedirs(linked)
        os.symlink(outside, os.path.join(linked, robust.FOLDER))
        edit, next_button, rich, task = dialogids.EDIT, dialogids.NEXT, dialogids.RICH, dialogids.TASK1
        with self.driver() as driver:
            driver.start(isolated.package, "", temp_dir=isolated.temp)
            driver.page(60, edit, robust.TITLE)
            driver.settext(edit, qvtest.to_windows_path(linked) + "\\" + robust.FOLDER)
            driver.click(next_button)
            driver.page(60, 0xFFFF)
            text = driver.text(0xFFFF)
            self.assertIn("It holds a link to another place", text)
            self.assertIn(" -> " + qvtest.to_windows_path(outside), text)
            self.assertScreenshotNotBlank(driver.shot("links-refused-destination"))
            driver.click(1)
            driver.page(60, edit, robust.TITLE)
            driver.settext(edit, qvtest.to_windows_path(isolated.destination) + "\\" + robust.FOLDER)
            driver.click(next_button)
            driver.page(120, rich, robust.TITLE)
            driver.check(task, False)
            driver.click(next_button)
            self.assertEqual(0, driver.exit(60))
        self.assertEqual([], os.listdir(outside))
        self.assertEqual(LINK_PAYLOAD, isolated.extracted())
        self.assertNoWorkFolderLeft(isolated.temp)

    def test_the_chosen_folder_may_be_a_link(self):
        isolated = robust.Isolated(os.path.join(self.root, "chosen"), self.package_bytes)
        real = os.path.join(isolated.folder, "real")
        os.makedirs(real)
        chosen = os.path.join(isolated.folder, "chosen")
        os.symlink(real, chosen)
        run = qvtest.run_package(isolated.package, '/s /d "%s"' % qvtest.to_windows_path(chosen), timeout=120,
                                 temp_dir=isolated.temp)
        self.assertEqual((0, []), (run.exit_code, run.windows))
        self.assertEqual(LINK_PAYLOAD, pkgtools.tree(os.path.join(real, robust.FOLDER)))
        self.assertNoWorkFolderLeft(isolated.temp)


if __name__ == "__main__":
    unittest.main(verbosity=2)
