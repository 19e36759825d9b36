"""Reads the strace logs of the benchmark's traced runs: bytes read from a file (and which
of its ranges), the moment the runtime library is loaded, and the time the extraction
spends in writes and in calls to the Wine server.

The logs come from strace -f -ttt -T -y: every line is "<tid> <seconds> <call>", a call's
file descriptors carry their path ("3</tmp/x.exe>"), and its duration ends the line. A
call that another thread interrupts is split into "<unfinished ...>" and "<... resumed>".
"""
import re

STRACE_CALLS = 'execve,read,pread64,readv,preadv,write,pwrite64,writev,close,lseek,_llseek,exit_group'

_LINE = re.compile(r'^(\d+)\s+(\d+\.\d+)\s+(.*)$')
_RESUMED = re.compile(r'^<\.\.\. (\w+) resumed>(.*)$')
_CALL = re.compile(r'^(\w+)\((\d+)<([^>]*)>')
_RESULT = re.compile(r'\)\s+=\s+(-?\d+|\?)[^<]*(?:<([\d.]+)>)?\s*$')
_LLSEEK_TO = re.compile(r'\[(\d+)\], SEEK_')

READS = ('read', 'pread64', 'readv', 'preadv')
WRITES = ('write', 'pwrite64', 'writev')


class Call:
    __slots__ = ('tid', 'time', 'name', 'fd', 'path', 'text', 'result', 'duration')

    def __init__(self, tid, time, name, fd, path, text, result, duration):
        self.tid, self.time, self.name, self.fd, self.path = tid, time, name, fd, path
        self.text, self.result, self.duration = text, result, duration


def parse(path):
    """Every call of a log, in the order they began; fd and path are None where strace
    showed no descriptor with a path."""
    pending = {}
    calls = []
    with open(path, encoding='utf-8', errors='replace') as log:
        for line in log:
            match = _LINE.match(line.rstrip('\n'))
            if not match:
                continue
            tid, time, rest = int(match.group(1)), float(match.group(2)), match.group(3)
            if rest.startswith('---') or rest.startswith('+++'):
                continue
            resumed = _RESUMED.match(rest)
            if resumed:
                began = pending.pop(tid, None)
                if began is None:
                    continue
                time, rest = began[0], began[1] + resumed.group(2)
            elif rest.endswith('<unfinished ...>'):
                pending[tid] = (time, rest[:-len('<unfinished ...>')].rstrip())
                continue
            name = rest.split('(', 1)[0]
            result = _RESULT.search(rest)
            value = None
            duration = 0.0
            if result:
                value = None if result.group(1) == '?' else int(result.group(1))
                duration = float(result.group(2)) if result.group(2) else 0.0
            call = _CALL.match(rest)
            if call:
                calls.append(Call(tid, time, name, int(call.group(2)), call.group(3), rest, value, duration))
            else:
                calls.append(Call(tid, time, name, None, None, rest, value, duration))
    calls.sort(key=lambda c: c.time)
    return calls


def _args_tail(text):
    """The arguments of a call, without its name and result."""
    return text[text.index('(') + 1:text.rindex(') =')] if ') =' in text else ''


def read_ranges(calls, path):
    """[(offset, length, time)] of every read of path, the offsets followed through read
    and seek calls (per descriptor; a descriptor first seen is at offset 0)."""
    positions = {}
    ranges = []
    for call in calls:
        if call.fd is None:
            continue
        if call.name == 'close':
            positions.pop(call.fd, None)
            continue
        if call.path != path:
            continue
        at = positions.get(call.fd, 0)
        if call.name == '_llseek':
            moved = _LLSEEK_TO.search(call.text)
            if moved and call.result == 0:
                positions[call.fd] = int(moved.group(1))
        elif call.name == 'lseek':
            if call.result is not None and call.result >= 0:
                positions[call.fd] = call.result
        elif call.name in READS and call.result and call.result > 0:
            if call.name in ('pread64', 'preadv'):
                offset = int(_args_tail(call.text).rsplit(', ', 1)[-1])
                ranges.append((offset, call.result, call.time))
            else:
                ranges.append((at, call.result, call.time))
                positions[call.fd] = at + call.result
    return ranges


def covered(ranges, start=0, end=None):
    """(bytes read, distinct bytes read) of the ranges within [start, end)."""
    total = 0
    pieces = []
    for offset, length, _ in ranges:
        low, high = max(offset, start), offset + length if end is None else min(offset + length, end)
        if high > low:
            total += high - low
            pieces.append((low, high))
    pieces.sort()
    distinct, reach = 0, None
    for low, high in pieces:
        if reach is None or low > reach:
            distinct += high - low
            reach = high
        elif high > reach:
            distinct += high - reach
            reach = high
    return total, distinct


def extraction_split(calls, package, destination):
    """What the writing thread of a traced package run spent its extraction on, or None
    with a reason.

    The extraction runs from the first read of the package after Wine's loader first read
    QVCore.dll to the last call on an extracted file; the writing thread is the one that
    writes most of the extracted files. write is its time inside write calls on them.
    Every thread of a Wine process has three pipes to the Wine server: it writes requests
    to one, reads their replies from another and waits on the third until an object it
    waits for (another thread's event) is signalled. server is the time on the first two
    (creating, stamping and closing files and folders, and every other request), waiting
    the time on the third (waiting for the decoding threads). All three are summed less
    the tracer's floor, the shortest request seen, for each call: strace's -T also counts
    its own handling of a call. decoders counts the other threads that read the package
    during the extraction."""
    core = next((c.time for c in calls if c.name in READS and c.path
                 and c.path.lower().endswith('/qvcore.dll')), None)
    if core is None:
        return None, 'QVCore.dll was never read'
    prefix = destination.rstrip('/') + '/'
    start = next((c.time for c in calls if c.time > core and c.path == package and c.name in READS), None)
    touches = [c for c in calls if c.path and c.path.startswith(prefix)]
    if start is None or not touches:
        return None, 'no extraction seen'
    stop = max(c.time + c.duration for c in touches)
    writes = [c for c in touches if c.name in WRITES]
    per_thread = {}
    for c in writes:
        per_thread[c.tid] = per_thread.get(c.tid, 0) + 1
    worker = max(per_thread, key=per_thread.get) if per_thread else calls[0].tid
    pipe = [c for c in calls if c.tid == worker and c.path and c.path.startswith('pipe:')
            and start <= c.time <= stop]
    requests = [c for c in pipe if c.name in WRITES]
    reads = {}
    for c in pipe:
        if c.name in READS:
            reads[c.fd] = reads.get(c.fd, 0) + 1
    reply = max(reads, key=reads.get) if reads else None
    floor = min((c.duration for c in requests), default=0.0)
    net = lambda chosen: sum(max(0.0, c.duration - floor) for c in chosen)
    decoders = {c.tid for c in calls if c.path == package and c.name in READS and start <= c.time <= stop}
    decoders.discard(worker)
    return {
        'write': net(writes),
        'server': net(c for c in pipe if c.name in WRITES or c.fd == reply),
        'waiting': net(c for c in pipe if c.name in READS and c.fd != reply),
        'requests': len(requests),
        'files': len({c.path for c in writes}),
        'decoders': len(decoders),
        'floor': floor,
        'written': sum(c.result for c in writes if c.result and c.result > 0),
    }, None
