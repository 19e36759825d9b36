#!/usr/bin/env bash
# Runs one test of any kind, built first, with a display and Wine desktop of its own:
#   tools/test-one.sh <ctest entry>                  qvpack_Cli, stub_CommandLine, gui_wizard, ...
#   tools/test-one.sh <entry> <Suite.Case>           one GoogleTest case of a suite's entry
#   tools/test-one.sh <file.py> [Class[.method]]     one Python test file, class or method
# make build first (or make one T=...: the same through make). Exit code: the test's.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
: "${QV_BUILD:=$top/build}"
export QV_BUILD QV_SOURCE="$top"
if [ $# -lt 1 ]; then
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
source "$top/tools/wine-env.sh"
qv_wine_prefix
export QV_OWN_DISPLAY=1

case $1 in
  *.py)
    exec python3 "$@" ;;
esac
entry=$1
for tree in host win; do
  if ctest --test-dir "$QV_BUILD/$tree" -N -R "^$entry\$" 2>/dev/null | grep -q "Total Tests: 1$"; then
    if [ $# -eq 1 ]; then
      exec ctest --test-dir "$QV_BUILD/$tree" -R "^$entry\$" --output-on-failure
    fi
    # One case: the entry's own command with the filter narrowed, in its working folder
    # and environment (as ctest -V shows them).
    details=$(ctest --test-dir "$QV_BUILD/$tree" -N -V -R "^$entry\$")
    command=$(printf '%s\n' "$details" | sed -n 's/^[0-9]*: Test command: //p' | head -n 1)
    folder=$(printf '%s\n' "$details" | sed -n 's/^[0-9]*: Working Directory: //p' | head -n 1)
    mapfile -t environment < <(printf '%s\n' "$details" | sed -n 's/^[0-9]*:  \([A-Za-z_][A-Za-z0-9_]*=.*\)$/\1/p')
    case $command in
      *--gtest_filter=*) ;;
      *) echo "test-one: $entry is no GoogleTest suite; run it without a case" >&2; exit 2 ;;
    esac
    command=${command//\"/}
    command=${command%--gtest_filter=*}
    cd "${folder:-$QV_BUILD/$tree}" || exit 1
    # The command's words are as ctest prints them: paths without blanks.
    exec env "${environment[@]}" $command "--gtest_filter=$2"
  fi
done
echo "test-one: no test entry named $entry (ctest --test-dir $QV_BUILD/host -N and .../win -N list them)" >&2
exit 2
