#!/usr/bin/env bash
# Runs one Windows program under Wine with the project's prefix; ctest's emulator. Under
# the test runner (QV_OWN_DISPLAY=1) the program gets a display and desktop of its own.
source "$(dirname "$0")/wine-env.sh"
if [ -n "${QV_OWN_DISPLAY:-}" ]; then
  qv_display || exit 1
  wine "$@"
  status=$?
  kill "$QV_XVFB_PID" 2>/dev/null
  exit $status
fi
exec wine "$@"
