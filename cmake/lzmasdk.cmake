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
# The stub reads what qvpack makes: LZMA and LZMA2 blocks, and BCJ2 for the runtime
# library. The single-stream branch filters (x86, ARM, PowerPC, ...) and Delta stay
# out, which keeps about 4 KB of code out of the image; an archive that uses one is
# "not supported". No unwind tables: nothing in the stub unwinds through C frames.
target_compile_definitions(lzmasdk PRIVATE ${QV_LZMA_DEFINITIONS})
target_compile_options(lzmasdk PRIVATE -w -fno-asynchronous-unwind-tables -fno-unwind-tables)
# The decoder's inner loop and the CRC are where extraction spends its time: built for
# speed, they decode about 8% faster for 2.3 KB more of the stub.
set_source_files_properties("${QV_LZMA_DIR}/LzmaDec.c" "${QV_LZMA_DIR}/7zCrcOpt.c" PROPERTIES COMPILE_OPTIONS -O2)
# The reader's header parsing and coder set-up run once an archive: built for the
# smallest code, as the stub's own libraries are.
foreach(file 7zArcIn.c 7zBuf.c 7zDec.c 7zFile.c 7zStream.c CpuArch.c)
  set_source_files_properties("${QV_LZMA_DIR}/${file}" PROPERTIES COMPILE_OPTIONS -Oz)
endforeach()
