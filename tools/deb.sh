#!/usr/bin/env bash
# make deb: the Debian package of qvpack, $QV_BUILD/deb/qvpack_<version>_<arch>.deb, made
# with dpkg-deb from make install's tree (PREFIX=/usr), then checked by lintian: the
# build fails on any lintian error. Its dependencies: 7zz (7zip), osslsigncode, libpng.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
: "${QV_BUILD:=$top/build}"
version=$(head -n 1 "$top/VERSION")
arch=$(dpkg --print-architecture)
out="$QV_BUILD/deb"
stage="$out/qvpack_${version}_$arch"
deb="$out/qvpack_${version}_$arch.deb"
say() { printf '[deb] %s\n' "$*"; }

rm -rf "$stage"
mkdir -p "$stage/DEBIAN"
PREFIX=/usr DESTDIR="$stage" bash "$top/tools/install.sh" install >/dev/null
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$stage/usr/bin/qvpack"
gzip -9n "$stage/usr/share/man/man1/qvpack.1"
doc="$stage/usr/share/doc/qvpack"
install -d "$doc"
cat >"$doc/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qvsfx
Source: the qvsfx repository
Comment: The 7z reader built into qvpack, the stub and QVCore.dll is the LZMA SDK's C
 code (Debian source package 7zip), which its author placed in the public domain.

Files: *
Copyright: the qvsfx authors
License: not-yet-chosen
 The qvsfx authors have not published qvsfx under a license yet; this file is to
 name it when they do.
COPYRIGHT
printf 'qvpack (%s) unstable; urgency=medium\n\n  * Package of qvpack, the qvsfx packer.\n\n -- qvsfx authors <maintainers@qvsfx.example.org>  %s\n' \
  "$version" "$(date -R -u -d "@${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)}")" \
  | gzip -9n >"$doc/changelog.gz"
chmod 644 "$doc/copyright" "$doc/changelog.gz"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<CONTROL
Package: qvpack
Version: $version
Architecture: $arch
Maintainer: qvsfx authors <maintainers@qvsfx.example.org>
Installed-Size: $size
Depends: 7zip, osslsigncode, libpng16-16 (>= 1.6.2), libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)
Section: devel
Priority: optional
Homepage: https://qvsfx.example.org/
Description: builds self-extracting Windows packages on Linux
 qvpack assembles a qvsfx package: one Windows executable of a small stub, a
 7z payload archive (such as an installer database and its cabinets) and the
 runtime library with its dialogs and language data; the package shows a
 wizard, extracts and starts the installer, or runs silently for deployment
 tools. qvpack also inspects and verifies packages, with JSON output for
 pipelines, and signs them with osslsigncode.
CONTROL
( cd "$stage" && find usr -type f -exec md5sum {} + | sort -k 2 >DEBIAN/md5sums )
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
say "$deb"
if command -v lintian >/dev/null; then
  # Errors fail the build; warnings and notes are shown.
  lintian --fail-on error --tag-display-limit 0 "$deb" || { say "lintian found errors"; exit 1; }
  say "lintian: no errors"
else
  say "lintian is missing: tools/setup.sh deb installs it"
  exit 1
fi
