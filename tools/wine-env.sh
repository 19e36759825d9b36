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

# Starts an Xvfb of our own when no display is set, or always with QV_OWN_DISPLAY=1 (the
# test runner sets it: every test gets a display and a Wine desktop of its own, named in
# QV_DESKTOP, so that tests side by side cannot take each other's foreground window or
# show up in each other's screenshots). The server picks a free number itself
# (-displayfd) and writes it once it listens. QV_XVFB_PID is the server's process.
qv_display() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${QV_OWN_DISPLAY:-}" ]; then
    return 0
  fi
  local dir number=''
  dir=$(mktemp -d "${TMPDIR:-/tmp}/qvxvfb.XXXXXX") || return 1
  mkfifo "$dir/number"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/number" >/dev/null 2>&1 &
  QV_XVFB_PID=$!
  read -r -t 60 number <"$dir/number" || true
  rm -rf "$dir"
  case $number in
    ''|*[!0-9]*)
      echo "[wine] Xvfb did not start" >&2
      kill "$QV_XVFB_PID" 2>/dev/null
      return 1 ;;
  esac
  export DISPLAY=":$number"
  export QV_DESKTOP="qvtest-$$"
}
