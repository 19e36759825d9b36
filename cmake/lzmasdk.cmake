# The LZMA SDK's 7z reader as a static library, built from the Debian source
# package that tools/setup.sh unpacks into deps/7zip (never committed).
set(QV_LZMA_DIR "${PROJECT_SOURCE_DIR}/deps/7zip/C" CACHE PATH "LZMA SDK C sources")
include("${CMAKE_CURRENT_LIST_DIR}/lzmasdk-sources.cmake")
file(READ "${PROJECT_SOURCE_DIR}/deps/7zip.version" QV_LZMA_VERSION)
string(STRIP "${QV_LZMA_VERSION}" QV_LZMA_VERSION)
message(STATUS "LZMA SDK: Debian 7zip ${QV_LZMA_VERSION}")

add_library(lzmasdk STATIC ${QV_LZMA_SOURCES})
target_include_directories(lzmasdk SYSTEM PUBLIC "${QV_LZMA_DIR}")
target_compile_definitions(lzmasdk PUBLIC QV_WITH_LZMA_SDK)
# The stub decodes every method of the reader but PPMd: Copy, LZMA, LZMA2, BCJ2 and every
# filter. What the filters cost in the image (.text, measured with -Oz; -Os gives the same
# bytes): x86 380, RISC-V 344, ARM64 172, IA64 168, ARMT 152, ARM 88, SPARC 84, PPC 80,
# Delta 160, and the reader's checks and calls of them about 750: 2376 bytes in all.
# No unwind tables: nothing in the stub unwinds through C frames.
target_compile_definitions(lzmasdk PRIVATE ${QV_LZMA_DEFINITIONS})
target_compile_options(lzmasdk PRIVATE -w -fno-asynchronous-unwind-tables -fno-unwind-tables)
# The decoder's inner loop and the CRC are where extraction spends its time: built for
# speed, they decode about 8% faster for 2.3 KB more of the stub. Without the padding that
# aligns functions, loops and jump targets they are 552 bytes smaller and no slower
# (medians of five under Wine, 300 MiB of text 2.42 s against 2.63 s, 169 MiB of DLLs
# 1.96 s against 1.99 s).
set_source_files_properties("${QV_LZMA_DIR}/LzmaDec.c" "${QV_LZMA_DIR}/7zCrcOpt.c" PROPERTIES COMPILE_OPTIONS
                            "-O2;-falign-functions=1;-falign-jumps=1;-falign-loops=1;-falign-labels=1")
# The reader's header parsing and coder set-up run once an archive, and the filters are
# simple loops far faster than the decoder before them: built for the smallest code, as
# the stub's own libraries are.
foreach(file 7zArcIn.c 7zBuf.c 7zDec.c 7zFile.c 7zStream.c CpuArch.c Bra.c Bra86.c BraIA64.c Delta.c)
  set_source_files_properties("${QV_LZMA_DIR}/${file}" PROPERTIES COMPILE_OPTIONS -Oz)
endforeach()
