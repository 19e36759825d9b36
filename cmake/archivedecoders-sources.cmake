# The stub's archive reading (archive/): the session over the package file, the block
# strategies, the threaded, streamed, in-parts, BCJ2 and filtered block decoders. One list for the stub and
# for the host builds that decode with the same code (qvpack's verify, the fuzz target),
# which compile it over the Win32 shim (fuzz/shim) with 16-bit wchar_t; sets
# QV_ARCHIVE_DIR and QV_ARCHIVE_DECODER_SOURCES (full paths).
get_filename_component(QV_ARCHIVE_DIR "${CMAKE_CURRENT_LIST_DIR}/../archive" ABSOLUTE)
set(QV_ARCHIVE_DECODER_SOURCES archivesession.cpp blockbcj2.cpp blockcoder.cpp blockdecode.cpp blockfilter.cpp blockparts.cpp
    blockstrategy.cpp blockstream.cpp packagefile.cpp)
list(TRANSFORM QV_ARCHIVE_DECODER_SOURCES PREPEND "${QV_ARCHIVE_DIR}/")
