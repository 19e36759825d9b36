"""make bench: how fast a package extracts under Wine, next to 7-Zip's own extractor on the
same archive, and what it reads and holds while it does.

For each of three generated payloads (bench/payloads.py) it packs a package with qvpack,
cuts the payload archive out of it, and runs, QV_BENCH_RUNS times each (default 5,
interleaved, the median reported):
  the package silently under Wine      wine PKG.exe /s /d <folder>
  7zz x and 7zz x -mmt1                natively, on the same .7z
  a trivial Windows program            Wine's cost of starting a GUI process with the stub's
                                       system libraries, taken out
The package runs are timed phase by phase from outside (bench/phasewatch.py, inotify). Then
one traced run of each (strace, bench/tracing.py) gives the bytes read and what the package's
writing thread spent in calls, and, under a display, the test driver's elapsed gives the time
from launch to the destination page.
The tables go to the terminal and to $QV_BUILD/bench/results.md.

Environment: QV_BUILD (the build folder), QV_BENCH_RUNS (runs per figure),
QV_BENCH_CASES (a subset such as "a,c"), QV_BENCH_SEED (the payloads' seed, default 1).
"""
import glob
import hashlib
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'lib'))
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'package'))
sys.path.insert(0, HERE)

import payloads  # noqa: E402
import phasewatch  # noqa: E402
import pkgtools  # noqa: E402
import qvtest  # noqa: E402
import tracing  # noqa: E402

MIB = 1024 * 1024
KIB = 1024
BUILD = os.path.abspath(os.environ.get('QV_BUILD') or os.path.join(SOURCE, 'build'))
os.environ['QV_BUILD'] = BUILD
# As tools/wine-env.sh: the build folder's own prefix unless one is set.
os.environ['WINEPREFIX'] = os.environ.get('WINEPREFIX') or os.path.join(BUILD, 'wineprefix')
BIN = os.path.join(BUILD, 'bin')
WORK = os.path.join(BUILD, 'bench')
RUNS = max(1, int(os.environ.get('QV_BENCH_RUNS') or 5))
SEED = int(os.environ.get('QV_BENCH_SEED') or 1)
CASES = [c for c in (os.environ.get('QV_BENCH_CASES') or 'a,b,c').replace(' ', '').split(',') if c]
RUN_TIMEOUT = 900
GNU_TIME = '/usr/bin/time'
PAGE_CONTROL = 20        # the destination page's folder box (it holds Next, 1, as well)

# The targets the figures are held against.
TIME_FACTOR = 1.1        # extraction (Wine's start-up taken out) against 7zz, cases a and b
MEMORY_MARGIN = 8 * MIB  # peak memory above the largest block
STUB_LIMIT = 96 * KIB    # the stub image
READ_SLACK = 64 * KIB    # bytes of the archives read beyond their size (headers, search window)

PROGRAMS = ('stub', '7zz', '7zz1', 'trivial')
LABELS = {
    'stub': 'package under Wine (/s)',
    'net': '  the same, Wine start-up taken out',
    '7zz': '7zz x',
    '7zz1': '7zz x -mmt1',
    'trivial': 'trivial program under Wine',
}


def say(text):
    print('[bench] ' + text, flush=True)


# ---------------------------------------------------------------- the machine

def first_line(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        lines = [l.strip() for l in (out.stdout + out.stderr).splitlines() if l.strip()]
        return lines[0] if lines else '?'
    except (OSError, subprocess.TimeoutExpired):
        return 'not found'


def machine_lines():
    cpu = '?'
    try:
        with open('/proc/cpuinfo') as f:
            for line in f:
                if line.startswith('model name'):
                    cpu = line.split(':', 1)[1].strip()
                    break
    except OSError:
        pass
    memory = '?'
    try:
        with open('/proc/meminfo') as f:
            memory = '%.0f GiB' % (int(f.readline().split()[1]) / MIB)
    except (OSError, ValueError, IndexError):
        pass
    seven = next((l for l in subprocess.run(['7zz'], capture_output=True, text=True).stdout.splitlines()
                  if l.startswith('7-Zip')), '?') if shutil.which('7zz') else 'not found'
    return [
        'Wine: %s' % first_line(['wine', '--version']),
        '7zz: %s' % seven.split(':')[0].strip(),
        'Machine: %s, nproc %d, %s RAM, %s %s' % (cpu, os.cpu_count() or 0, memory, platform.system(),
                                                  platform.release()),
        'strace: %s' % first_line(['strace', '-V']),
    ]


# ---------------------------------------------------------------- inputs

def digest(paths):
    h = hashlib.sha256()
    for path in paths:
        h.update(path.encode())
        with open(path, 'rb') as f:
            h.update(f.read())
    return h.hexdigest()


def build_windows_program(name):
    """bench/<name>.c into $QV_BUILD/bench/<name>.exe, when the source is newer."""
    source = os.path.join(HERE, name + '.c')
    target = os.path.join(WORK, name + '.exe')
    if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(source):
        subprocess.run(['i686-w64-mingw32-gcc', '-O2', '-s', '-mwindows', '-o', target, source], check=True)
    return target


class Case:
    def __init__(self, name):
        self.name = name
        self.title = payloads.CASES[name]
        self.payload = os.path.join(WORK, 'payload-' + name)
        self.package = os.path.join(WORK, 'packages', name + '.exe')
        self.archive = os.path.join(WORK, 'packages', name + '.7z')
        self.files = self.total = 0
        self.block = 0
        self.blocks = 0
        self.overlay = self.payload_size = self.runtime_size = 0
        self.results = {p: [] for p in PROGRAMS}     # [Run]
        self.traces = {}                               # program -> dict
        self.pages = []                                # ms, or failure texts
        self.failures = []


def prepare_case(case):
    say('case %s: payload (%s)' % (case.name, case.title))
    payloads.ensure_payload(case.name, case.payload, SEED)
    case.files, case.total, _ = payloads.tree_summary(case.payload)
    inputs = [os.path.join(BIN, 'qvpack'), os.path.join(BIN, 'qvstub.exe'), os.path.join(BIN, 'QVCore.dll')]
    runtime = os.path.join(BIN, 'runtime')
    inputs += sorted(os.path.join(runtime, n) for n in os.listdir(runtime))
    key = digest(inputs) + ' ' + case.payload + '.stamp ' + open(case.payload + '.stamp').read()
    key_file = case.package + '.key'
    os.makedirs(os.path.dirname(case.package), exist_ok=True)
    if not (os.path.exists(case.package) and os.path.exists(key_file) and open(key_file).read() == key):
        say('case %s: packing with qvpack' % case.name)
        for stale in (case.package, key_file):
            if os.path.exists(stale):
                os.remove(stale)
        subprocess.run([os.path.join(BIN, 'qvpack'), 'build', '--payload', case.payload, '-o', case.package],
                       check=True, stdout=subprocess.DEVNULL)
        with open(key_file, 'w') as f:
            f.write(key)
    package = pkgtools.Package.read(case.package)
    case.overlay, case.payload_size = package.overlay, package.payload_size
    case.runtime_size = len(package.runtime)
    with open(case.archive, 'wb') as f:
        f.write(package.payload)
    case.blocks, case.block = largest_block(case.archive, case.total)


def largest_block(archive, total):
    """(blocks, unpacked bytes of the largest block) from 7zz's technical listing."""
    out = subprocess.run(['7zz', 'l', '-slt', archive], capture_output=True, text=True, check=True).stdout
    blocks = 1
    sizes = {}
    current = {}
    for line in out.splitlines() + ['']:
        if line.startswith('Blocks = '):
            blocks = int(line.split('=')[1])
        elif ' = ' in line:
            key, value = line.split(' = ', 1)
            current[key] = value
        elif not line.strip() and current:
            if 'Block' in current and current.get('Size', '').isdigit():
                sizes[current['Block']] = sizes.get(current['Block'], 0) + int(current['Size'])
            current = {}
    if blocks <= 1 or not sizes:
        return blocks, total
    return blocks, max(sizes.values())


# ---------------------------------------------------------------- running

class Run:
    def __init__(self, wall, cpu, rss, code, error, began=None, began_clock=None):
        self.wall, self.cpu, self.rss, self.code, self.error = wall, cpu, rss, code, error
        self.began, self.began_clock = began, began_clock   # perf_counter, time.time at launch
        self.phases = None


def timed(argv, env, log):
    """Runs argv to its end. Wall time is taken here, user+sys CPU from wait4; the peak RSS
    comes from GNU time, which forks the program from its own small process: a child forked
    from this Python process would report this process's RSS when that is the larger."""
    measure = log + '.time'
    with open(log, 'wb') as err:
        began_clock = time.time()
        began = time.perf_counter()
        try:
            process = subprocess.Popen([GNU_TIME, '-f', '%M %x', '-o', measure, '--'] + argv, env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                       start_new_session=True)
        except OSError as error:
            return Run(None, None, None, None, 'cannot start: %s' % error)
        killed = []

        def kill():
            killed.append(True)
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        timer = threading.Timer(RUN_TIMEOUT, kill)
        timer.start()
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - began
        timer.cancel()
        process.returncode = os.waitstatus_to_exitcode(status)
    code, rss = process.returncode, None
    try:
        with open(measure) as f:
            last = f.read().strip().splitlines()[-1].split()
        rss, code = int(last[0]) * 1024, int(last[1])
    except (OSError, IndexError, ValueError):
        pass
    error = 'killed after %d s' % RUN_TIMEOUT if killed else None
    if error is None and code != 0:
        try:
            with open(log, 'rb') as f:
                tail = f.read().decode('utf-8', 'replace').strip().splitlines()[-3:]
        except OSError:
            tail = []
        error = 'exit code %d%s' % (code, (': ' + ' / '.join(tail)) if tail else '')
    if error is None and rss is None:
        error = 'no figures from GNU time'
    return Run(wall, usage.ru_utime + usage.ru_stime, rss, code, error, began, began_clock)


def tree_matches(case, folder):
    if not os.path.isdir(folder):
        return 'nothing extracted to %s' % folder
    files, total, _ = payloads.tree_summary(folder)
    if (files, total) != (case.files, case.total):
        return 'extracted %d files, %d bytes; the payload has %d files, %d bytes' % (
            files, total, case.files, case.total)
    return None


def stub_output(parent):
    """The destination folder the package made under parent (its only folder)."""
    if not os.path.isdir(parent):
        return parent
    entries = os.listdir(parent)
    return os.path.join(parent, entries[0]) if len(entries) == 1 else parent


def command_of(program, case, out, trivial):
    if program == 'stub':
        return ['wine', case.package, '/s', '/d', qvtest.to_windows_path(out)]
    if program == '7zz':
        return ['7zz', 'x', '-y', '-bd', '-bso0', '-bsp0', '-o' + out, case.archive]
    if program == '7zz1':
        return ['7zz', 'x', '-y', '-bd', '-bso0', '-bsp0', '-mmt1', '-o' + out, case.archive]
    return ['wine', trivial]


def fresh_folder(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    # What the previous run wrote goes to disk now, not while the next one is timed.
    os.sync()


def run_once(program, case, env, trivial, trace=None):
    out = os.path.join(WORK, 'out', program)
    fresh_folder(out)
    argv = command_of(program, case, out, trivial)
    if trace:
        argv = ['strace', '-f', '-qq', '--seccomp-bpf', '-ttt', '-T', '-y', '-o', trace,
                '-e', 'trace=' + tracing.STRACE_CALLS] + argv
    watch = None
    if program == 'stub' and not trace:
        temps = glob.glob(os.path.join(os.environ['WINEPREFIX'], 'drive_c', 'users', '*', 'Temp'))
        watch = phasewatch.PhaseWatch(temps, case.package)
    try:
        run = timed(argv, env, os.path.join(WORK, 'logs', '%s-%s.log' % (case.name, program)))
    finally:
        if watch:
            watch.stop()
    if run.error is None and program != 'trivial':
        run.error = tree_matches(case, stub_output(out) if program == 'stub' else out)
    if watch and run.error is None:
        run.phases = phases_of(run, watch, out)
    return run, out


def phases_of(run, watch, out):
    """Start-up, set-up, extraction and exit of an untraced package run, in seconds."""
    changed = phasewatch.last_change(out)
    if watch.core is None or watch.extract is None or changed is None:
        return None
    done = run.began + (changed - run.began_clock)
    end = run.began + run.wall
    return {'startup': watch.core - run.began, 'prepare': watch.extract - watch.core,
            'extraction': done - watch.extract, 'exit': max(0.0, end - done)}


def wine_env(display):
    env = dict(os.environ)
    env['WINEARCH'] = 'win32'
    env['WINEDEBUG'] = env.get('WINEDEBUG', '-all')
    env['WINEDLLOVERRIDES'] = env.get('WINEDLLOVERRIDES', 'mscoree,mshtml=')
    if not display:
        env.pop('DISPLAY', None)
    return env


def wine_server_up(env):
    """A persistent Wine server with its services started, so that every timed program
    starts inside its wine process without starting the server first."""
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    subprocess.run(['wineserver', '-p'], timeout=120, **quiet)
    subprocess.run(['wine', 'cmd', '/c', 'exit'], timeout=300, **quiet)


def wine_server_down(env):
    for flag in ('-k', '-w'):
        subprocess.run(['wineserver', flag], timeout=120, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def silent_phase(cases, trivial, holder):
    env = wine_env(display=False)
    subprocess.run(['bash', '-c', 'source "$1/tools/wine-env.sh" && qv_wine_prefix', '-', SOURCE],
                   env=env, check=True)
    wine_server_up(env)
    hold = subprocess.Popen(['wine', holder], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        for case in cases:
            say('case %s: warming up, then %d runs of each program' % (case.name, RUNS))
            for program in PROGRAMS:
                run_once(program, case, env, trivial)
            for index in range(RUNS):
                for program in PROGRAMS:
                    run, _ = run_once(program, case, env, trivial)
                    case.results[program].append(run)
                    if run.error:
                        case.failures.append('%s run %d: %s' % (LABELS[program], index + 1, run.error))
                    elif program == 'stub' and run.phases is None:
                        case.failures.append('package run %d: its phases were not seen (inotify)' % (index + 1))
            say('case %s: traced runs' % case.name)
            for program in ('stub', '7zz', '7zz1'):
                trace = os.path.join(WORK, 'traces', '%s-%s.trace' % (case.name, program))
                run, out = run_once(program, case, env, trivial, trace)
                case.traces[program] = read_trace(case, program, trace, out, run)
    finally:
        hold.stdin.close()
        try:
            hold.wait(timeout=30)
        except subprocess.TimeoutExpired:
            hold.kill()
            hold.wait()
        wine_server_down(env)


def read_trace(case, program, trace, out, run):
    if run.error:
        case.failures.append('traced %s: %s' % (LABELS[program], run.error))
        return {'error': run.error}
    try:
        calls = tracing.parse(trace)
    except (OSError, ValueError) as error:
        return {'error': 'trace unreadable: %s' % error}
    target = os.path.realpath(case.package if program == 'stub' else case.archive)
    ranges = tracing.read_ranges(calls, target)
    found = {'read': tracing.covered(ranges)[0]}
    if program == 'stub':
        found['image'] = tracing.covered(ranges, 0, case.overlay)[0]
        found['archives'], found['distinct'] = tracing.covered(ranges, case.overlay)
        split, why = tracing.extraction_split(calls, target, os.path.realpath(out))
        if split is None:
            case.failures.append('traced package run: %s' % why)
        found['split'] = split
        found['wall'] = run.wall
    return found


def page_phase(cases):
    """Launch to the destination page, under a display; the driver measures inside Wine.
    The display is an Xvfb of this run's own, whatever DISPLAY says: the package's window
    then takes the focus from nobody, and nobody's windows slow it down."""
    os.environ.pop('DISPLAY', None)
    qvtest.ensure_wine()
    env = wine_env(display=True)
    wine_server_up(env)
    try:
        for case in cases:
            say('case %s: %d runs to the destination page (display %s)' % (case.name, RUNS, env.get('DISPLAY')))
            for index in range(RUNS):
                temp = os.path.join(WORK, 'tmp', 'page')
                shutil.rmtree(temp, ignore_errors=True)
                os.makedirs(temp)
                script = ['env TMP=' + qvtest.to_windows_path(temp), 'env TEMP=' + qvtest.to_windows_path(temp),
                          'start ' + qvtest.to_windows_path(case.package),
                          'page 120 %d' % PAGE_CONTROL, 'elapsed']
                if index == 0:
                    # After the figure is taken: what the page looked like, to check it by eye.
                    script.append(qvtest.shot_command('bench-destination-page-' + case.name))
                script.append('kill')
                try:
                    code, lines = qvtest.run_driver(script, timeout=300)
                except qvtest.DriverFailure as failure:
                    code, lines = 1, [str(failure)]
                found = [l.split()[1] for l in lines if l.startswith('elapsed ')]
                if code == 0 and found:
                    case.pages.append(int(found[0]))
                else:
                    case.failures.append('destination page run %d: %s' % (index + 1, ' / '.join(lines)[-300:]))
                # The package was ended, so its work folder stays: it goes with the private temp.
                shutil.rmtree(temp, ignore_errors=True)
    finally:
        wine_server_down(env)


# ---------------------------------------------------------------- figures

def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def good(runs, field):
    return median([getattr(r, field) for r in runs if r.error is None])


def fmt(value, unit='', digits=2):
    if value is None:
        return 'FAILED'
    return ('%.' + str(digits) + 'f%s') % (value, unit)


def mib(value, digits=1):
    return fmt(None if value is None else value / MIB, '', digits)


def table(head, rows):
    widths = [max(len(str(r[i])) for r in [head] + rows) for i in range(len(head))]
    line = lambda cells: '| ' + ' | '.join(str(c).ljust(w) for c, w in zip(cells, widths)) + ' |'
    return [line(head), '|' + '|'.join('-' * (w + 2) for w in widths) + '|'] + [line(r) for r in rows]


def ok_count(runs):
    good_runs = sum(1 for r in runs if r.error is None)
    return '%d/%d' % (good_runs, len(runs))


def report(cases, machine, stub_size, loads):
    lines = ['Benchmark of qvsfx packages, %s' % time.strftime('%Y-%m-%d %H:%M'), '']
    lines += ['- ' + l for l in machine]
    lines += ['- Load average (1 minute) at the start and the end: %.1f, %.1f (other work on the machine '
              'shows here)' % loads]
    runtime = next((c.runtime_size for c in cases if c.runtime_size), None)
    lines += ['- Stub image qvstub.exe: %d bytes (%.1f KiB); runtime archive: %s bytes (%.1f KiB)'
              % (stub_size, stub_size / KIB, runtime, (runtime or 0) / KIB),
              '- Every figure is the median of %d runs' % RUNS, '']

    rows = []
    for case in cases:
        name = '%s: %s' % (case.name, case.title)
        size = '%s MiB in %s MiB' % (mib(case.total), mib(case.payload_size))
        trivial = case.results['trivial']
        base_wall, base_rss = good(trivial, 'wall'), good(trivial, 'rss')
        for program in ('stub', 'net', '7zz', '7zz1', 'trivial'):
            runs = case.results['stub' if program == 'net' else program]
            wall, cpu, rss = good(runs, 'wall'), good(runs, 'cpu'), good(runs, 'rss')
            traced = case.traces.get('stub' if program == 'net' else program, {})
            if program == 'net':
                wall = None if wall is None or base_wall is None else wall - base_wall
                cpu = None if cpu is None or good(trivial, 'cpu') is None else cpu - good(trivial, 'cpu')
                rss = None if rss is None or base_rss is None else rss - base_rss
                read = ''
            elif program == 'trivial':
                read = ''
            else:
                read = mib(traced.get('read'), 2) if 'read' in traced else 'n/a'
            rows.append([name if program == 'stub' else '', size if program == 'stub' else '',
                         LABELS[program], fmt(wall), fmt(cpu), mib(rss), read,
                         '' if program == 'net' else ok_count(runs)])
    lines += ['### Time, memory, reads', '']
    lines += table(['Case', 'Payload (archive)', 'Program', 'Wall s', 'CPU s', 'Max RSS MiB',
                    'Read MiB', 'Runs ok'], rows)
    lines.append('')

    rows = []
    for case in cases:
        traced = case.traces.get('stub', {})
        split = traced.get('split')
        watched = [r.phases for r in case.results['stub'] if r.error is None and r.phases]
        phase = {k: median([p[k] for p in watched]) for k in ('startup', 'prepare', 'extraction', 'exit')}
        row = [case.name, fmt(phase['startup']), fmt(phase['prepare']), fmt(phase['extraction'])]
        if split and phase['extraction'] is not None:
            rest = phase['extraction'] - split['write'] - split['server'] - split['waiting']
            row += [fmt(split['write']), fmt(split['server']), fmt(split['waiting']), fmt(max(0.0, rest)),
                    '%d (%.1f per file)' % (split['requests'], split['requests'] / max(1, split['files'])),
                    str(split['decoders'])]
        else:
            row += ['n/a'] * 6
        row += [fmt(phase['exit']), fmt(good(case.results['stub'], 'wall')),
                fmt(traced.get('wall')), fmt(median(case.pages), '', 0)]
        rows.append(row)
    lines += ['### Where the package spends its time (seconds), and the destination page', '']
    lines += table(['Case', 'Start-up to QVCore.dll', 'Script set-up', 'Extraction', 'write', 'Wine server',
                    'waiting', 'decode and the rest', 'Server requests', 'Decoding threads', 'Exit', 'Wall',
                    'Traced wall', 'Page ms'], rows)
    lines.append('')

    rows = []
    for case in cases:
        trivial = case.results['trivial']
        stub_wall, base_wall = good(case.results['stub'], 'wall'), good(trivial, 'wall')
        net = None if stub_wall is None or base_wall is None else stub_wall - base_wall
        if case.name in ('a', 'b'):
            for program in ('7zz', '7zz1'):
                other = good(case.results[program], 'wall')
                if net is None or other is None:
                    rows.append([case.name, 'extraction <= %.1f x %s' % (TIME_FACTOR, LABELS[program]),
                                 'FAILED', '', 'n/a'])
                    continue
                rows.append([case.name, 'extraction <= %.1f x %s' % (TIME_FACTOR, LABELS[program]),
                             '%.2f s = %.2f x %.2f s' % (net, net / other, other),
                             '%.2f s' % (TIME_FACTOR * other), verdict(net <= TIME_FACTOR * other)])
        traced = case.traces.get('stub', {})
        if 'archives' in traced:
            wanted = case.payload_size + case.runtime_size
            rows.append([case.name, 'package read once',
                         '%s MiB of the archives (%.4f x), %d KiB re-read; %s KiB of the image'
                         % (mib(traced['archives'], 2), traced['archives'] / wanted,
                            (traced['archives'] - traced['distinct']) // KIB, traced['image'] // KIB),
                         '%s MiB' % mib(wanted + READ_SLACK, 2),
                         verdict(traced['archives'] <= wanted + READ_SLACK)])
        else:
            rows.append([case.name, 'package read once', 'n/a', '', 'n/a'])
        stub_rss, base_rss = good(case.results['stub'], 'rss'), good(trivial, 'rss')
        if stub_rss is None or base_rss is None:
            rows.append([case.name, 'peak memory <= largest block + 8 MiB', 'FAILED', '', 'n/a'])
        else:
            limit = case.block + MEMORY_MARGIN
            rows.append([case.name, 'peak memory <= largest block + 8 MiB',
                         '%s MiB net (%s MiB in all), block %s MiB' % (mib(stub_rss - base_rss), mib(stub_rss),
                                                                       mib(case.block)),
                         '%s MiB' % mib(limit), verdict(stub_rss - base_rss <= limit)])
    rows.append(['all', 'stub image <= 96 KiB', '%.1f KiB' % (stub_size / KIB), '96.0 KiB',
                 verdict(stub_size <= STUB_LIMIT)])
    lines += ['### Targets', '']
    lines += table(['Case', 'Target', 'Measured', 'Limit', 'Verdict'], rows)
    lines.append('')

    lines += [
        'Notes:',
        '- Wall time is taken around each run, CPU time (user+sys) from wait4, max RSS from GNU '
        'time (%M), which forks the program from its own small process. The package runs inside '
        'its wine process (a persistent wineserver was started and warmed up first), and a helper '
        'keeps Wine\'s desktop process up, as a Windows session has its desktop. "Wine start-up '
        'taken out" subtracts the medians of a trivial program (a WinMain that binds the system '
        'libraries the stub binds, user32, comctl32, ole32 and shell32, initialises COM and the '
        'common controls and returns 0); its RSS is the package\'s less the trivial program\'s.',
        '- Each run extracts into an empty folder, removed and synced before the run (untimed), '
        'and its result is checked against the payload (file count and bytes). The programs take '
        'turns, one run each, then the next round. 7zz runs natively on the payload archive cut '
        'out of the package (overlay start + 18, PayloadSize bytes).',
        '- Read: bytes read from the package (or the .7z), summed over read/pread64/readv/preadv on '
        'descriptors naming it, in a separate run under strace -f -y --seccomp-bpf. For the package, '
        '"image" is what lies before the overlay (Wine\'s loader reads the stub\'s sections with '
        'pread64, the stub its own headers), "archives" what lies behind it; "re-read" counts bytes '
        'read more than once, offsets followed through read and seek calls.',
        '- The phases are medians of the untraced package runs, timed from outside with inotify: '
        'start-up from launch to the first read of QVCore.dll in the new work folder (Wine\'s '
        'loader mapping it); script set-up to the next read of the package; extraction from '
        'there to the last status change (ctime) in the extracted tree; exit to the process\'s '
        'end. The columns write to decode come from the traced run and are the writing thread\'s '
        '(the one that writes the extracted files): the time inside write calls on extracted '
        'files; on its Wine server requests and their replies (Wine creates, stamps and closes '
        'files in its server process); waiting on its server wait pipe, that is for the decoding '
        'threads; each call less the shortest request seen (the tracer\'s own part of a call). '
        'Decode and the rest is the extraction less these three: the writing thread\'s own work, '
        'decoding included where it decodes itself. Server requests: the writing thread\'s during '
        'the extraction, and per extracted file. Decoding threads: the other threads that read '
        'the package meanwhile. A wait for another thread is a server request too. Traced wall: '
        'the traced run\'s wall time.',
        '- Page ms: under an Xvfb of the benchmark\'s own, the test driver (inside Wine, so Wine\'s '
        'start-up of the driver is not counted) starts the package without options and waits for '
        'the window holding control %d, the destination page\'s folder box; the driver looks every '
        '50 ms and measures from just before CreateProcess; then it kills the package.' % PAGE_CONTROL,
        '- Limits: the package\'s extraction time, Wine start-up taken out, against each 7zz (cases '
        'a and b); the archives read at most their size + %d KiB; RSS net at most the largest '
        'block (the whole payload: qvpack makes one solid block) + 8 MiB. MiB = 2^20 bytes.'
        % (READ_SLACK // KIB),
    ]
    failures = [(c.name, f) for c in cases for f in c.failures]
    if failures:
        lines += ['', 'Failures:'] + ['- case %s: %s' % f for f in failures]
    return lines


def verdict(passed):
    return 'met' if passed else 'MISSED'


def main():
    for tool in ('wine', 'wineserver', '7zz', 'strace', 'i686-w64-mingw32-gcc', GNU_TIME):
        if not shutil.which(tool):
            say('%s is missing: run make setup (tools/setup.sh installs it)' % tool)
            return 1
    for name in ('qvpack', 'qvstub.exe', 'QVCore.dll'):
        if not os.path.exists(os.path.join(BIN, name)):
            say('%s is missing: run make build first' % os.path.join(BIN, name))
            return 1
    unknown = [c for c in CASES if c not in payloads.CASES]
    if unknown:
        say('unknown case(s) %s: QV_BENCH_CASES takes a, b, c' % ','.join(unknown))
        return 2
    for folder in ('packages', 'logs', 'traces', 'out', 'tmp'):
        os.makedirs(os.path.join(WORK, folder), exist_ok=True)
    trivial = build_windows_program('trivial')
    holder = build_windows_program('holddesktop')
    machine = machine_lines()
    for line in machine:
        say(line)
    cases = [Case(name) for name in CASES]
    for case in cases:
        prepare_case(case)
    began = time.monotonic()
    load_before = os.getloadavg()[0]
    silent_phase(cases, trivial, holder)
    page_phase(cases)
    shutil.rmtree(os.path.join(WORK, 'out'), ignore_errors=True)
    lines = report(cases, machine, os.path.getsize(os.path.join(BIN, 'qvstub.exe')),
                   (load_before, os.getloadavg()[0]))
    results = os.path.join(WORK, 'results.md')
    with open(results, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print()
    print('\n'.join(lines))
    print()
    say('%.0f s of runs; the tables are in %s' % (time.monotonic() - began, results))
    return 0


if __name__ == '__main__':
    sys.exit(main())
