"""The benchmark's three payloads, made from a fixed seed so that every run packs the same bytes.

  a  69 MiB like the sample's: a 60 MiB cabinet (already compressed: random bytes) and a
     9 MiB database (compressible records)
  b  300 MiB of compressible files: a few hundred text and record files in folders
  c  5,000 small files (a few hundred bytes to 4 KiB) in nested folders
"""
import os
import random
import shutil

MIB = 1024 * 1024
# Changing what a payload holds changes this, so that an old payload on disk is made anew.
GENERATOR_VERSION = 1
# Every payload file and folder gets this modification time: the packages are the same
# bytes on every run.
FIXED_TIME = 1700000000

CASES = {
    'a': '69 MiB: 60 MiB cabinet + 9 MiB database',
    'b': '300 MiB: 400 compressible files',
    'c': '5,000 small files',
}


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


def _make_a(root, rng, vocab):
    _write(root, 'Data1.cab', rng.randbytes(60 * MIB))
    _write(root, 'Catalog.db', _records(rng, vocab, 9 * MIB))


def _make_b(root, rng, vocab):
    count = 400
    # Sizes spread over two orders of magnitude, scaled to 300 MiB in all.
    raw = [rng.lognormvariate(0, 1) for _ in range(count)]
    scale = 300 * MIB / sum(raw)
    sizes = [max(1024, int(r * scale)) for r in raw]
    sizes[-1] += 300 * MIB - sum(sizes)
    for index, size in enumerate(sizes):
        folder = 'part%02d' % (index % 12)
        if index % 2:
            _write(root, '%s/table%03d.dat' % (folder, index), _records(rng, vocab, size, index * 10 ** 6))
        else:
            _write(root, '%s/notes%03d.txt' % (folder, index), _text(rng, vocab, size))


def _make_c(root, rng, vocab):
    for index in range(5000):
        depth = index % 3
        folder = '/'.join('d%d' % ((index // (7 ** level)) % 7) for level in range(depth + 1))
        size = rng.randint(200, 4096)
        data = _text(rng, vocab, size) if index % 3 else _records(rng, vocab, size, index)
        _write(root, '%s/file%04d.txt' % (folder, index), data)


MAKERS = {'a': _make_a, 'b': _make_b, 'c': _make_c}


def _fix_times(root):
    for base, folders, files in os.walk(root, topdown=False):
        for name in files + folders:
            os.utime(os.path.join(base, name), (FIXED_TIME, FIXED_TIME))


def ensure_payload(case, folder, seed):
    """Makes payload <case> in folder unless the same generator and seed made it there
    before. Returns the folder."""
    stamp = folder + '.stamp'
    wanted = 'version %d seed %d\n' % (GENERATOR_VERSION, seed)
    if os.path.isdir(folder) and os.path.isfile(stamp):
        with open(stamp) as f:
            if f.read() == wanted:
                return folder
    shutil.rmtree(folder, ignore_errors=True)
    if os.path.exists(stamp):
        os.remove(stamp)
    rng = random.Random('%d-%s' % (seed, case))
    vocab = _vocabulary(rng)
    MAKERS[case](folder, rng, vocab)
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
