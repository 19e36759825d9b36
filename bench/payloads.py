"""The benchmark's payloads, made from a fixed seed so that every run packs the same bytes.

  a  69 MiB like the sample's: a 60 MiB cabinet (already compressed: random bytes) and a
     9 MiB database (compressible records)
  b  300 MiB of compressible files: a few hundred text and record files in folders
  c  5,000 small files (a few hundred bytes to 4 KiB) in nested folders
  d  real Windows binaries: Wine's own PE files (the installed wine32's i386-windows folder,
     about 750 DLLs and programs), copied as they are
  e  one large file (512 MiB), like a disk image or a database: pieces of records, of text and
     of already-compressed bytes
  f  Wine's PE files as d, with their debug information stripped (about 211 MiB): executables
     as a product ships them
  g  1.5 GiB: 1 GiB of text in files of 64 MiB, 0.5 GiB of already-compressed files
  h  3 GiB: 2 GiB of text, 1 GiB of already-compressed files, as g
  i  13 bytes: one short text file, the package floor (what every package carries); it is
     packed and sized, never run

A quick payload (QV_BENCH_QUICK=1) is the same kind at a tenth of the size or less, to check
that the benchmark works (i stays 13 bytes).
"""
import concurrent.futures
import os
import random
import shutil
import subprocess

MIB = 1024 * 1024
# Changing what a payload holds changes this, so that an old payload on disk is made anew.
GENERATOR_VERSION = 1
# Where the installed wine32 keeps its Windows-side binaries (payload d).
WINE_WINDOWS_FOLDER = '/usr/lib/i386-linux-gnu/wine/i386-windows'
# Every payload file and folder gets this modification time: the packages are the same
# bytes on every run.
FIXED_TIME = 1700000000

CASES = {
    'a': '69 MiB: 60 MiB cabinet + 9 MiB database',
    'b': '300 MiB: 400 compressible files',
    'c': '5,000 small files',
    'd': "Wine's PE files (DLLs, programs)",
    'e': 'one large file (512 MiB)',
    'f': "Wine's PE files, debug information stripped",
    'g': '1.5 GiB: 1 GiB text + 0.5 GiB compressed',
    'h': '3 GiB: 2 GiB text + 1 GiB compressed',
    'i': '13 bytes: the package floor',
}
QUICK_CASES = {
    'a': '7 MiB: 6 MiB cabinet + 1 MiB database',
    'b': '30 MiB: 40 compressible files',
    'c': '500 small files',
    'd': "Wine's PE files, the first 16 MiB",
    'e': 'one file (24 MiB)',
    'f': "Wine's PE files stripped, the first 16 MiB",
    'g': '24 MiB: 16 MiB text + 8 MiB compressed',
    'h': '48 MiB: 32 MiB text + 16 MiB compressed',
    'i': '13 bytes: the package floor',
}
# The full payloads' sizes in MiB, about (d and f follow the installed Wine): the targets
# that hold from a payload size up are applied to a quick payload by its full one's size.
FULL_MIB = {'a': 69, 'b': 300, 'c': 11, 'd': 550, 'e': 512, 'f': 211, 'g': 1536, 'h': 3072, 'i': 0}
# The payloads that are packed and sized but not run: extracting 13 bytes times nothing
# but Wine's start-up.
SIZED_ONLY = ('i',)
FLOOR_SIZE = 13
# The payloads that scale: (text files, compressed files) of LARGE_FILE bytes each.
LARGE_FILE = 64 * MIB
QUICK_LARGE_FILE = 1 * MIB
LARGE_COUNTS = {'g': (16, 8), 'h': (32, 16)}


def _vocabulary(rng, count=3000):
    letters = 'etaoinshrdlucmfwypvbgkqjxz'
    weights = [26 - i for i in range(26)]
    words = set()
    while len(words) < count:
        words.add(''.join(rng.choices(letters, weights, k=rng.randint(2, 10))))
    words = sorted(words)
    rng.shuffle(words)
    # Zipf-like: the first words are much more frequent than the last.
    cumulative, total = [], 0.0
    for rank in range(1, count + 1):
        total += 1.0 / rank
        cumulative.append(total)
    return words, cumulative


def _text(rng, vocab, size):
    """Prose-like lines of words; compresses about 3 to 4 times."""
    words, cumulative = vocab
    out, length = [], 0
    while length < size:
        line = ' '.join(rng.choices(words, cum_weights=cumulative, k=rng.randint(6, 16)))
        line = line[:1].upper() + line[1:] + '.\n'
        out.append(line)
        length += len(line)
    return ''.join(out).encode('ascii')[:size]


def _records(rng, vocab, size, first_id=1):
    """Database-like rows: increasing ids, dates, amounts, codes and names; compresses
    about 4 to 6 times."""
    words = vocab[0][:400]
    out, length, key = [], 0, first_id
    while length < size:
        key += rng.randint(1, 3)
        row = '%08d|%s %s|2024-%02d-%02d|%d.%02d|%s-%04d|%s\n' % (
            key, rng.choice(words).capitalize(), rng.choice(words).capitalize(),
            rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 99999), rng.randint(0, 99),
            rng.choice(('NEW', 'PAID', 'OPEN', 'SHIP', 'HOLD')), rng.randint(0, 9999),
            rng.choice(words))
        out.append(row)
        length += len(row)
    return ''.join(out).encode('ascii')[:size]


def _write(root, relative, data):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def _make_a(root, rng, vocab, quick):
    _write(root, 'Data1.cab', rng.randbytes((6 if quick else 60) * MIB))
    _write(root, 'Catalog.db', _records(rng, vocab, (1 if quick else 9) * MIB))


def _make_b(root, rng, vocab, quick):
    count = 40 if quick else 400
    total = (30 if quick else 300) * MIB
    # Sizes spread over two orders of magnitude, scaled to the total.
    raw = [rng.lognormvariate(0, 1) for _ in range(count)]
    scale = total / sum(raw)
    sizes = [max(1024, int(r * scale)) for r in raw]
    sizes[-1] += total - sum(sizes)
    for index, size in enumerate(sizes):
        folder = 'part%02d' % (index % 12)
        if index % 2:
            _write(root, '%s/table%03d.dat' % (folder, index), _records(rng, vocab, size, index * 10 ** 6))
        else:
            _write(root, '%s/notes%03d.txt' % (folder, index), _text(rng, vocab, size))


def _make_c(root, rng, vocab, quick):
    for index in range(500 if quick else 5000):
        depth = index % 3
        folder = '/'.join('d%d' % ((index // (7 ** level)) % 7) for level in range(depth + 1))
        size = rng.randint(200, 4096)
        data = _text(rng, vocab, size) if index % 3 else _records(rng, vocab, size, index)
        _write(root, '%s/file%04d.txt' % (folder, index), data)


def _wine_files():
    """The names of the files in Wine's system folder, sorted."""
    names = sorted(n for n in os.listdir(WINE_WINDOWS_FOLDER)
                   if os.path.isfile(os.path.join(WINE_WINDOWS_FOLDER, n)))
    if not names:
        raise OSError('%s holds no files: is wine32 installed?' % WINE_WINDOWS_FOLDER)
    return names


def _make_d(root, rng, vocab, quick):
    names = _wine_files()
    os.makedirs(root)
    copied = 0
    for name in names:
        source = os.path.join(WINE_WINDOWS_FOLDER, name)
        if quick and copied + os.path.getsize(source) > 16 * MIB:
            continue
        shutil.copyfile(source, os.path.join(root, name))
        copied += os.path.getsize(source)


def _make_f(root, rng, vocab, quick):
    """d's files through the cross toolchain's strip --strip-debug; a file it cannot strip
    (not a PE image) is copied as it is."""
    names = _wine_files()
    os.makedirs(root)
    copied = 0
    for name in names:
        source, target = os.path.join(WINE_WINDOWS_FOLDER, name), os.path.join(root, name)
        if subprocess.run(['i686-w64-mingw32-strip', '--strip-debug', '-o', target, source],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            shutil.copyfile(source, target)
        copied += os.path.getsize(target)
        if quick and copied > 16 * MIB:
            break


def _large_file(job):
    """One file of a scaling payload, from a generator of its own, so that the files are made
    side by side and none repeats another."""
    path, kind, size, seed = job
    rng = random.Random(seed)
    vocab = _vocabulary(random.Random(seed.rsplit('-', 1)[0]))
    with open(path, 'wb') as f:
        if kind == 'text':
            piece = min(size, 4 * MIB)
            for _ in range(size // piece):
                f.write(_text(rng, vocab, piece))
        else:
            f.write(rng.randbytes(size))


def _make_large(case, root, seed, quick):
    texts, compressed = LARGE_COUNTS[case]
    size = QUICK_LARGE_FILE if quick else LARGE_FILE
    jobs = []
    for folder, kind, count, name in (('docs', 'text', texts, 'chapter%02d.txt'),
                                      ('media', 'random', compressed, 'clip%02d.bin')):
        os.makedirs(os.path.join(root, folder))
        jobs += [(os.path.join(root, folder, name % index), kind, size, '%d-%s-%s%d' % (seed, case, kind, index))
                 for index in range(count)]
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        list(pool.map(_large_file, jobs))


def _make_e(root, rng, vocab, quick):
    """Pieces of 4 MiB (1 MiB quick) in a fixed order: records, text, records, compressed
    bytes, text. Every piece is generated anew, so no piece repeats another one, which a
    large dictionary would find and a small one would not."""
    piece = (1 if quick else 4) * MIB
    count = 24 if quick else 128
    kinds = ('records', 'text', 'records', 'random', 'text')
    os.makedirs(root)
    with open(os.path.join(root, 'Varnel.vhd'), 'wb') as f:
        for index in range(count):
            kind = kinds[index % len(kinds)]
            if kind == 'random':
                f.write(rng.randbytes(piece))
            elif kind == 'text':
                f.write(_text(rng, vocab, piece))
            else:
                f.write(_records(rng, vocab, piece, index * 10 ** 6))


def _make_i(root, rng, vocab, quick):
    _write(root, 'readme.txt', _text(rng, vocab, FLOOR_SIZE))


MAKERS = {'a': _make_a, 'b': _make_b, 'c': _make_c, 'd': _make_d, 'e': _make_e, 'f': _make_f,
          'i': _make_i}


def _fix_times(root):
    for base, folders, files in os.walk(root, topdown=False):
        for name in files + folders:
            os.utime(os.path.join(base, name), (FIXED_TIME, FIXED_TIME))


def _source_version(case):
    """What payload d is copied from, so that another Wine makes it anew."""
    if case not in ('d', 'f'):
        return ''
    names = sorted(os.listdir(WINE_WINDOWS_FOLDER)) if os.path.isdir(WINE_WINDOWS_FOLDER) else []
    return ' wine files %d, %d bytes' % (len(names), sum(
        os.path.getsize(os.path.join(WINE_WINDOWS_FOLDER, n)) for n in names))


def ensure_payload(case, folder, seed, quick=False):
    """Makes payload <case> (its quick size when quick) in folder unless the same generator
    and seed made it there before. Returns the folder."""
    stamp = folder + '.stamp'
    wanted = 'version %d seed %d%s%s\n' % (GENERATOR_VERSION, seed, ' quick' if quick else '',
                                          _source_version(case))
    if os.path.isdir(folder) and os.path.isfile(stamp):
        with open(stamp) as f:
            if f.read() == wanted:
                return folder
    shutil.rmtree(folder, ignore_errors=True)
    if os.path.exists(stamp):
        os.remove(stamp)
    if case in LARGE_COUNTS:
        _make_large(case, folder, seed, quick)
    else:
        rng = random.Random('%d-%s' % (seed, case))
        vocab = _vocabulary(rng)
        MAKERS[case](folder, rng, vocab, quick)
    _fix_times(folder)
    with open(stamp, 'w') as f:
        f.write(wanted)
    return folder


def tree_summary(folder):
    """(file count, total bytes, largest file) of a folder tree."""
    count = total = largest = 0
    for base, _, files in os.walk(folder):
        for name in files:
            size = os.path.getsize(os.path.join(base, name))
            count += 1
            total += size
            largest = max(largest, size)
    return count, total, largest
