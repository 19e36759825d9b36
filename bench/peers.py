"""The packages a package author would make instead of a qvsfx package, from the same
payload: an NSIS installer (makensis: LZMA, solid, a 64 MB dictionary, installed silently
with /S /D=<folder>) and 7z archives for 7-Zip's console extractor 7zr.exe (7zz a -mx9, and
7zz a at its default level). Each is made once and made anew only when its payload, its
tool or its settings change.
"""
import os
import subprocess

# makensis runs on Linux and reads the payload through its Linux path. The installer is a
# plain directory page and a progress page, the smallest NSIS installer that takes /D=.
# CRC checking stays on (NSIS's default): an author's installer checks itself, as ours does.
NSIS_SCRIPT = r'''Unicode true
SetCompressor /SOLID lzma
SetCompressorDictSize 64
Name "Varnel"
OutFile "{output}"
InstallDir "$PROGRAMFILES\Varnel"
RequestExecutionLevel user
Page directory
Page instfiles
Section
  SetOutPath "$INSTDIR"
  File /r "{payload}/*"
SectionEnd
'''

# 7zz's levels as an author would pick them: the strongest, and none at all.
SEVEN_ZIP_LEVELS = {'mx9': ['-mx9'], 'default': []}


def _made(target, key):
    """Whether target was made with key (and is still there)."""
    try:
        with open(target + '.key') as f:
            return os.path.exists(target) and f.read() == key
    except OSError:
        return False


def _remember(target, key):
    with open(target + '.key', 'w') as f:
        f.write(key)


def _forget(target):
    for stale in (target, target + '.key', target + '.tmp'):
        if os.path.exists(stale):
            os.remove(stale)


def tool_version(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return 'not found'
    lines = [l.strip() for l in (out.stdout + out.stderr).splitlines() if l.strip()]
    return next((l for l in lines if '7-Zip' in l), lines[0] if lines else '?')


def make_nsis(payload, payload_key, output, log):
    """The NSIS installer of payload at output. makensis's output goes to log."""
    if any(c in payload + output for c in '"\n$'):
        raise ValueError('%s: a path with a quote, a line break or a $ cannot go into an NSIS script'
                         % payload)
    script = NSIS_SCRIPT.format(output=output + '.tmp', payload=payload)
    key = payload_key + tool_version(['makensis', '-VERSION']) + '\n' + script
    if _made(output, key):
        return False
    _forget(output)
    with open(output + '.nsi', 'w') as f:
        f.write(script)
    with open(log, 'wb') as f:
        subprocess.run(['makensis', '-V2', '-NOCD', output + '.nsi'], stdout=f, stderr=subprocess.STDOUT,
                       check=True)
    os.replace(output + '.tmp', output)
    _remember(output, key)
    return True


def make_7z(payload, payload_key, level, output):
    """The 7z archive of payload at output, made by 7zz at level (SEVEN_ZIP_LEVELS). Like
    qvpack, it names the payload's top-level entries, paths relative to the payload."""
    argv = ['7zz', 'a', '-t7z'] + SEVEN_ZIP_LEVELS[level] + ['-bd', '-y', output + '.tmp', '--']
    key = payload_key + tool_version(['7zz']) + '\n' + ' '.join(argv[:-3])
    # Left to itself, 7zz -mx9 on all of this machine's processors holds 12 GB for a 3 GiB
    # payload, and the machine is shared: at most a fifth of its memory, as 7zz's own
    # limit (it takes fewer threads then). Payloads that fit keep the archive they had.
    argv[3:3] = ['-mmemuse=p20']
    if _made(output, key):
        return False
    _forget(output)
    names = sorted(os.listdir(payload))
    subprocess.run(argv + names, cwd=payload, check=True, stdout=subprocess.DEVNULL)
    os.replace(output + '.tmp', output)
    _remember(output, key)
    return True
