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
target_compile_options(lzmasdk PRIVATE -w)
