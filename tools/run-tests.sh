#!/usr/bin/env bash
# Runs every test: the native tree's (qvpack) and the Windows tree's (under Wine, with
# an Xvfb display of its own when none is set). The last line is "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
: "${QV_BUILD:=$top/build}"
export QV_BUILD
source "$top/tools/wine-env.sh"
# QV_TEST_REGEX=<regex> runs only the tests whose names match (ctest -R), in both trees.
filter=()
if [ -n "${QV_TEST_REGEX:-}" ]; then filter=(-R "$QV_TEST_REGEX"); fi
# QV_TEST_EXCLUDE_LABEL=<regex> leaves out the tests with a matching label (ctest -LE);
# make check sets it to "long".
if [ -n "${QV_TEST_EXCLUDE_LABEL:-}" ]; then filter+=(-LE "$QV_TEST_EXCLUDE_LABEL"); fi
# QV_TEST_JOBS=<n> Windows tests at once (default: one per core). Each test has a display
# and a Wine desktop of its own (QV_OWN_DISPLAY below), so that none waits for another.
jobs=${QV_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}

qv_wine_prefix
qv_display || exit 1
# One persistent Wine server for the whole run: each Windows program starts faster. Its
# services are started here with no output attached: a service started by a test's first
# Windows program would keep that test's output pipe open, and ctest would wait forever.
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
unset QV_DESKTOP
export QV_OWN_DISPLAY=1
mkdir -p "$QV_BUILD/screenshots" "$QV_BUILD/test-results"

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "${QV_XVFB_PID:-}" ]; then kill "$QV_XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT

echo "[test] native tests"
ctest --test-dir "$QV_BUILD/host" "${filter[@]}" --output-on-failure --output-junit "$QV_BUILD/test-results/host.xml"
echo "[test] Windows tests under Wine ($jobs at a time, each with a display of its own)"
ctest --test-dir "$QV_BUILD/win" "${filter[@]}" -j "$jobs" --timeout 900 --output-on-failure --output-junit "$QV_BUILD/test-results/win.xml"

python3 - "$QV_BUILD/test-results/host.xml" "$QV_BUILD/test-results/win.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
passed = failed = skipped = 0
for path in sys.argv[1:]:
    try:
        root = ET.parse(path).getroot()
    except Exception:
        print(f"[test] no results in {path}")
        failed += 1
        continue
    for case in root.iter("testcase"):
        status = case.get("status", "run")
        if case.find("failure") is not None or case.find("error") is not None or status == "fail":
            failed += 1
        elif case.find("skipped") is not None or status in ("disabled", "notrun"):
            skipped += 1
        else:
            passed += 1
line = f"{passed} passed, {failed} failed"
if skipped:
    line += f", {skipped} skipped"
print(line)
sys.exit(1 if failed or passed == 0 else 0)
PY
