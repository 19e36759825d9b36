// blockstrategy.h: how an entry's bytes are got out of its block. Which way a block takes
// is decided once, when its first entry is asked for. "LZMA" below is one LZMA or LZMA2
// coder, alone or with a filter (x86, ARM, ARMT, ARM64, PPC, SPARC, IA64, RISC-V, Delta),
// which runs over the decoded bytes in order either way:
//
//   strategy        when                                  CRCs checked          progress, cancel
//   --------------  ------------------------------------  --------------------  ----------------------------
//   held, threaded  LZMA, block below g_wholeBlockLimit   the block's (before   an entry is ready as soon as
//                   and its buffer allocated, unless it   any entry is used)    its bytes are decoded; the
//                   is streamed (below); independent      and each entry's,     caller writes it while the
//                   LZMA2 parts, up to g_partsHeldLimit,  before it is handed   rest decodes, and may stop
//                   decode side by side                   out                   between entries
//   held, through   any other coding (BCJ2, Copy, ...)    the reader checks     the whole block is decoded
//   the reader      below the limit                       the block and each    before its first entry is
//                                                         entry                 handed out
//   streamed        LZMA, block above the limit or its    each entry with its   the entry comes in pieces
//                   buffer not allocated; or one stretch  last piece; the       (ArchiveReadEntry), the caller
//                   (LZMA, or LZMA2 without independent   block with its last   writes and reports each one
//                   parts) larger than its dictionary     byte
//   streamed in     LZMA2 with independent parts, above   as streamed           as streamed; the parts decode
//   parts           g_partsHeldLimit (or not held, as                           side by side, each thread
//                   above), when the threads' windows                           through a window of its own
//                   can be had (blockparts.h)                                   (memory: the windows')
//   refused (2)     any other coding that cannot be held  -                     -
//
// One stretch larger than its dictionary is streamed because that is as fast as holding
// it and its peak memory is the dictionary's, not the block's (the figures are at the
// rule, in blockstrategy.cpp).
//
// A streamed entry is known good only once its last piece has been read: a caller that
// writes pieces as they come must remove what it wrote when a later piece fails.
#pragma once

#include <stdint.h>

#include "archivesession.h"

// Where an entry's bytes are: size bytes at data, valid until the next entry is asked for
// or the session is released; or, for a streamed block, to be read in pieces with
// ArchiveReadEntry.
struct EntryBytes {
  bool streamed;
  const Byte *data;
  uint64_t size;
};

// The largest block held whole in memory; larger ones, and blocks whose buffer cannot be
// allocated, are streamed. A setting for the tests, which lower it.
extern uint64_t g_wholeBlockLimit;

// The largest block of independent parts held whole for its threads (128 MiB); a larger
// one is decoded in parts side by side and streamed (blockparts.h). A setting for the
// tests, which lower it.
extern uint64_t g_partsHeldLimit;

// Extracts entry index through the reader and its cache of the block, all at once, as
// start-up does for the small runtime archive. Returns 0 or the reader's code.
int ArchiveExtractEntry(ArchiveSession *session, UInt32 index, EntryBytes *bytes);

// Extracts entry index by the strategy of its block (the table above). Returns 0 or the
// reader's code; for a held block the entry's bytes are decoded and checked then.
int ArchiveLocateEntry(ArchiveSession *session, UInt32 index, EntryBytes *bytes);

// The next bytes of a streamed entry located last: at most wanted, at *data, valid until
// the next call; *got is 0 once the entry is complete. The entry's CRC-32 is checked
// with its last byte (3 when it differs).
int ArchiveReadEntry(ArchiveSession *session, size_t wanted, const Byte **data, size_t *got);
