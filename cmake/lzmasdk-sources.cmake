# The LZMA SDK files the 7z reader needs, and how they are configured, for both the stub's
# (cross) and qvpack's (native) build: QV_LZMA_DIR names deps/7zip/C; sets
# QV_LZMA_SOURCES with full paths and QV_LZMA_DEFINITIONS.
if(NOT EXISTS "${QV_LZMA_DIR}/7zArcIn.c")
  message(FATAL_ERROR "The LZMA SDK sources are missing (expected ${QV_LZMA_DIR}/7zArcIn.c). "
                      "Run tools/setup.sh (or make build), which fetches them with apt-get source 7zip.")
endif()
# The 7z reader, the file layer, the look-ahead stream, CRC-32 and the coders LZMA,
# LZMA2 and BCJ2 (Bra, Bra86, BraIA64 and Delta hold the filters that the definitions
# below leave out of the reader; the stub's linker drops them).
set(QV_LZMA_SOURCES
  7zArcIn.c 7zBuf.c 7zCrc.c 7zCrcOpt.c 7zDec.c 7zFile.c 7zStream.c
  Bcj2.c Bra.c Bra86.c BraIA64.c CpuArch.c Delta.c Lzma2Dec.c LzmaDec.c)
list(TRANSFORM QV_LZMA_SOURCES PREPEND "${QV_LZMA_DIR}/")
# Copy, LZMA, LZMA2 and BCJ2 only: without the single-stream branch filters (x86, ARM,
# PowerPC, ...) and Delta, an archive that uses one is "not supported". The stub and
# "qvpack verify" must decode the same methods, so both are built with this list.
set(QV_LZMA_DEFINITIONS Z7_NO_METHODS_FILTERS)
