"""make bench: a qvsfx package next to what its author could ship instead, under the same
Wine: how large each is, how fast it extracts, what it reads and holds while it does.

For each of eight generated payloads (bench/payloads.py, 69 MiB to 3 GiB) it packs a package with qvpack and
the peers (bench/peers.py): an NSIS installer (LZMA solid, 64 MB dictionary) and two 7z
archives (7zz a -mx9, 7zz a) for 7-Zip's console extractor 7zr.exe, built for i686 by
tools/setup.sh bench. A ninth payload of 13 bytes is only packed and sized: the package
floor, with the ten languages and with --languages en, beside its NSIS installer. Then,
all under one Wine prefix and one persistent wineserver, it runs QV_BENCH_RUNS rounds
(default 5; the programs take turns, the median is reported):
  the package silently                 wine PKG.exe /s /d <folder>
  the NSIS installer silently          wine NSIS.exe /S /D=<folder>
  7zr x and 7zr x -mmt1                wine 7zr.exe, on each of the two archives
  a trivial Windows program            what Wine's start-up of a GUI process with the stub's
                                       system libraries costs, for reference
The package runs are timed phase by phase from outside (bench/phasewatch.py, inotify). Then
one traced run of the package, the installer and 7zr (strace, bench/tracing.py) gives the
bytes read and what the package's writing thread spent in calls, and, under a display, the
test driver's elapsed gives the time from launch to the destination page.
The tables go to the terminal and to $QV_BUILD/bench/results.md.

Environment: QV_BUILD (the build folder), QV_BENCH_RUNS (runs per figure),
QV_BENCH_CASES (a subset such as "a,c"), QV_BENCH_SEED (the payloads' seed, default 1),
QV_BENCH_QUICK=1 (small payloads and one run by default: a check that the benchmark works),
QV_BENCH_NO_NSIS (cases such as "g,h" made without the NSIS installer: makensis compresses
on one core at about 1 MiB a second, so that the 3 GiB payload's installer takes most of an
hour; those cases show the other programs and leave NSIS's figures out), QV_BENCH_NO_MX9 (the
same for the 7zz -mx9 archive: 7zz -mx9 within a fifth of this machine's memory packs on two
threads, about 2 MiB a second).
"""
import concurrent.futures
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
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'packageruns'))
sys.path.insert(0, HERE)

import dialogids  # noqa: E402
import payloads  # noqa: E402
import peers  # noqa: E402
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
QUICK = os.environ.get('QV_BENCH_QUICK', '') not in ('', '0')
RUNS = max(1, int(os.environ.get('QV_BENCH_RUNS') or (1 if QUICK else 5)))
SEED = int(os.environ.get('QV_BENCH_SEED') or 1)
CASES = [c for c in (os.environ.get('QV_BENCH_CASES') or 'a,b,c,d,e,f,g,h,i').replace(' ', '').split(',') if c]
NO_NSIS = set(c for c in os.environ.get('QV_BENCH_NO_NSIS', '').replace(' ', '').split(',') if c)
NO_MX9 = set(c for c in os.environ.get('QV_BENCH_NO_MX9', '').replace(' ', '').split(',') if c)
SEVEN_ZR = os.path.join(BUILD, 'peers', '7zr.exe')
# Quick payloads and what is made of them live apart from the full ones, which stay valid.
PACKAGES = os.path.join(WORK, 'packages-quick' if QUICK else 'packages')
RUN_TIMEOUT = 900
GNU_TIME = '/usr/bin/time'
PAGE_CONTROL = dialogids.EDIT  # the destination page's folder box (it holds Next as well)

# The targets the figures are held against.
MEMORY_CAP = 400 * MIB       # peak memory, on every payload
MEMORY_MARGIN = 16 * MIB     # peak memory above 7zr x's with its threads, on either archive
SPEED_FROM = 69 * MIB        # wall time at most 7zr x's best from this payload size up
FLOOR_LIMIT = 130000         # a package of the 13-byte payload with the ten languages: below this
READ_SLACK = 64 * KIB        # bytes of the archives read beyond their size (headers, search window)
NOT_MEASURED = 'not measured'


def stub_size_budget():
    """The stub image's budget in bytes: stub/size-budget, which the layout test holds it to."""
    with open(os.path.join(SOURCE, 'stub', 'size-budget')) as f:
        return int(f.read())

PROGRAMS = ('stub', 'nsis', '7zr9', '7zr9-1', '7zr', '7zr-1', 'trivial')
LABELS = {
    'stub': 'qvsfx package (/s /d)',
    'nsis': 'NSIS installer (/S /D=)',
    '7zr9': '7zr x, 7zz -mx9 archive',
    '7zr9-1': '7zr x -mmt1, 7zz -mx9 archive',
    '7zr': '7zr x, 7zz default archive',
    '7zr-1': '7zr x -mmt1, 7zz default archive',
    'trivial': 'trivial program',
}
# The archive each 7zr run extracts (peers.SEVEN_ZIP_LEVELS), and whether with one thread.
SEVEN_ZR_RUNS = {'7zr9': ('mx9', False), '7zr9-1': ('mx9', True), '7zr': ('default', False),
                 '7zr-1': ('default', True)}
TRACED = ('stub', 'nsis', '7zr9')
SHORT_LABELS = {'stub': 'package', 'nsis': 'NSIS', '7zr9': '7zr -mx9', '7zr9-1': '7zr -mx9 -mmt1',
                '7zr': '7zr default', '7zr-1': '7zr default -mmt1'}
FLAT_FROM = 300 * MIB        # time per MiB is held flat from this payload size up
FLAT_SPREAD = 1.25           # the largest at most this times the smallest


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
    seven_zr = peers.tool_version(['wine', SEVEN_ZR]) if os.path.exists(SEVEN_ZR) else 'not built'
    try:
        with open(os.path.join(BUILD, 'peers', '7zr.version')) as f:
            sources = f.read().strip()
    except OSError:
        sources = '?'
    return [
        'Wine: %s' % first_line(['wine', '--version']),
        '7zz (makes the archives): %s' % seven.split(':')[0].strip(),
        '7zr.exe (extracts them, under Wine): %s, built by tools/setup.sh bench from Debian 7zip %s'
        % (seven_zr.split(':')[0].strip(), sources),
        'NSIS: makensis %s' % first_line(['makensis', '-VERSION']),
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
        self.title = (payloads.QUICK_CASES if QUICK else payloads.CASES)[name]
        self.payload = os.path.join(WORK, ('payload-quick-' if QUICK else 'payload-') + name)
        self.package = os.path.join(PACKAGES, name + '.exe')
        # A payload only sized (the package floor) gets an English-only package too, no archives.
        self.sized_only = name in payloads.SIZED_ONLY
        self.package_en = os.path.join(PACKAGES, name + '-en.exe')
        self.archive = os.path.join(PACKAGES, name + '.7z')
        # The peers: an NSIS installer, and 7z archives by level (peers.SEVEN_ZIP_LEVELS).
        self.nsis = os.path.join(PACKAGES, name + '-nsis.exe')
        self.with_nsis = name not in NO_NSIS
        self.archives = {} if self.sized_only else {
            level: os.path.join(PACKAGES, '%s-%s.7z' % (name, level))
            for level in peers.SEVEN_ZIP_LEVELS if level != 'mx9' or name not in NO_MX9}
        self.files = self.total = 0
        self.block = 0
        self.blocks = 0
        self.overlay = self.payload_size = self.runtime_size = 0
        self.runtime_size_en = 0
        self.results = {p: [] for p in PROGRAMS}     # [Run]
        self.traces = {}                               # program -> dict
        self.pages = []                                # ms, or failure texts
        self.failures = []


def prepare_case(case):
    case.files, case.total, _ = payloads.tree_summary(case.payload)
    payload_key = case.payload + '.stamp ' + open(case.payload + '.stamp').read()
    os.makedirs(PACKAGES, exist_ok=True)
    for level, archive in case.archives.items():
        if peers.make_7z(case.payload, payload_key, level, archive):
            say('case %s: made the 7zz %s archive' % (case.name, level))
    inputs = [os.path.join(BIN, 'qvpack'), os.path.join(BIN, 'qvstub.exe'), os.path.join(BIN, 'QVCore.dll')]
    runtime = os.path.join(BIN, 'runtime')
    inputs += sorted(os.path.join(runtime, n) for n in os.listdir(runtime))
    key = digest(inputs) + ' ' + payload_key
    pack(case, case.package, [], key)
    if case.sized_only:
        pack(case, case.package_en, ['--languages', 'en'], key)
        case.runtime_size_en = len(pkgtools.Package.read(case.package_en).runtime)
    package = pkgtools.Package.read(case.package)
    case.overlay, case.payload_size = package.overlay, package.payload_size
    case.runtime_size = len(package.runtime)
    with open(case.archive, 'wb') as f:
        f.write(package.payload)
    case.blocks, case.block = largest_block(case.archive, case.total)


def pack(case, output, options, key):
    """qvpack build of the case's payload into output, with options, unless the same inputs
    (key) made it there before."""
    if options:
        key += ' ' + ' '.join(options)
    key_file = output + '.key'
    if os.path.exists(output) and os.path.exists(key_file) and open(key_file).read() == key:
        return
    say('case %s: packing with qvpack%s' % (case.name, (' ' + ' '.join(options)) if options else ''))
    for stale in (output, key_file):
        if os.path.exists(stale):
            os.remove(stale)
    subprocess.run([os.path.join(BIN, 'qvpack'), 'build', '--payload', case.payload, '-o', output,
                    '--title', 'Varnel 3.2', '--version', '3.2.0.0', '--maker', 'Varnel Software'] + options,
                   check=True, stdout=subprocess.DEVNULL)
    with open(key_file, 'w') as f:
        f.write(key)


def prepare_installers(cases):
    """The NSIS installers, side by side: makensis compresses on about one core, at a few
    MiB a second, so that one after the other they would take longer than all the runs."""
    def make(case):
        if not case.with_nsis:
            return
        began = time.monotonic()
        payload_key = case.payload + '.stamp ' + open(case.payload + '.stamp').read()
        log = os.path.join(WORK, 'logs', case.name + '-makensis.log')
        if peers.make_nsis(case.payload, payload_key, case.nsis, log):
            say('case %s: made the NSIS installer (%.0f s)' % (case.name, time.monotonic() - began))
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
        for done in [pool.submit(make, case) for case in cases]:
            done.result()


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


def input_of(program, case):
    """The file a program extracts from (None for the trivial program)."""
    if program == 'stub':
        return case.package
    if program == 'nsis':
        return case.nsis
    if program in SEVEN_ZR_RUNS:
        return case.archives[SEVEN_ZR_RUNS[program][0]]
    return None


def command_of(program, case, out, trivial):
    windows = qvtest.to_windows_path
    if program == 'stub':
        return ['wine', case.package, '/s', '/d', windows(out)]
    if program == 'nsis':
        # NSIS takes the rest of the command line after /D= as the folder, unquoted.
        return ['wine', case.nsis, '/S', '/D=' + windows(out)]
    if program in SEVEN_ZR_RUNS:
        level, one_thread = SEVEN_ZR_RUNS[program]
        return (['wine', SEVEN_ZR, 'x', '-y', '-bd', '-bso0', '-bsp0'] + (['-mmt1'] if one_thread else [])
                + ['-o' + windows(out), windows(case.archives[level])])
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


def programs_of(case):
    return [p for p in PROGRAMS if (p != 'nsis' or case.with_nsis)
            and (p not in SEVEN_ZR_RUNS or SEVEN_ZR_RUNS[p][0] in case.archives)]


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
            programs = programs_of(case)
            for program in programs:
                _, out = run_once(program, case, env, trivial)
                shutil.rmtree(out, ignore_errors=True)
            for index in range(RUNS):
                for program in programs:
                    run, out = run_once(program, case, env, trivial)
                    # A 3 GiB payload six times over would not fit beside the others.
                    shutil.rmtree(out, ignore_errors=True)
                    case.results[program].append(run)
                    if run.error:
                        case.failures.append('%s run %d: %s' % (LABELS[program], index + 1, run.error))
                    elif program == 'stub' and run.phases is None:
                        case.failures.append('package run %d: its phases were not seen (inotify)' % (index + 1))
            say('case %s: traced runs' % case.name)
            for program in TRACED:
                if program not in programs:
                    continue
                trace = os.path.join(WORK, 'traces', '%s-%s.trace' % (case.name, program))
                run, out = run_once(program, case, env, trivial, trace)
                shutil.rmtree(out, ignore_errors=True)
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
    target = os.path.realpath(input_of(program, case))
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


def package_sizes(case):
    """The sizes the package is held against, in bytes: its own, each 7z archive as a package
    (our stub image, the header, the archive, our runtime archive, the padding to 8) and the
    NSIS installer."""
    sizes = {'stub': os.path.getsize(case.package),
             'nsis': os.path.getsize(case.nsis) if case.with_nsis else None}
    for level, archive in case.archives.items():
        raw = os.path.getsize(archive)
        sizes[level] = raw
        sizes[level + ' as package'] = (case.overlay + 18 + raw + case.runtime_size + 7) // 8 * 8
    return sizes


def fastest(case, programs):
    """(median wall, program) of the fastest of programs, or (None, None)."""
    walls = [(good(case.results[p], 'wall'), p) for p in programs]
    walls = [w for w in walls if w[0] is not None]
    return min(walls) if walls else (None, None)


def report(cases, machine, stub_size, loads):
    lines = ['Benchmark of qvsfx packages against NSIS and 7-Zip, %s%s' % (
        time.strftime('%Y-%m-%d %H:%M'), ' (quick payloads: a check, not figures)' if QUICK else ''), '']
    lines += ['- ' + l for l in machine]
    lines += ['- Load average (1 minute) at the start and the end: %.1f, %.1f (other work on the machine '
              'shows here)' % loads]
    runtime = next((c.runtime_size for c in cases if c.runtime_size), None)
    budget = stub_size_budget()
    lines += ['- Stub image qvstub.exe: %d bytes (%.1f KiB; its budget %d, stub/size-budget); runtime '
              'archive: %s bytes (%.1f KiB)' % (stub_size, stub_size / KIB, budget, runtime, (runtime or 0) / KIB),
              '- Every figure is the median of %d runs' % RUNS, '']

    sized = [c for c in cases if c.sized_only]
    cases = [c for c in cases if not c.sized_only]
    rows = []
    for case in cases:
        name = '%s: %s' % (case.name, case.title)
        payload = '%s MiB, %d files' % (mib(case.total), case.files)
        sizes = package_sizes(case)
        first = True
        for program in programs_of(case):
            runs = case.results[program]
            wall, cpu, rss = good(runs, 'wall'), good(runs, 'cpu'), good(runs, 'rss')
            traced = case.traces.get(program, {})
            if program == 'trivial':
                size = read = ''
            else:
                if program in SEVEN_ZR_RUNS:
                    size = mib(sizes[SEVEN_ZR_RUNS[program][0]], 2)
                else:
                    size = mib(sizes[program], 2)
                read = mib(traced.get('read'), 2) if 'read' in traced else ''
            rows.append([name if first else '', payload if first else '', LABELS[program], size,
                         fmt(wall), fmt(cpu), mib(rss), read, ok_count(runs)])
            first = False
    lines += ['### Size, time, memory, reads', '']
    lines += table(['Case', 'Payload', 'Program', 'File MiB', 'Wall s', 'CPU s', 'Max RSS MiB',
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
    lines += scale_table(cases)

    lines += ['### Where the package spends its time (seconds), and the destination page', '']
    lines += table(['Case', 'Start-up to QVCore.dll', 'Script set-up', 'Extraction', 'write', 'Wine server',
                    'waiting', 'decode and the rest', 'Server requests', 'Decoding threads', 'Exit', 'Wall',
                    'Traced wall', 'Page ms'], rows)
    lines.append('')

    rows = []
    for case in cases:
        rows += case_targets(case)
    rows.append(flatness_row(cases))
    rows += [floor_row(case) for case in sized for floor_row in (floor_row_all, floor_row_english)]
    rows.append(['all', 'stub image <= its budget (stub/size-budget)', '{:.1f} KiB ({:,} bytes)'.format(
        stub_size / KIB, stub_size), '{:.1f} KiB ({:,} bytes)'.format(budget / KIB, budget),
        verdict(stub_size <= budget, '{:+,} bytes'.format(stub_size - budget))])
    lines += ['### Targets', '']
    lines += table(['Case', 'Target', 'Measured', 'Limit', 'Verdict'], rows)
    lines.append('')

    lines += [
        'Notes:',
        '- Every program runs under the same Wine prefix and one persistent wineserver, started '
        'and warmed up first (one untimed run of each program per payload); a helper keeps Wine\'s '
        'desktop process up, as a Windows session has its desktop. Wall time is taken around each '
        'run, CPU time (user+sys) from wait4, max RSS from GNU time (%M), which forks the program '
        'from its own small process: the largest RSS of the wine process (the Windows program '
        'and Wine\'s own libraries, as a user\'s task manager would show it). Times and memory are '
        'compared as measured: every program pays the same Wine start-up. The trivial program (a '
        'WinMain that binds the libraries the stub binds, user32, comctl32, ole32 and shell32, '
        'initialises COM and the common controls and returns 0) shows what of that is Wine\'s.',
        '- Each run extracts into an empty folder, removed and synced before the run (untimed), '
        'and its result is checked against the payload (file count and bytes). The programs take '
        'turns, one run each, then the next round.',
        '- The peers are made from the same payload folder: the NSIS installer by makensis '
        '(SetCompressor /SOLID lzma, SetCompressorDictSize 64, File /r of the payload, a directory '
        'and a progress page, run as NSIS.exe /S /D=<folder>; CRC check on, as by default); the '
        'archives by 7zz a -mx9 and 7zz a (its default: level 5), both extracted by 7zr.exe x '
        '(7-Zip\'s reduced console build for i686, linked statically), with its own threads and '
        'with -mmt1. "As a package" is what qvpack would make of such an archive: our stub image, '
        'the 18-byte header, the archive, our runtime archive, padded to 8 bytes.',
        '- Read: bytes read from the package (or the installer, or the .7z), summed over '
        'read/pread64/readv/preadv on descriptors naming it, in a separate run under strace -f -y '
        '--seccomp-bpf. For the package, "image" is what lies before the overlay (Wine\'s loader '
        'reads the stub\'s sections with pread64, the stub its own headers), "archives" what lies '
        'behind it; "re-read" counts bytes read more than once, offsets followed through read and '
        'seek calls.',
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
        '- Page ms: under an Xvfb of the benchmark\'s own (and a wineserver of its own, after the '
        'runs above), the test driver (inside Wine, so Wine\'s start-up of the driver is not '
        'counted) starts the package without options and waits for the window holding control '
        '%d, the destination page\'s folder box; the driver looks every 50 ms and measures from '
        'just before CreateProcess; then it kills the package.' % PAGE_CONTROL,
        '- Limits: the package\'s wall time at most the best of 7zr x\'s four runs (its threads '
        'and -mmt1, on the 7zz -mx9 and on the default archive) on every payload from %d MiB up '
        '(a quick run takes the full payload\'s size), and at most the NSIS installer\'s on every '
        'payload; its time per MiB flat within %d %% over the payloads from %d MiB up; its peak '
        'memory at most %d MiB, and at most the lower of 7zr x\'s with its threads on the two '
        'archives + %d MiB; the payload archive at most the 7zz -mx9 archive (the whole package '
        'beside the -mx9 archive as a package, for comparison); the archives read at most their '
        'size + %d KiB; the package of payload i (13 bytes, packed and sized, never run) below '
        '%s bytes with the ten languages and, with --languages en, at most the NSIS installer '
        'of it; the stub image at most its budget (stub/size-budget, the layout test\'s too). '
        'A target whose peer was left out (QV_BENCH_NO_NSIS, QV_BENCH_NO_MX9) or whose peer\'s '
        'runs failed is "not measured" unless the figures there already miss it; a miss says by '
        'how much. MiB = 2^20 bytes.'
        % (SPEED_FROM // MIB, round((FLAT_SPREAD - 1) * 100), FLAT_FROM // MIB, MEMORY_CAP // MIB,
           MEMORY_MARGIN // MIB, READ_SLACK // KIB, '{:,}'.format(FLOOR_LIMIT)),
    ]
    failures = [(c.name, f) for c in cases for f in c.failures]
    if failures:
        lines += ['', 'Failures:'] + ['- case %s: %s' % f for f in failures]
    return lines


def scale_table(cases):
    """Wall time per MiB of payload and peak memory, each program a column pair, the payloads
    in order of size: what grows with the payload and what does not."""
    ordered = sorted(cases, key=lambda c: c.total)
    programs = [p for p in PROGRAMS if p != 'trivial']
    rows = []
    for case in ordered:
        row = ['%s (%s MiB)' % (case.name, mib(case.total, 0))]
        for program in programs:
            if program not in programs_of(case):
                row += ['', '']
                continue
            wall, rss = good(case.results[program], 'wall'), good(case.results[program], 'rss')
            row += [fmt(None if wall is None else wall * 1000 / (case.total / MIB), '', 1), mib(rss, 0)]
        rows.append(row)
    head = ['Payload']
    for program in programs:
        head += ['%s ms/MiB' % SHORT_LABELS[program], 'MiB']
    return ['### Scale: wall time per MiB of payload, and peak memory (max RSS, MiB)', ''] + table(head, rows) + [
        '', 'Ordered by payload size; the flatter a column from 300 MiB up, the less the program depends on '
        'the payload\'s size (Wine\'s start-up, about 0.25 s, weighs on the smaller ones).', '']


def scale_of(case):
    """The payload size the size-bound targets go by: the payload's own, or in a quick run
    the full payload's."""
    return payloads.FULL_MIB[case.name] * MIB if QUICK else case.total


def verdict(passed, by=None, unsure=False):
    """met or MISSED (by how much); met becomes not measured where a figure it rests on is
    missing (unsure)."""
    if not passed:
        return 'MISSED (%s)' % by if by else 'MISSED'
    return NOT_MEASURED if unsure else 'met'


def size_difference(bytes_over):
    """A difference of sizes as a miss states it: in bytes while small, else in KiB."""
    if abs(bytes_over) < 10 * KIB:
        return '{:+,} bytes'.format(bytes_over)
    return '%+.1f KiB' % (bytes_over / KIB)


def seven_zr_name(program):
    level, one_thread = SEVEN_ZR_RUNS[program]
    return '%s archive with %s' % ('-mx9' if level == 'mx9' else 'default',
                                   'one thread' if one_thread else 'its threads')


def case_targets(case):
    """The target rows of one payload that was run."""
    rows = []
    sizes = package_sizes(case)
    seven = sizes.get('mx9')
    package = 'whole package %s MiB' % mib(sizes['stub'], 2)
    if seven is not None:
        package += ', the 7zz -mx9 archive as a package %s MiB' % mib(sizes['mx9 as package'], 2)
    if sizes['nsis'] is not None:
        package += ', NSIS %s MiB' % mib(sizes['nsis'], 2)
    target = 'payload archive <= 7zz -mx9 archive'
    if seven is None:
        rows.append([case.name, target, '{:,} bytes, the 7zz default archive {:,} bytes; {}'.format(
            case.payload_size, sizes['default'], package),
            '-mx9 archive not made (QV_BENCH_NO_MX9)', NOT_MEASURED])
    else:
        over = size_difference(case.payload_size - seven)
        rows.append([case.name, target, '{:,} bytes ({:.4f} x, {}); {}'.format(
            case.payload_size, case.payload_size / seven, over, package), '{:,} bytes'.format(seven),
            verdict(case.payload_size <= seven, over)])

    wall = good(case.results['stub'], 'wall')
    target = 'extraction <= 7zr x, its best of four (from %d MiB up)' % (SPEED_FROM // MIB)
    runs = list(SEVEN_ZR_RUNS)
    other, which = fastest(case, runs)
    unmeasured = [p for p in runs if good(case.results[p], 'wall') is None]
    if wall is None or other is None:
        rows.append([case.name, target, 'FAILED', '', 'n/a'])
    else:
        measured = '%.2f s = %.2f x %.2f s (%s)' % (wall, wall / other, other, seven_zr_name(which))
        if unmeasured:
            measured += '; not measured: %s' % ' and '.join('%s (%s)' % (
                seven_zr_name(p), 'failed' if p in programs_of(case) else 'not made') for p in unmeasured)
        if scale_of(case) < SPEED_FROM:
            rows.append([case.name, target, measured + '; payload below %d MiB' % (SPEED_FROM // MIB), '', 'n/a'])
        else:
            rows.append([case.name, target, measured, '%.2f s' % other,
                         verdict(wall <= other, '%.2f x' % (wall / other), bool(unmeasured))])
    other = good(case.results['nsis'], 'wall')
    if not case.with_nsis:
        rows.append([case.name, 'extraction <= NSIS', 'NSIS installer not made (QV_BENCH_NO_NSIS)', '',
                     NOT_MEASURED])
    elif wall is None or other is None:
        rows.append([case.name, 'extraction <= NSIS', 'FAILED', '', NOT_MEASURED if wall is not None else 'n/a'])
    else:
        rows.append([case.name, 'extraction <= NSIS', '%.2f s = %.2f x %.2f s' % (wall, wall / other, other),
                     '%.2f s' % other, verdict(wall <= other, '%.2f x' % (wall / other))])

    traced = case.traces.get('stub', {})
    if 'archives' in traced:
        wanted = case.payload_size + case.runtime_size
        rows.append([case.name, 'package read once',
                     '%s MiB of the archives (%.4f x), %d KiB re-read; %s KiB of the image'
                     % (mib(traced['archives'], 2), traced['archives'] / wanted,
                        (traced['archives'] - traced['distinct']) // KIB, traced['image'] // KIB),
                     '%s MiB' % mib(wanted + READ_SLACK, 2),
                     verdict(traced['archives'] <= wanted + READ_SLACK,
                             '+%.1f KiB' % ((traced['archives'] - wanted - READ_SLACK) / KIB))])
    else:
        rows.append([case.name, 'package read once', 'n/a', '', 'n/a'])
    rows += memory_rows(case)
    return rows


def memory_rows(case):
    """Peak memory: at most MEMORY_CAP, and at most MEMORY_MARGIN above 7zr x's with its
    threads on each archive (the lower of the two is the limit)."""
    stub_rss = good(case.results['stub'], 'rss')
    cap = 'peak memory <= %d MiB' % (MEMORY_CAP // MIB)
    beside = 'peak memory <= 7zr x (its threads) + %d MiB, either archive' % (MEMORY_MARGIN // MIB)
    if stub_rss is None:
        return [[case.name, cap, 'FAILED', '', 'n/a'], [case.name, beside, 'FAILED', '', 'n/a']]
    rows = [[case.name, cap, '%s MiB, largest block %s MiB' % (mib(stub_rss), mib(case.block)),
             '%s MiB' % mib(MEMORY_CAP), verdict(stub_rss <= MEMORY_CAP, '+%s MiB' % mib(stub_rss - MEMORY_CAP))]]
    figures, unmeasured = [], []
    for program in ('7zr9', '7zr'):
        rss = good(case.results[program], 'rss')
        level = 'the -mx9 archive' if SEVEN_ZR_RUNS[program][0] == 'mx9' else 'the default archive'
        if rss is None:
            unmeasured.append('%s %s' % (level, 'not made' if program not in programs_of(case) else 'FAILED'))
        else:
            figures.append((rss, level))
    if not figures:
        rows.append([case.name, beside, '%s MiB; 7zr x: %s' % (mib(stub_rss), ', '.join(unmeasured)), '', 'n/a'])
        return rows
    lowest, which = min(figures)
    limit = lowest + MEMORY_MARGIN
    rows.append([case.name, beside, '%s MiB; 7zr x: %s' % (mib(stub_rss), ', '.join(
        ['%s %s MiB' % (level, mib(rss)) for rss, level in figures] + unmeasured)),
        '%s MiB (%s)' % (mib(limit), which),
        verdict(stub_rss <= limit, '+%s MiB' % mib(stub_rss - limit), bool(unmeasured))])
    return rows


def flatness_row(cases):
    """The package's wall time per MiB over the payloads from FLAT_FROM up: no cliff."""
    target = 'package time per MiB flat within %d %% from %d MiB up' % (round((FLAT_SPREAD - 1) * 100),
                                                                       FLAT_FROM // MIB)
    per = [(good(c.results['stub'], 'wall'), c) for c in cases if scale_of(c) >= FLAT_FROM]
    missing = sorted(set(n for n, size in payloads.FULL_MIB.items() if size * MIB >= FLAT_FROM)
                     - set(c.name for w, c in per if w is not None))
    per = sorted((w * 1000 / (c.total / MIB), c.name) for w, c in per if w is not None)
    if len(per) < 2:
        return ['all', target, 'fewer than two such payloads', '', NOT_MEASURED]
    low, high = per[0], per[-1]
    measured = '%.1f ms/MiB (%s) to %.1f ms/MiB (%s): %.2f x, over %s' % (
        low[0], low[1], high[0], high[1], high[0] / low[0], ', '.join(sorted(n for _, n in per)))
    if missing:
        measured += '; not run: %s' % ', '.join(missing)
    return ['all', target, measured, '%.2f x' % FLAT_SPREAD,
            verdict(high[0] <= low[0] * FLAT_SPREAD, 'spread %.2f x' % (high[0] / low[0]), bool(missing))]


def floor_row_all(case):
    """The package floor with the ten languages."""
    size = os.path.getsize(case.package)
    return [case.name, 'package floor, ten languages < %s bytes' % '{:,}'.format(FLOOR_LIMIT),
            '{:,} bytes (stub image {:,}, runtime archive {:,})'.format(size, case.overlay, case.runtime_size),
            '< {:,} bytes'.format(FLOOR_LIMIT),
            verdict(size < FLOOR_LIMIT, '+{:,} bytes'.format(size - FLOOR_LIMIT))]


def floor_row_english(case):
    """The package floor with English alone, against NSIS's installer of the same payload."""
    size = os.path.getsize(case.package_en)
    target = 'package floor, --languages en <= NSIS installer'
    measured = '{:,} bytes (runtime archive {:,})'.format(size, case.runtime_size_en)
    if not case.with_nsis:
        return [case.name, target, measured, 'NSIS installer not made (QV_BENCH_NO_NSIS)', NOT_MEASURED]
    nsis = os.path.getsize(case.nsis)
    return [case.name, target, measured + ' = {:.2f} x NSIS'.format(size / nsis), '{:,} bytes'.format(nsis),
            verdict(size <= nsis, '+{:,} bytes'.format(size - nsis))]


def main():
    for tool in ('wine', 'wineserver', '7zz', 'makensis', 'strace', 'i686-w64-mingw32-gcc', GNU_TIME):
        if not shutil.which(tool):
            say('%s is missing: run make bench (tools/setup.sh bench installs it)' % tool)
            return 1
    for name in ('qvpack', 'qvstub.exe', 'QVCore.dll'):
        if not os.path.exists(os.path.join(BIN, name)):
            say('%s is missing: run make build first' % os.path.join(BIN, name))
            return 1
    if not os.path.exists(SEVEN_ZR):
        say('%s is missing: run make bench (tools/setup.sh bench builds it)' % SEVEN_ZR)
        return 1
    unknown = [c for c in CASES if c not in payloads.CASES]
    if unknown:
        say('unknown case(s) %s: QV_BENCH_CASES takes %s' % (','.join(unknown), ', '.join(payloads.CASES)))
        return 2
    for folder in ('logs', 'traces', 'out', 'tmp'):
        os.makedirs(os.path.join(WORK, folder), exist_ok=True)
    trivial = build_windows_program('trivial')
    holder = build_windows_program('holddesktop')
    for name, value in wine_env(display=False).items():
        os.environ.setdefault(name, value)
    subprocess.run(['bash', '-c', 'source "$1/tools/wine-env.sh" && qv_wine_prefix', '-', SOURCE], check=True)
    machine = machine_lines()
    for line in machine:
        say(line)
    cases = [Case(name) for name in CASES]
    for case in cases:
        say('case %s: payload (%s)' % (case.name, case.title))
        payloads.ensure_payload(case.name, case.payload, SEED, QUICK)
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        installers = pool.submit(prepare_installers, cases)
        for case in cases:
            prepare_case(case)
        installers.result()
    began = time.monotonic()
    load_before = os.getloadavg()[0]
    runs = [c for c in cases if not c.sized_only]
    silent_phase(runs, trivial, holder)
    page_phase(runs)
    shutil.rmtree(os.path.join(WORK, 'out'), ignore_errors=True)
    lines = report(cases, machine, os.path.getsize(os.path.join(BIN, 'qvstub.exe')),
                   (load_before, os.getloadavg()[0]))
    # A quick run is a check of the benchmark: it leaves the last full run's tables alone.
    results = os.path.join(WORK, 'results-quick.md' if QUICK else 'results.md')
    with open(results, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print()
    print('\n'.join(lines))
    print()
    say('%.0f s of runs; the tables are in %s' % (time.monotonic() - began, results))
    return 0


if __name__ == '__main__':
    sys.exit(main())
