#!/usr/bin/env bash
# Installs what building and testing qvsfx needs on Debian 12, and fetches the
# LZMA SDK sources (Debian source package 7zip) into deps/. Idempotent: a second
# run checks, finds everything present and installs nothing.
# "setup.sh bench" also installs the benchmark's peers: NSIS (makensis) and 7-Zip's
# Windows console extractor 7zr.exe, built from the same 7zip sources into
# $QV_BUILD/peers/ (outside the tracked tree, like deps/).
# "setup.sh deb" also installs lintian, which make deb checks the Debian package with.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/deps"
build="${QV_BUILD:-$top/build}"
for_bench=0
if [ "${1:-}" = bench ]; then for_bench=1; fi
for_deb=0
if [ "${1:-}" = deb ]; then for_deb=1; fi

say() { printf '[setup] %s\n' "$*"; }
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

packages=(
  cmake make g++ python3 dpkg-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386
  7zip msitools wixl gcab osslsigncode openssl libssl-dev icoutils libpng-dev
  imagemagick xvfb xauth fonts-wine fonts-wqy-microhei locales-all
  googletest clang libclang-rt-14-dev
  strace time unicode-data
)
if [ $for_bench -eq 1 ]; then packages+=(nsis); fi
if [ $for_deb -eq 1 ]; then packages+=(lintian); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  say "adding the i386 architecture (for wine32)"
  $SUDO dpkg --add-architecture i386
  need_update=1
fi

# apt-get source needs a deb-src entry; add one for the configured suites if none exists.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  say "adding deb-src entries for bookworm"
  $SUDO tee /etc/apt/sources.list.d/qvsfx-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ ! -f "$deps/7zip.version" ]; then need_update=1; fi
if [ $need_update -eq 1 ]; then
  say "apt-get update"
  $SUDO apt-get update -qq
fi

if [ ${#missing[@]} -gt 0 ]; then
  say "installing: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  say "all packages present"
fi

# The LZMA SDK: unpacked outside the tracked tree (deps/ is git-ignored).
if [ ! -f "$deps/7zip.version" ] || [ ! -f "$deps/7zip/C/7zArcIn.c" ]; then
  say "fetching the LZMA SDK sources (apt-get source 7zip)"
  rm -rf "$deps/src" "$deps/7zip"
  mkdir -p "$deps/src"
  ( cd "$deps/src" && apt-get source --download-only 7zip >/dev/null 2>&1 )
  dsc=$(ls "$deps"/src/7zip_*.dsc | head -n 1)
  ( cd "$deps/src" && dpkg-source --no-check -x "$dsc" "$deps/7zip" >/dev/null )
  version=$(basename "$dsc" .dsc | sed 's/^7zip_//')
  echo "$version" > "$deps/7zip.version"
  say "LZMA SDK from Debian 7zip $version"
else
  say "LZMA SDK present (Debian 7zip $(cat "$deps/7zip.version"))"
fi

if [ $for_bench -eq 0 ]; then exit 0; fi

# 7zr.exe: the reduced console build (Bundles/Alone7z), i686, linked statically, from a
# copy of the sources so that deps/ stays as fetched. Rebuilt when the sources change.
peers="$build/peers"
version=$(cat "$deps/7zip.version")
if [ -f "$peers/7zr.exe" ] && [ "$(cat "$peers/7zr.version" 2>/dev/null)" = "$version" ]; then
  say "7zr.exe present (Debian 7zip $version)"
else
  say "building 7zr.exe (7-Zip's console extractor, i686) from Debian 7zip $version"
  rm -rf "$peers/7zip" "$peers/7zr.exe" "$peers/7zr.version"
  mkdir -p "$peers/7zip"
  cp -a "$deps/7zip/C" "$deps/7zip/CPP" "$peers/7zip/"
  log="$peers/7zr-build.log"
  if ! make -C "$peers/7zip/CPP/7zip/Bundles/Alone7z" -f makefile.gcc -j"$(nproc)" \
      IS_MINGW=1 MSYSTEM=1 MY_ARCH= CFLAGS_WARN_WALL= \
      CC=i686-w64-mingw32-gcc-posix CXX=i686-w64-mingw32-g++-posix RC=i686-w64-mingw32-windres \
      >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    say "building 7zr.exe failed; the whole log is $log"
    exit 1
  fi
  cp "$peers/7zip/CPP/7zip/Bundles/Alone7z/_o/7zr.exe" "$peers/7zr.exe"
  echo "$version" > "$peers/7zr.version"
  say "7zr.exe built: $peers/7zr.exe"
fi
