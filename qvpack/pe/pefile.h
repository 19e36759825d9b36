// pefile.h: checks that an image can take a package: the core's overlay walk finds where
// it ends (where the stub will look for the package header), and the file must end there.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "overlaywalk.h"

// As FindOverlayStart, and also requires the file to end exactly at the overlay start:
// a stub that already carries an overlay, or is cut short, cannot take a package.
// Returns an OverlayWalkResult; *overlayStart is 0 unless it is kStubImageOk.
int CheckStubImage(const uint8_t *head, size_t headSize, uint64_t fileLength, uint32_t *overlayStart);

// An English sentence for an OverlayWalkResult.
const char *StubImageResultText(int result);
