# The LZMA SDK files the 7z reader needs, and how they are configured, for both the stub's
# (cross) and qvpack's (native) build: QV_LZMA_DIR names deps/7zip/C; sets
# QV_LZMA_SOURCES with full paths and QV_LZMA_DEFINITIONS.
if(NOT EXISTS "${QV_LZMA_DIR}/7zArcIn.c")
  message(FATAL_ERROR "The LZMA SDK sources are missing (expected ${QV_LZMA_DIR}/7zArcIn.c). "
                      "Run tools/setup.sh (or make build), which fetches them with apt-get source 7zip.")
endif()
# The 7z reader, the file layer, the look-ahead stream, CRC-32, the coders LZMA, LZMA2
# and BCJ2, and the filters: the branch converters (Bra: ARM, ARMT, ARM64, PPC, SPARC,
# RISC-V; Bra86: x86; BraIA64: IA64) and Delta.
set(QV_LZMA_SOURCES
  7zArcIn.c 7zBuf.c 7zCrc.c 7zCrcOpt.c 7zDec.c 7zFile.c 7zStream.c
  Bcj2.c Bra.c Bra86.c BraIA64.c CpuArch.c Delta.c Lzma2Dec.c LzmaDec.c)
list(TRANSFORM QV_LZMA_SOURCES PREPEND "${QV_LZMA_DIR}/")
# Every method of the reader but PPMd: Copy, LZMA, LZMA2, BCJ2 and every filter. The stub
# and "qvpack verify" must decode the same methods, so both are built with these
# definitions. Z7_EXTRACT_ONLY leaves the converters' encoding halves out of the
# sources (the stub's linker would drop them anyway; qvpack's would not).
set(QV_LZMA_DEFINITIONS Z7_EXTRACT_ONLY)
