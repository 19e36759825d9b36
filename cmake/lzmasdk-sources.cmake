# The LZMA SDK files the 7z reader needs, for both the stub's (cross) and qvpack's
# (native) build: QV_LZMA_DIR names deps/7zip/C; sets QV_LZMA_SOURCES with full paths.
if(NOT EXISTS "${QV_LZMA_DIR}/7zArcIn.c")
  message(FATAL_ERROR "The LZMA SDK sources are missing (expected ${QV_LZMA_DIR}/7zArcIn.c). "
                      "Run tools/setup.sh (or make build), which fetches them with apt-get source 7zip.")
endif()
# The 7z reader, the file layer, the look-ahead stream, CRC-32 and the coders
# LZMA, LZMA2, BCJ, BCJ2 (and the SDK's other branch filters, which come with Bra).
set(QV_LZMA_SOURCES
  7zArcIn.c 7zBuf.c 7zCrc.c 7zCrcOpt.c 7zDec.c 7zFile.c 7zStream.c
  Bcj2.c Bra.c Bra86.c BraIA64.c CpuArch.c Delta.c Lzma2Dec.c LzmaDec.c)
list(TRANSFORM QV_LZMA_SOURCES PREPEND "${QV_LZMA_DIR}/")
