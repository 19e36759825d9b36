#!/usr/bin/env bash
# The main job on the built-in sample: run the sample package under Wine as a user would.
# With a display (the one set, or an Xvfb of our own) the test driver goes through the
# wizard, saves a screenshot of every page and closes it, so that the installer database
# opens and Wine's msiexec installs the sample product; without one the package runs
# silently (/s) into a scratch destination. Either way it says what happened.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
: "${QV_BUILD:=$top/build}"
export QV_BUILD QV_SOURCE="$top"
source "$top/tools/wine-env.sh"
package="$QV_BUILD/packages/Varnel-3.2-setup.exe"
say() { printf '[demo] %s\n' "$*"; }

[ -f "$package" ] || { say "no package at $package: the build did not make it"; exit 1; }
qv_wine_prefix
mode=wizard
qv_display || mode=silent
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1; [ -n "${QV_XVFB_PID:-}" ] && kill "$QV_XVFB_PID" 2>/dev/null' EXIT

scratch="$QV_BUILD/demo"
rm -rf "$scratch"
mkdir -p "$scratch/temp"
say "package: $package ($(stat -c %s "$package") bytes)"
python3 - "$package" "$scratch" "$mode" <<'PY'
import os, sys, time
sys.path.insert(0, os.path.join(os.environ["QV_SOURCE"], "tests", "lib"))
import qvtest
package, scratch, mode = sys.argv[1:4]
destination = os.path.join(scratch, "destination")
temp = os.path.join(scratch, "temp")
say = lambda text: print("[demo] " + text, flush=True)
shots = []
if mode == "wizard":
    say("display %s: going through the wizard as a user would" % os.environ.get("DISPLAY"))
    with qvtest.Driver() as driver:
        driver.start(package, temp_dir=temp)
        driver.page(60, 22, "Varnel 3.2")
        say("destination page offers: " + driver.text(20))
        shots.append(driver.shot("demo-1-destination"))
        driver.settext(20, qvtest.to_windows_path(destination))
        say("typed the destination " + qvtest.to_windows_path(destination) + ", pressing Next")
        driver.click(1)
        driver.gone(30)
        driver.page(120, 5, "Varnel 3.2")
        say("final page: '%s' is %s" % (driver.text(6), "ticked" if driver.state(6)["checked"] else "not ticked"))
        shots.append(driver.shot("demo-2-final"))
        driver.click(1)
        code = driver.exit(60)
else:
    say("no display: running it silently with /s /d")
    run = qvtest.run_package(package, '/s /d "%s"' % qvtest.to_windows_path(destination), timeout=300,
                             temp_dir=temp)
    for window in run.windows:
        say("the package showed a message: %r" % window.text)
    code = run.exit_code
    destination = os.path.join(destination, "Varnel 3.2")
say("exit code: %d" % code)
left = qvtest.work_folders(temp)
say("work folder %s" % ("left behind: " + ", ".join(left) if left else "removed from its temporary folder"))
files = []
for base, _, names in os.walk(destination):
    for name in names:
        path = os.path.join(base, name)
        files.append("  %s (%d bytes)" % (os.path.relpath(path, destination), os.path.getsize(path)))
say("files extracted to %s:" % destination if files else "nothing was extracted to %s" % destination)
if files:
    print("\n".join(sorted(files)))
for shot in shots:
    say("screenshot: " + shot)
if mode == "wizard":
    installed = os.path.join(qvtest.from_windows_path("C:\\"), "Program Files", "Varnel 3.2")
    deadline = time.monotonic() + 180
    while time.monotonic() < deadline and not os.path.isfile(os.path.join(installed, "readme.txt")):
        time.sleep(0.5)
    if os.path.isdir(installed):
        say("the installer database was opened; Wine's msiexec installed the product into %s: %s"
            % (qvtest.to_windows_path(installed), ", ".join(sorted(os.listdir(installed)))))
    else:
        say("the installer database did not install the product within 3 minutes")
sys.exit(0 if code == 0 and files and not left else 1)
PY
