"""Damaged variants of the sample package, each run silently under Wine with a time limit:
truncated at many points; bytes changed in the package header, in each archive's start
header, packed data and header (also with the CRCs made to match again, so that the
reader parses the damage); the header's sizes pointing past the end or into an archive.

Every run must end on its own with a documented exit code and messages that go with it,
no crash, no work folder left, nothing written outside its destination; a variant whose
archives are intact must extract the payload exactly. A summary table is printed (and
written to $QV_BUILD/test-results/mutation-summary.txt).

QV_MUTATION_SCALE multiplies the number of random variants (make mutate-long), with
QV_MUTATION_SEED to choose them (printed, so that a run can be repeated); QV_MUTATION_JOBS
sets the parallel runs (8).
"""
import collections
import concurrent.futures
import os
import random
import shutil
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import robust  # noqa: E402
import sevenzip  # noqa: E402
from robust import pkgtools, qvtest, unsigned  # noqa: E402

FATAL_3 = unsigned(-3)
SUCCESS = 0
FAILED = 1


class Variant:
    """One damaged package. allowed: the exit codes this damage may end with (None: any
    documented one); intact: both archives unchanged, so a success must give the payload."""

    def __init__(self, kind, where, data, allowed=None, intact=False):
        self.kind, self.where, self.data = kind, where, data
        self.allowed, self.intact = allowed, intact


def archive_parts(archive):
    """(packed data end, header start, header end) inside an archive, from its start header."""
    next_offset, next_size = struct.unpack_from("<QQ", archive, 12)
    return 32 + next_offset, 32 + next_offset, 32 + next_offset + next_size


def with_bytes(data, at, new):
    out = bytearray(data)
    out[at:at + len(new)] = new
    return bytes(out)


def flip(data, at, mask):
    out = bytearray(data)
    out[at] ^= mask
    return bytes(out)


def make_variants(sample_bytes, scale, rng):
    s = pkgtools.Package(sample_bytes)
    overlay, size = s.overlay, len(sample_bytes)
    payload_start = overlay + 18
    runtime_start = payload_start + s.payload_size
    runtime_end = runtime_start + len(s.runtime)
    variants = []

    def add(kind, where, data, allowed=None, intact=False):
        variants.append(Variant(kind, where, data, allowed, intact))

    def spread(start, end, count):
        """count offsets in [start, end): the ends and random ones between."""
        if end <= start:
            return []
        points = {start, end - 1}
        while len(points) < min(count, end - start):
            points.add(rng.randrange(start, end))
        return sorted(points)

    # Truncations: before the runtime archive's end nothing can be unpacked; after it
    # (the zero padding) the package is whole.
    regions = [("header", overlay, payload_start, 6), ("payload", payload_start, runtime_start, 14),
               ("runtime", runtime_start, runtime_end, 30), ("padding", runtime_end, size + 1, 3)]
    for name, start, end, count in regions:
        for cut in spread(start, end, count * scale):
            whole = cut >= runtime_end
            add("truncated", "%s at %d" % (name, cut), sample_bytes[:cut],
                {SUCCESS} if whole else {FATAL_3}, intact=whole)

    # The package header byte by byte: the magic and DataEnd are not used beyond "not 0".
    for at in range(18):
        for mask in (0x01, 0x80, 0xFF):
            data = flip(sample_bytes, overlay + at, mask)
            field = "magic" if at < 2 else "PayloadSize" if at < 10 else "DataEnd"
            allowed = {SUCCESS} if field != "PayloadSize" else None
            add("header byte", "%s +%d ^%02X" % (field, at, mask), data, allowed, intact=allowed is not None)

    # The header's sizes pointing elsewhere.
    payload_size, data_end = s.payload_size, s.data_end
    lies = {
        "PayloadSize 0": (0, data_end), "PayloadSize 1": (1, data_end),
        "PayloadSize into the payload": (payload_size // 2, data_end),
        "PayloadSize one short": (payload_size - 1, data_end),
        "PayloadSize one long": (payload_size + 1, data_end),
        "PayloadSize into the runtime": (payload_size + len(s.runtime) // 2, data_end),
        "PayloadSize to the end": (size - payload_start, data_end),
        "PayloadSize past the end": (size, data_end), "PayloadSize 4 GiB": (1 << 32, data_end),
        "PayloadSize 2^63": (1 << 63, data_end), "PayloadSize 2^64-1": ((1 << 64) - 1, data_end),
        "PayloadSize back to the payload": ((1 << 64) - 18, data_end),
        "DataEnd 0": (payload_size, 0), "DataEnd 1": (payload_size, 1),
        "DataEnd past the end": (payload_size, size * 2), "DataEnd 2^64-1": (payload_size, (1 << 64) - 1),
    }
    for where, (lie_size, lie_end) in lies.items():
        data = with_bytes(sample_bytes, overlay + 2, struct.pack("<QQ", lie_size, lie_end))
        # Where the search from the lying start still meets the runtime archive first, the
        # package works: the payload's place comes from the overlay, not from PayloadSize.
        finds_runtime = 0 < lie_size <= payload_size and lie_end != 0
        if lie_end == 0 or lie_size == 0:
            allowed = {FATAL_3}
        elif finds_runtime:
            allowed = {SUCCESS}
        else:
            allowed = None
        add("header size", where, data, allowed, intact=finds_runtime)

    # Each archive: its start header byte by byte, its packed data and its header, with
    # the CRCs as they are (the damage is caught by a CRC or the decoder) and with the
    # CRCs made to match (the reader parses the damaged numbers).
    for name, start, archive in (("payload", payload_start, s.payload), ("runtime", runtime_start, s.runtime)):
        packed_end, header_start, header_end = archive_parts(archive)
        # A damaged payload fails the extraction; a damaged runtime fails the start-up. A
        # runtime start header that no longer matches is passed over by the search, which
        # then finds nothing (or, for the minor version, reads it as it is).
        damaged = {FAILED} if name == "payload" else {FATAL_3}
        for at in range(32):
            mask = rng.choice((0x01, 0x10, 0x80, 0xFF))
            allowed = None if at == 7 else damaged
            add("%s start header" % name, "+%d ^%02X" % (at, mask), flip(sample_bytes, start + at, mask), allowed)
        for at in spread(32, packed_end, 12 * scale):
            add("%s packed data" % name, "+%d" % at, flip(sample_bytes, start + at, rng.randrange(1, 256)), damaged)
        for at in spread(header_start, header_end, 12 * scale):
            add("%s header" % name, "+%d" % at, flip(sample_bytes, start + at, rng.randrange(1, 256)), damaged)
        for at in spread(header_start, header_end, 40 * scale):
            edited = bytearray(archive)
            edited[at] = rng.choice((0x00, 0x01, 0x7F, 0x80, 0xFF, edited[at] ^ rng.randrange(1, 256)))
            fixed = fix_crcs(bytes(edited))
            add("%s header, CRC fixed" % name, "+%d = %02X" % (at, edited[at]),
                sample_bytes[:start] + fixed + sample_bytes[start + len(archive):])
        # The start header's next-header offset and size pointing elsewhere, CRC fixed.
        next_offset, next_size = struct.unpack_from("<QQ", archive, 12)
        pointers = {"next header past the end": (next_offset + len(archive), next_size),
                    "next header into the packed data": (next_offset // 2, next_size),
                    "next header size past the end": (next_offset, next_size + len(archive)),
                    "next header size 0": (next_offset, 0), "next header size 1": (next_offset, 1),
                    "next header at 2^63": (1 << 63, next_size), "next header size 2^64-1": (next_offset, (1 << 64) - 1),
                    "next header one early": (next_offset - 1, next_size + 1)}
        for where, (offset, length) in pointers.items():
            edited = with_bytes(archive, 12, struct.pack("<QQ", offset, length))
            fixed = fix_crcs(edited, keep_header_crc=True)
            add("%s start header, CRC fixed" % name, where,
                sample_bytes[:start] + fixed + sample_bytes[start + len(archive):])
    return variants


def fix_crcs(archive, keep_header_crc=False):
    """The archive with its header CRC (unless kept) and its start-header CRC recomputed."""
    if not keep_header_crc:
        return sevenzip.fix_crcs(archive)
    out = bytearray(archive)
    struct.pack_into("<I", out, 8, zlib.crc32(bytes(out[12:32])) & 0xFFFFFFFF)
    return bytes(out)


class MutationTest(qvtest.QvTestCase):
    def test_damaged_packages_end_cleanly(self):
        scale = int(os.environ.get("QV_MUTATION_SCALE", "1"))
        seed = int(os.environ.get("QV_MUTATION_SEED", "1" if scale == 1 else str(int(time.time()))))
        jobs = int(os.environ.get("QV_MUTATION_JOBS", "8"))
        print("mutation suite: scale %d, seed %d, %d parallel runs" % (scale, seed, jobs))
        with open(robust.SAMPLE, "rb") as f:
            sample_bytes = f.read()
        sample = pkgtools.Package(sample_bytes)
        expected_payload = pkgtools.extract_all(sample.payload)
        names = robust.stray_names(list(expected_payload) + list(pkgtools.extract_all(sample.runtime)))
        variants = make_variants(sample_bytes, scale, random.Random(seed))

        root = os.path.join(robust.SCRATCH, "mutation")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "runs"))
        os.makedirs(os.path.join(root, "cwd"))
        watched = robust.snapshot(robust.watched_folders())
        pool = robust.DriverPool(os.path.join(root, "cwd"))
        results = [None] * len(variants)

        def run(index):
            variant = variants[index]
            run_folder = robust.Isolated(os.path.join(root, "runs", "%04d" % index), variant.data)
            outcome = pool.run(run_folder.package, run_folder.args(), run_folder.temp, timeout=60)
            problems = []
            if outcome.failure:
                problems.append(outcome.failure)
            else:
                problems += robust.check_outcome(outcome.code, outcome.windows)
                if variant.allowed is not None and outcome.code not in variant.allowed:
                    problems.append("exit code %d, expected one of %s" % (outcome.code, sorted(variant.allowed)))
                if outcome.code == 0 and variant.intact and run_folder.extracted() != expected_payload:
                    problems.append("the payload came out different: %s" % sorted(run_folder.extracted()))
            problems += run_folder.leftovers()
            if not problems:
                run_folder.remove()
            results[index] = (outcome, problems)

        started = time.monotonic()
        try:
            with concurrent.futures.ThreadPoolExecutor(jobs) as executor:
                list(executor.map(run, range(len(variants))))
        finally:
            pool.close()
        elapsed = time.monotonic() - started
        global_problems = pool.cwd_leftovers() + robust.grown(watched, names)

        summary = summarise(variants, results, elapsed, global_problems)
        print(summary)
        os.makedirs(os.path.join(robust.BUILD, "test-results"), exist_ok=True)
        with open(os.path.join(robust.BUILD, "test-results", "mutation-summary.txt"), "w") as f:
            f.write(summary + "\n")
        failures = [(v, r[1]) for v, r in zip(variants, results) if r[1]]
        self.assertEqual([], global_problems)
        self.assertEqual([], ["%s, %s: %s" % (v.kind, v.where, "; ".join(p)) for v, p in failures])


def summarise(variants, results, elapsed, global_problems):
    by_code = collections.Counter()
    by_message = collections.Counter()
    by_kind = collections.defaultdict(collections.Counter)
    failures = []
    for variant, (outcome, problems) in zip(variants, results):
        code = "hang" if outcome.code is None else robust.EXIT_CODES.get(outcome.code, "0x%08X" % outcome.code)
        by_code[code] += 1
        by_kind[variant.kind][code] += 1
        labels = [robust.window_label(w) or "unknown: %r" % w.text for w in outcome.windows] or ["(none)"]
        for label in labels:
            by_message[label] += 1
        if problems:
            failures.append("  %s, %s: %s" % (variant.kind, variant.where, "; ".join(problems)))
    lines = ["", "Damaged packages: %d variants in %.0f s, %d failed" % (len(variants), elapsed, len(failures)),
             "", "By exit code:"]
    lines += ["  %6d  %s" % (count, code) for code, count in sorted(by_code.items(), key=lambda x: -x[1])]
    lines += ["", "By message (a run may show several):"]
    lines += ["  %6d  %s" % (count, label) for label, count in sorted(by_message.items(), key=lambda x: -x[1])]
    lines += ["", "By damage:"]
    for kind in sorted(by_kind):
        counts = by_kind[kind]
        lines.append("  %6d  %-34s %s" % (sum(counts.values()), kind,
                                          ", ".join("%s: %d" % (c, n) for c, n in sorted(counts.items()))))
    lines += ["", "Failures:"] + (failures + ["  " + p for p in global_problems] or ["  none"])
    return "\n".join(lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
