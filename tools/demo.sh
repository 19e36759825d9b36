#!/usr/bin/env bash
# The main job on the built-in sample: run the sample package under Wine as a user
# would, headless (silently, with /s, into a scratch destination), and say what happened.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
: "${QV_BUILD:=$top/build}"
export QV_BUILD QV_SOURCE="$top"
source "$top/tools/wine-env.sh"
package="$QV_BUILD/packages/Varnel-3.2-setup.exe"
say() { printf '[demo] %s\n' "$*"; }

[ -f "$package" ] || { say "no package at $package: the build did not make it"; exit 1; }
qv_wine_prefix
qv_display || exit 1
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1; [ -n "${QV_XVFB_PID:-}" ] && kill "$QV_XVFB_PID" 2>/dev/null' EXIT

scratch="$QV_BUILD/demo"
rm -rf "$scratch"
mkdir -p "$scratch/destination" "$scratch/temp"
say "package: $package ($(stat -c %s "$package") bytes)"
say "running it silently: Varnel-3.2-setup.exe /s /d <$scratch/destination>"
# The test driver runs it, so that the full 32-bit exit code is seen and any message box
# that comes up is reported and answered instead of waiting for a click.
python3 - "$package" "$scratch" <<'PY'
import os, sys
sys.path.insert(0, os.path.join(os.environ["QV_SOURCE"], "tests", "lib"))
import qvtest
package, scratch = sys.argv[1], sys.argv[2]
destination = os.path.join(scratch, "destination")
temp = os.path.join(scratch, "temp")
run = qvtest.run_package(package, '/s /d "%s"' % qvtest.to_windows_path(destination), timeout=300, temp_dir=temp)
for window in run.windows:
    print("[demo] the package showed a message: %r" % window.text)
print("[demo] exit code: %d" % run.exit_code)
left = qvtest.work_folders(temp)
print("[demo] work folder %s" % ("left behind: " + ", ".join(left) if left else "removed from its temporary folder"))
files = []
for base, _, names in os.walk(destination):
    for name in names:
        path = os.path.join(base, name)
        files.append("  %s (%d bytes)" % (os.path.relpath(path, destination), os.path.getsize(path)))
if files:
    print("[demo] files extracted to %s:" % destination)
    print("\n".join(sorted(files)))
else:
    print("[demo] nothing was extracted to %s" % destination)
sys.exit(0 if run.exit_code == 0 and files and not left else 1)
PY
