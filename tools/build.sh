#!/usr/bin/env bash
# Builds the native tools (qvpack) and the Windows side (stub, QVCore.dll, tests, the
# sample package). Rebuilds only what changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
: "${QV_BUILD:=$top/build}"
# QV_BUILD_JOBS=<n> compilers at once (default: one per core); on a machine that others
# share, fewer jobs leave them memory.
jobs=${QV_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
case $jobs in ''|*[!0-9]*|0) echo "[build] QV_BUILD_JOBS must be a positive number, not '$jobs'" >&2; exit 2;; esac

say() { printf '[build] %s\n' "$*"; }
# Runs a build, showing its messages without the per-file progress lines.
quiet_build() {
  local statuses
  set +e
  "$@" 2>&1 | grep -vE '^\[ *[0-9]+%\] (Built target|Building|Linking)'
  statuses=("${PIPESTATUS[@]}")
  set -e
  return "${statuses[0]}"
}

say "native tools -> $QV_BUILD/bin"
if [ ! -f "$QV_BUILD/host/CMakeCache.txt" ]; then
  cmake -S "$top/qvpack" -B "$QV_BUILD/host" -DCMAKE_BUILD_TYPE=Release -DQV_BIN_DIR="$QV_BUILD/bin" >/dev/null
fi
quiet_build cmake --build "$QV_BUILD/host" -j "$jobs" -- --no-print-directory

say "Windows side (i686, mingw-w64) -> $QV_BUILD/bin"
if [ ! -f "$QV_BUILD/win/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$QV_BUILD/win" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw-i686.cmake" \
        -DQV_BIN_DIR="$QV_BUILD/bin" -DQV_HOST_DIR="$QV_BUILD/host" >/dev/null
fi
quiet_build cmake --build "$QV_BUILD/win" -j "$jobs" -- --no-print-directory
say "done: $(cd "$QV_BUILD/bin" && ls | tr '\n' ' ')"
