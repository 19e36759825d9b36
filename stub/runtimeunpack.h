// runtimeunpack.h: finds the runtime archive behind the payload archive and writes its
// entries into the work folder.
#pragma once

// Unpacks the runtime archive of the package named in the start-up state into the work
// folder (its workPath). Returns 0 or the start-up error.
int UnpackRuntimeArchive(void);
