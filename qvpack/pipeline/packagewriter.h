// packagewriter.h: assembles a package file from a stub image and two finished archives.
#pragma once

#include <stdint.h>

#include <string>

#include "host/bytebuffer.h"

struct PackageLayout {
  uint32_t overlayStart; // where the stub image ends and the package header begins
  uint64_t payloadSize;  // length of the payload archive, at overlayStart + 18
  uint64_t runtimeSize;  // length of the runtime archive, right behind the payload archive
  uint64_t dataEnd;      // file offset just behind the runtime archive
  uint64_t fileLength;   // dataEnd rounded up to the next multiple of 8
  uint32_t checksum;     // the PE checksum of the whole file, as stored in it
};

// Checks that stubPath is a PE32 i386 image without overlay and gives its overlay start.
// Returns 0 or fills *message.
int CheckStubFile(const std::string &stubPath, uint32_t *overlayStart, std::string *message);

// The same, and reads the whole image into *image.
int ReadStubFile(const std::string &stubPath, ByteBuffer *image, uint32_t *overlayStart, std::string *message);

// File offset of the PE CheckSum field of an image that passed CheckStubImage.
uint64_t StubChecksumOffset(const ByteBuffer &image);

// The 18 header bytes: "QV", PayloadSize and DataEnd, little-endian.
void FormatPackageHeader(uint64_t payloadSize, uint64_t dataEnd, uint8_t *header);

// Writes stub image, header, payload archive, runtime archive and zero padding to
// outputPath + ".tmp", stores the PE checksum of the whole file in its image (what
// Windows computes for the file), then renames it to outputPath (mode 0755). Nothing is
// left behind on failure. stubName names the image in messages. Returns 0 or fills
// *message.
int WritePackage(const ByteBuffer &stubImage, const std::string &stubName, const std::string &payloadArchive,
                 const std::string &runtimeArchive, const std::string &outputPath,
                 PackageLayout *layout, std::string *message);
