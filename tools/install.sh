#!/usr/bin/env bash
# make install / make uninstall: qvpack as a Linux tool.
#   $DESTDIR$PREFIX/bin/qvpack
#   $DESTDIR$PREFIX/lib/qvsfx/qvstub.exe, QVCore.dll, runtime/  (qvpack finds them there)
#   $DESTDIR$PREFIX/share/man/man1/qvpack.1
# PREFIX defaults to /usr/local; DESTDIR (empty by default) stages the tree elsewhere.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
: "${QV_BUILD:=$top/build}"
: "${PREFIX:=/usr/local}"
: "${DESTDIR:=}"
root="$DESTDIR$PREFIX"
bin="$QV_BUILD/bin"

case ${1:-} in
  install)
    for f in qvpack qvstub.exe QVCore.dll runtime/qvlng.dat; do
      [ -e "$bin/$f" ] || { echo "[install] $bin/$f is missing: make build first" >&2; exit 1; }
    done
    install -d "$root/bin" "$root/lib/qvsfx/runtime" "$root/share/man/man1"
    install -m 755 "$bin/qvpack" "$root/bin/qvpack"
    install -m 644 "$bin/qvstub.exe" "$bin/QVCore.dll" "$root/lib/qvsfx/"
    # The runtime data: every file of the build's runtime folder (the final pages'
    # documents of each language among them).
    find "$bin/runtime" -maxdepth 1 -type f -exec install -m 644 {} "$root/lib/qvsfx/runtime/" \;
    install -m 644 "$top/docs/qvpack.1" "$root/share/man/man1/qvpack.1"
    echo "[install] qvpack in $root/bin, its stub, runtime library and data in $root/lib/qvsfx"
    ;;
  uninstall)
    rm -f "$root/bin/qvpack" "$root/share/man/man1/qvpack.1"
    rm -rf "$root/lib/qvsfx"
    echo "[install] removed qvpack from $root"
    ;;
  *)
    echo "usage: tools/install.sh install|uninstall   (PREFIX=/usr/local DESTDIR=)" >&2
    exit 2 ;;
esac
