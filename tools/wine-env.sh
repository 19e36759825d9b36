# Sourced by the build and test scripts: a private 32-bit Wine prefix inside the
# build folder, quiet, and with Wine's offers to install Mono and Gecko switched off
# so that nothing waits for a click or the network.
: "${QV_BUILD:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
export WINEPREFIX="${WINEPREFIX:-$QV_BUILD/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Creates the prefix once. A program that crashes must end, not wait behind Wine's crash
# dialog for a click that never comes: the dialog is switched off.
qv_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "[wine] creating the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  if [ ! -f "$WINEPREFIX/.qv-no-crash-dialog" ]; then
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      </dev/null >/dev/null 2>&1 && touch "$WINEPREFIX/.qv-no-crash-dialog"
    wineserver -w || true
  fi
}

# Starts an Xvfb of our own when no display is set; GUI tests and message boxes need one.
qv_display() {
  if [ -z "${DISPLAY:-}" ]; then
    local n
    for n in $(seq 91 120); do
      if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        QV_XVFB_PID=$!
        export DISPLAY=":$n"
        local i
        for i in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        return 0
      fi
    done
    echo "[wine] no free display number for Xvfb" >&2
    return 1
  fi
}
