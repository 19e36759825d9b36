# The LZMA SDK's 7z reader as a static library, built from the Debian source
# package that tools/setup.sh unpacks into deps/7zip (never committed).
set(QV_LZMA_DIR "${PROJECT_SOURCE_DIR}/deps/7zip/C" CACHE PATH "LZMA SDK C sources")
if(NOT EXISTS "${QV_LZMA_DIR}/7zArcIn.c")
  message(FATAL_ERROR "The LZMA SDK sources are missing (expected ${QV_LZMA_DIR}/7zArcIn.c). "
                      "Run tools/setup.sh (or make build), which fetches them with apt-get source 7zip.")
endif()
file(READ "${PROJECT_SOURCE_DIR}/deps/7zip.version" QV_LZMA_VERSION)
string(STRIP "${QV_LZMA_VERSION}" QV_LZMA_VERSION)
message(STATUS "LZMA SDK: Debian 7zip ${QV_LZMA_VERSION}")

# The 7z reader, the file layer, the look-ahead stream, CRC-32 and the coders
# LZMA, LZMA2, BCJ, BCJ2 (and the SDK's other branch filters, which come with Bra).
set(QV_LZMA_SOURCES
  7zArcIn.c 7zBuf.c 7zCrc.c 7zCrcOpt.c 7zDec.c 7zFile.c 7zStream.c
  Bcj2.c Bra.c Bra86.c BraIA64.c CpuArch.c Delta.c Lzma2Dec.c LzmaDec.c)
list(TRANSFORM QV_LZMA_SOURCES PREPEND "${QV_LZMA_DIR}/")
add_library(lzmasdk STATIC ${QV_LZMA_SOURCES})
target_include_directories(lzmasdk SYSTEM PUBLIC "${QV_LZMA_DIR}")
target_compile_definitions(lzmasdk PUBLIC QV_WITH_LZMA_SDK)
target_compile_options(lzmasdk PRIVATE -w)
