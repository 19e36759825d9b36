#!/usr/bin/env bash
# Runs the QVCore.dll tests under Wine with a display, which the rich edit control that
# checks the RTF output needs; starts an Xvfb of its own when none is set.
source "$(dirname "$0")/../../tools/wine-env.sh"
qv_display || exit 1
if [ -n "${QV_XVFB_PID:-}" ]; then trap 'kill "$QV_XVFB_PID" 2>/dev/null' EXIT; fi
wine "$@"
