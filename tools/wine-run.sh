#!/usr/bin/env bash
# Runs one Windows program under Wine with the project's prefix; ctest's emulator.
source "$(dirname "$0")/wine-env.sh"
exec wine "$@"
