// packageformat.h: the layout of a package file, shared by the stub and qvpack.
//
//   offset 0           +------------------------------------------+
//                      | stub image (PE32, i386, GUI)              |
//                      |   ... last section's raw data            |
//   overlay start ---> +------------------------------------------+ = max PointerToRawData
//                      | package header, 18 bytes                 |   + its SizeOfRawData
//                      |   0  Magic        "QV" (not checked)     |
//                      |   2  PayloadSize  u64 LE, not 0          |
//                      |  10  DataEnd      u64 LE, not 0          |
//   overlay + 18 ----> +------------------------------------------+
//                      | payload archive (7z), PayloadSize bytes  |
//   + PayloadSize ---> +------------------------------------------+
//                      | runtime archive (7z), found by signature |
//   DataEnd ---------> +------------------------------------------+
//                      | zero bytes to the next multiple of 8     |
//                      | Authenticode signature (signed packages) |
//                      +------------------------------------------+
//
// Every integer is little-endian. The header has no padding and no signature of its own:
// its third and fourth bytes are already the low bytes of PayloadSize.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
  kPackageHeaderSize = 18,
  kPackageHeaderMagicOffset = 0,
  kPackageHeaderPayloadSizeOffset = 2,
  kPackageHeaderDataEndOffset = 10,
  kPackageAlignment = 8, // the signature starts at a multiple of 8
};

// The largest package file: Windows runs no executable file of 4 GiB or more, and the
// stub keeps file offsets within the package in 32 bits. The payload itself may be of any
// size: only what it compresses to counts.
enum : uint64_t { kMaxPackageFileBytes = 0xFFFFFFFFull };

// The header record as it lies in the file (byte arrays, so no padding and no alignment).
struct PackageHeaderBytes {
  uint8_t magic[2];
  uint8_t payloadSize[8];
  uint8_t dataEnd[8];
};
static_assert(sizeof(PackageHeaderBytes) == kPackageHeaderSize, "package header is 18 bytes");
static_assert(offsetof(PackageHeaderBytes, payloadSize) == kPackageHeaderPayloadSizeOffset, "");
static_assert(offsetof(PackageHeaderBytes, dataEnd) == kPackageHeaderDataEndOffset, "");

// The PE facts the overlay search relies on.
enum {
  kPeHeadBytes = 4096,        // the stub reads this much of its image in one read
  kPeLfanewOffset = 60,       // e_lfanew in the DOS header
  kPeLfanewLimit = 3848,      // e_lfanew must stay below 4096 - 248
  kPeNumberOfSectionsOffset = 6, // from the PE signature
  kPeSectionTableOffset = 248, // PE signature (4) + file header (20) + optional header (224)
  kPeSectionHeaderSize = 40,
  kPeSectionRawSizeOffset = 16,   // SizeOfRawData within a section header
  kPeSectionRawPointerOffset = 20 // PointerToRawData within a section header
};
static_assert(kPeLfanewLimit + kPeSectionTableOffset == kPeHeadBytes, "");

// The 7z start header: 6 signature bytes, version (2), start-header CRC (4) over the
// next 20 bytes (next-header offset, size, CRC).
enum {
  kSevenZipStartHeaderSize = 32,
  kSevenZipSignatureSize = 6,
  kSevenZipStartHeaderCrcOffset = 8,
  kSevenZipStartHeaderCrcedOffset = 12,
  kSevenZipStartHeaderCrcedSize = 20
};
static const uint8_t kSevenZipSignature[kSevenZipSignatureSize] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};

// Reads a little-endian 64-bit value from bytes.
inline uint64_t ReadLe64(const uint8_t *bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Reads a little-endian 32-bit value from bytes.
inline uint32_t ReadLe32(const uint8_t *bytes) {
  return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
         ((uint32_t)bytes[3] << 24);
}

// Reads a little-endian 16-bit value from bytes.
inline uint16_t ReadLe16(const uint8_t *bytes) {
  return (uint16_t)(bytes[0] | (bytes[1] << 8));
}

// String resources of the stub image (language 1033, one block). 0 to 4 are the title and
// the fatal messages; qvpack writes 5 to 11 for the package at hand. A string 5 to 7 that
// is missing (or empty) gives the built-in sample value; 8 to 11 are empty by default (no
// arguments, no waiting, a destination folder).
enum {
  kStringTitle = 0,
  kStringFatalError = 1,       // 2 to 4: the start-up errors' reasons (error + 1)
  kStringDestinationFolder = 5, // the folder created under the destination's parent
  kStringLaunchTarget = 6,      // the installer to open, relative to the destination
  kStringVersion = 7,           // the package version string, four numbers
  kStringLaunchArguments = 8,   // given to the launch target in an attended run
  kStringSilentLaunchArguments = 9, // given to it in a silent run (/s /l)
  kStringWait = 10,             // "1": wait for the launched program and end with its code
  kStringTemporary = 11         // "1": extract into the work folder, launch, wait, remove
};
// kStringLaunchTarget's value for "nothing to launch": "|" can be no part of a path.
#define QV_NO_LAUNCH_TARGET L"|"
