// blockfilter.cpp: a block's filter, range by range.
#include "blockfilter.h"

#include "archiveresult.h"

#include <string.h>

extern "C" {
#include "Bra.h"
#include "CpuArch.h"
}

// Undoes a block's filter in place over successive ranges of decoded bytes, carrying the position
// and filter state from one range to the next. Setup must succeed before the first range, and
// ranges must follow in block order. A run may leave a short tail unconverted; the refill step
// keeps that tail at the buffer's front and joins it to the next decoded bytes, and the hand-out
// step then gives away settled bytes only.
enum : UInt32 {
  kMethodDelta = 3,
  kMethodArm64 = 0xA,
  kMethodRiscv = 0xB,
  kMethodX86 = 0x3030103,
  kMethodPpc = 0x3030205,
  kMethodIa64 = 0x3030401,
  kMethodArm = 0x3030501,
  kMethodArmt = 0x3030701,
  kMethodSparc = 0x3030805
};

int BlockFilterSetUp(BlockFilter *filter, UInt32 method, const Byte *props, unsigned propsSize) {
  filter->method = method;
  filter->pc = 0;
  filter->x86State = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  filter->deltaDistance = 0;
  switch (method) {
  case kMethodDelta:
    if (propsSize != 1) return kArchiveUnsupported;
    // The property byte holds the distance less one, so 0 to 255 mean 1 to 256 bytes.
    filter->deltaDistance = (unsigned)props[0] + 1;
    Delta_Init(filter->deltaState);
    return kArchiveOk;
  case kMethodArm64:
  case kMethodRiscv:
    // An optional start position, aligned to the instructions.
    if (propsSize == 4) filter->pc = GetUi32(props);
    else if (propsSize != 0) return kArchiveUnsupported;
    // A start of 6 is refused for ARM64 (6 & 3 is 2) but accepted for RISC-V (6 & 1 is 0).
    return (filter->pc & (method == kMethodArm64 ? 3 : 1)) != 0 ? kArchiveUnsupported : kArchiveOk;
  case kMethodX86:
  case kMethodPpc:
  case kMethodIa64:
  case kMethodArm:
  case kMethodArmt:
  case kMethodSparc:
    return propsSize == 0 ? kArchiveOk : kArchiveUnsupported;
  }
  return kArchiveUnsupported;
}

size_t BlockFilterRun(BlockFilter *filter, Byte *data, size_t size, bool blockEnd) {
  if (filter->method == kMethodDelta) {
    Delta_Decode(filter->deltaState, filter->deltaDistance, data, size);
    return size;
  }
  Byte *end;
  switch (filter->method) {
  case kMethodX86: end = z7_BranchConvSt_X86_Dec(data, size, filter->pc, &filter->x86State); break;
  case kMethodArm64: end = z7_BranchConv_ARM64_Dec(data, size, filter->pc); break;
  case kMethodRiscv: end = z7_BranchConv_RISCV_Dec(data, size, filter->pc); break;
  case kMethodPpc: end = z7_BranchConv_PPC_Dec(data, size, filter->pc); break;
  case kMethodIa64: end = z7_BranchConv_IA64_Dec(data, size, filter->pc); break;
  case kMethodArm: end = z7_BranchConv_ARM_Dec(data, size, filter->pc); break;
  case kMethodArmt: end = z7_BranchConv_ARMT_Dec(data, size, filter->pc); break;
  case kMethodSparc: end = z7_BranchConv_SPARC_Dec(data, size, filter->pc); break;
  default: return size; // no filter
  }
  // At the block's end no bytes can complete the tail, so it counts as settled unchanged. With 10
  // bytes of ARM64 code, 8 settle mid-block, but all 10 at the end.
  size_t settled = blockEnd ? size : (size_t)(end - data);
  filter->pc += (UInt32)(end - data);
  return settled;
}

int FilterMore(BlockFilter *filter, FilteredBytes *bytes, UInt64 position, UInt64 blockSize, DecodedSource source,
               void *owner) {
  // Settled bytes not yet handed out are dropped here, so the caller must drain them first.
  // position is the block offset of the first byte kept.
  size_t rest = bytes->filled - bytes->settled;
  memmove(bytes->buffer, bytes->buffer + bytes->settled, rest);
  bytes->filled = rest;
  bytes->settled = 0;
  bytes->given = 0;
  UInt64 end = position + rest;
  do {
    const Byte *data = nullptr;
    size_t got = 0;
    int result = source(owner, kFilterStep - bytes->filled, &data, &got);
    if (result != kArchiveOk) return result;
    // Without this check, a source that runs dry early could keep the loop going forever.
    if (got == 0 && end < blockSize) return kArchiveFailure;
    memcpy(bytes->buffer + bytes->filled, data, got);
    bytes->filled += got;
    end += got;
    bytes->settled = BlockFilterRun(filter, bytes->buffer, bytes->filled, end == blockSize);
  } while (bytes->settled == 0 && end < blockSize);
  return kArchiveOk;
}

size_t FilteredHandOut(FilteredBytes *bytes, size_t wanted, const Byte **data) {
  size_t ready = bytes->settled - bytes->given;
  if (ready > wanted) ready = wanted;
  *data = bytes->buffer + bytes->given;
  // The pointer given out stays good only until the next refill moves the buffer's contents.
  bytes->given += ready;
  return ready;
}
