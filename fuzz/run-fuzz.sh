#!/usr/bin/env bash
# Builds the fuzz targets natively into $QV_BUILD/fuzz and runs them with their seeds.
#   run-fuzz.sh build                    configure and build (clang, libFuzzer, sanitizers)
#   run-fuzz.sh run <target> <seconds>   one target for a bounded time
#   run-fuzz.sh all <seconds>            build, then every target at once, each for <seconds>
# Seeds come from the build ($QV_BUILD/bin: the stub image, the runtime data files, the
# stub's icon), the
# shared table of entry names (tests/cases/entrynames.tsv) and archives that 7zz makes of
# every coding the stub decodes, and go
# to $QV_BUILD/fuzz/seeds/<target>; new inputs the fuzzer keeps go to corpus/<target>, an
# input that finds a fault to findings/. The exit status is not 0 when a target found one.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
: "${QV_BUILD:=$top/build}"
out="$QV_BUILD/fuzz"
targets=(packageheader runtimesearch entryname language fileprop dialogdata picture libraryexports attributes
         blockdecoders)

build() {
  if ! command -v clang++ >/dev/null; then
    echo "[fuzz] clang++ is not installed (tools/setup.sh installs it)" >&2
    return 1
  fi
  CC=clang CXX=clang++ cmake -S "$top/fuzz" -B "$out" -DCMAKE_BUILD_TYPE=Debug >"$out.configure.log" 2>&1 ||
    { cat "$out.configure.log" >&2; return 1; }
  cmake --build "$out" -j "$(nproc)" >"$out.build.log" 2>&1 || { tail -40 "$out.build.log" >&2; return 1; }
}

# Seeds of one target, made from the build's own files.
make_seeds() {
  local target=$1 seeds="$out/seeds/$1"
  mkdir -p "$seeds"
  case $target in
    language)
      cp "$QV_BUILD/bin/runtime/qvlng.dat" "$seeds/"
      # Keys of eight keys each, three levels: a small fan-out for the fuzzer to deepen.
      printf '[QVLang]\r\nEnglish\r\n1033\r\n#next=#a#a#a#a#a#a#a#a\r\n#a=#b#b#b#b#b#b#b#b\r\n#b=#c#c#c#c#c#c#c#c\r\n#c=\r\n#v=%%QVEXTTEXT%%#a\r\n' \
        >"$seeds/fanout.dat" ;;
    dialogdata) cp "$QV_BUILD/bin/runtime/qvdlg.dat" "$seeds/" ;;
    # The runtime library as built, and the stub, an image with no exports.
    libraryexports) cp "$QV_BUILD/bin/QVCore.dll" "$QV_BUILD/bin/qvstub.exe" "$seeds/" ;;
    attributes)
      # Archives as qvpack gets them from 7zz (plain headers, unix attributes): a solid
      # block with an empty file, a folder and a read-only file; stored files; and one
      # with a compressed header, which the rewrite refuses.
      local files
      files=$(mktemp -d) || return 1
      mkdir "$files/folder"
      printf 'one' >"$files/one.txt"
      : >"$files/empty.txt"
      printf 'two two' >"$files/folder/two.txt"
      chmod 444 "$files/one.txt"
      (cd "$files" && 7zz a -bd -mhc=off -mx=1 "$seeds/solid.7z" one.txt empty.txt folder &&
        7zz a -bd -mhc=off -m0=Copy "$seeds/stored.7z" one.txt folder &&
        7zz a -bd -mhc=on "$seeds/encoded.7z" one.txt) >/dev/null
      local status=$?
      rm -rf "$files"
      return $status ;;
    picture)
      cp "$QV_BUILD/bin/runtime/qvheader.bmp" "$seeds/"
      # The stub icon's smaller PNG images, and bitmaps of the other forms: 4-bit palette,
      # 16-bit bit fields top-down, an icon's 8-bit DIB with its mask.
      python3 - "$QV_BUILD/win/runtime/qvstub.ico" "$seeds" <<'PY'
import os, struct, sys
icon, seeds = sys.argv[1:]
data = open(icon, "rb").read()
for i in range(struct.unpack_from("<H", data, 4)[0]):
    width, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    if 0 < width <= 32:
        open(os.path.join(seeds, "icon%d.png" % width), "wb").write(data[offset:offset + size])
def bmp(info, rest):
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(rest), 0, 0, 14 + len(info)) + info + rest
info = struct.pack("<IiiHHIIiiII", 40, 5, 3, 1, 4, 0, 0, 0, 0, 3, 0) + bytes([0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0])
open(os.path.join(seeds, "palette4.bmp"), "wb").write(bmp(info, bytes([0x01, 0x21, 0x20, 0]) * 3))
info = struct.pack("<IiiHHIIiiII", 40, 3, -2, 1, 16, 3, 0, 0, 0, 0, 0) + struct.pack("<III", 0xF800, 0x07E0, 0x001F)
open(os.path.join(seeds, "fields16.bmp"), "wb").write(bmp(info, bytes(range(16))))
dib = struct.pack("<IiiHHIIiiII", 40, 4, 8, 1, 8, 0, 0, 0, 0, 2, 0) + bytes([0, 0, 255, 0, 255, 0, 0, 0])
open(os.path.join(seeds, "icon8.dib"), "wb").write(dib + bytes([0, 1, 1, 0]) * 4 + bytes([0x90, 0, 0, 0]) * 4)
PY
      ;;
    fileprop)
      printf 'skip *.pdb\r\nkeep Varnelpkg\\Data1.cab\r\nredirect *.msi > %%MYDOCDIR%%\\setup\\\r\n; a comment\r\nredirect \\\\server\\* > %%DESTPATH%%\\x.txt\r\n' \
        >"$seeds/rules.txt"
      # Rules that set variables of eight references each, the last empty (see
      # fuzz_fileprop.cpp).
      printf 'skip %%A%%*.pdb\r\nredirect A > %%B%%%%B%%%%B%%%%B%%%%B%%%%B%%%%B%%%%B%%\r\nredirect B > %%C%%%%C%%%%C%%%%C%%%%C%%%%C%%%%C%%%%C%%\r\nkeep C\r\n' \
        >"$seeds/fanout.txt" ;;
    entryname)
      # Every name of the shared table, as UTF-16LE.
      python3 - "$top/tests/cases/entrynames.tsv" "$seeds" <<'PY'
import os, re, sys
table, seeds = sys.argv[1:]
escape = re.compile(r"\\u([0-9A-Fa-f]{4})(?:\*(\d+))?")
lines = [l for l in open(table, encoding="ascii").read().split("\n") if l and not l.startswith("#")]
for number, line in enumerate(lines):
    fields = line.split("\t")
    name = escape.sub(lambda m: chr(int(m.group(1), 16)) * int(m.group(2) or 1), fields[1] if len(fields) > 1 else "")
    open(os.path.join(seeds, "case%02d" % number), "wb").write(name.encode("utf-16-le", "surrogatepass"))
PY
      ;;
    blockdecoders)
      # Small archives of each coding, each behind the mode bytes that hold its blocks,
      # stream them, give 4 KiB parts threads, decode parts in windows and read in pieces
      # (see fuzz_blockdecoders.cpp).
      local files="$out/seeds/blockdecoders-files"
      rm -rf "$files" && mkdir -p "$files/a" "$files/folder"
      python3 - "$files" <<'PY'
import sys
files = sys.argv[1]
open(files + "/a/text.txt", "wb").write(b"".join(b"line %d of the text, %s\n" % (i, b"abcdefgh"[i % 8:]) for i in range(3000)))
open(files + "/small.txt", "wb").write(b"hello\n")
open(files + "/empty.txt", "wb").write(b"")
open(files + "/prog.exe", "wb").write(b"".join(b"\xe8" + (i * 16).to_bytes(4, "little") + b"\x90\x90\x55\x8b\xec" for i in range(1500)))
PY
      local recipe name
      for recipe in "parts:-m0=lzma2:d=4k:c=16k -mmt=4" "lzma:-m0=lzma:d=4k" "bcj:-mf=BCJ -m0=lzma2:d=4k" \
                  "bcj2:-mf=BCJ2 -m0=lzma:d=4k" \
                  "bcj2parts:-m0=BCJ2 -m1=lzma2:d=4k:c=16k -m2=lzma:d=4k -m3=lzma:d=4k -mb0s0:1 -mb0s1:2 -mb0s2:3 -mmt=4" \
                  "delta:-m0=delta:4 -m1=lzma2:d=4k" "arm64:-m0=arm64 -m1=lzma:d=4k" \
                  "copy:-m0=copy" "blocks:-ms=off -m0=lzma2:d=4k"; do
        name=${recipe%%:*}
        rm -f "$files/$name.7z"
        # shellcheck disable=SC2086 # the switches are words
        (cd "$files" && 7zz a -bd -bso0 ${recipe#*:} "$name.7z" a small.txt empty.txt folder prog.exe) || return 1
        python3 - "$files/$name.7z" "$seeds/$name" <<'PY'
import sys
archive = open(sys.argv[1], "rb").read()
for mode in (0, 1, 2, 3, 6, 0x3D, 0x82, 0xC2, 0xFE):
    open("%s-%d" % (sys.argv[2], mode), "wb").write(bytes([mode]) + archive)
PY
      done
      rm -rf "$files" ;;
    packageheader | runtimesearch)
      python3 - "$target" "$QV_BUILD/packages/Varnel-3.2-setup.exe" "$seeds" <<'PY'
import os, struct, sys
target, package, seeds = sys.argv[1:]
data = open(package, "rb").read()
pe = struct.unpack_from("<I", data, 60)[0]
count = struct.unpack_from("<H", data, pe + 6)[0]
sections = [struct.unpack_from("<II", data, pe + 248 + 40 * i + 16) for i in range(count)]
best = max(range(count), key=lambda i: sections[i][1])
overlay = sections[best][0] + sections[best][1]
header = data[overlay:overlay + 18]
payload_size = struct.unpack_from("<Q", header, 2)[0]
runtime = data[overlay + 18 + payload_size:overlay + 18 + payload_size + 4096]
def write(name, content):
    open(os.path.join(seeds, name), "wb").write(content)
if target == "packageheader":
    # The real section table, moved so that the overlay starts right behind the head.
    head = bytearray(data[:4096])
    for i in range(count):
        struct.pack_into("<II", head, pe + 248 + 40 * i + 16, 64 + 8 * i, 4096 - (64 + 8 * i))
    write("compact", bytes(head) + header + b"\0" * 8)
    write("no-overlay", bytes(head))
else:
    # A header planted across the first window boundary, and the real runtime archive
    # start repeated through the file.
    write("straddle", bytes([1]) + struct.pack("<H", 0) + (40000).to_bytes(3, "little")
          + (32760).to_bytes(3, "little") + runtime[:64])
    write("runtime", bytes([0]) + struct.pack("<H", 100) + (70000).to_bytes(3, "little") + runtime)
PY
      ;;
  esac
}

run_target() {
  local target=$1 seconds=$2
  make_seeds "$target" || return 1
  mkdir -p "$out/corpus/$target" "$out/findings"
  echo "[fuzz] $target for $seconds s"
  "$out/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict="$top/fuzz/dict/$target.dict" -artifact_prefix="$out/findings/$target-" \
    "$out/corpus/$target" "$out/seeds/$target" >"$out/$target.log" 2>&1
  local status=$?
  grep -E '^stat::(number_of_executed_units|new_units_added)|^Done' "$out/$target.log" | sed "s/^/[fuzz] $target: /"
  if [ $status -ne 0 ]; then
    echo "[fuzz] $target FOUND A FAULT (exit $status); log $out/$target.log:" >&2
    grep -E 'ERROR|SUMMARY|Test unit written|==[0-9]+==|^ +#[0-9]' "$out/$target.log" | head -40 >&2
  fi
  return $status
}

case "${1:-}" in
  build) build ;;
  run) run_target "$2" "$3" ;;
  all)
    build || exit 1
    failed=0
    for target in "${targets[@]}"; do run_target "$target" "$2" & done
    for job in $(jobs -p); do wait "$job" || failed=1; done
    exit $failed ;;
  *) echo "usage: $0 build | run <target> <seconds> | all <seconds>" >&2; exit 2 ;;
esac
