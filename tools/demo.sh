#!/usr/bin/env bash
# The main job on the built-in sample: run the sample package under Wine as a user
# would, headless (silently, with /s, into a scratch destination), and say what happened.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
: "${QV_BUILD:=$top/build}"
export QV_BUILD
source "$top/tools/wine-env.sh"
package="$QV_BUILD/packages/Varnel-3.2-setup.exe"
say() { printf '[demo] %s\n' "$*"; }

[ -f "$package" ] || { say "no package at $package: the build did not make it"; exit 1; }
qv_wine_prefix
qv_display || exit 1
trap 'wineserver -k >/dev/null 2>&1; [ -n "${QV_XVFB_PID:-}" ] && kill "$QV_XVFB_PID" 2>/dev/null' EXIT

scratch="$QV_BUILD/demo/destination"
rm -rf "$QV_BUILD/demo"
mkdir -p "$scratch"
temp_dir=$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
temp_unix=$(winepath -u "$temp_dir" 2>/dev/null)
before=$(ls "$temp_unix" 2>/dev/null | grep -cE '^qv[0-9A-F]{8}$' || true)
dest_win=$(winepath -w "$scratch" 2>/dev/null)

say "package: $package ($(stat -c %s "$package") bytes)"
say "running: wine Varnel-3.2-setup.exe /s /d \"$dest_win\""
# Any message box would wait for a click: the run has a time limit.
timeout 120 wine "$package" /s /d "$dest_win"
code=$?
[ $code -eq 124 ] && say "the package did not finish within 120 s (a message box may be waiting)"
say "exit code: $code"
after=$(ls "$temp_unix" 2>/dev/null | grep -cE '^qv[0-9A-F]{8}$' || true)
if [ "$after" -gt "$before" ]; then say "a work folder was left in $temp_unix"; else say "work folder removed from %TEMP%"; fi

if [ -n "$(ls -A "$scratch" 2>/dev/null)" ]; then
  say "files extracted to $scratch:"
  (cd "$scratch" && find . -type f -printf '  %P (%s bytes)\n')
else
  say "nothing was extracted to $scratch: this build's stub unpacks its runtime, loads QVCore.dll"
  say "and runs the script's preparation (variables, switches, destination) to its exit code;"
  say "the payload extraction is not built yet"
fi
[ $code -eq 0 ]
