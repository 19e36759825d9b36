# The portable package core (package/): the format header, the overlay walk, the runtime
# archive search, the entry-name rule, the letter-case rule, the lines of qvlng.dat, the
# escape of line and direction controls, the
# signature results that refuse a package and CRC-32 (over the LZMA SDK's CrcCalc). One
# list for every build that compiles it; sets QV_PACKAGE_DIR and QV_PACKAGE_SOURCES (full
# paths).
get_filename_component(QV_PACKAGE_DIR "${CMAKE_CURRENT_LIST_DIR}/../package" ABSOLUTE)
set(QV_PACKAGE_SOURCES controltext.cpp crc32.cpp entryname.cpp entrynametext.cpp languagelines.cpp lettercase.cpp
                       overlaywalk.cpp runtimesearch.cpp signatureresult.cpp)
list(TRANSFORM QV_PACKAGE_SOURCES PREPEND "${QV_PACKAGE_DIR}/")
