// packageconstants.h: what this package is: the names and the version its script uses.
#pragma once

#ifndef QV_PACKAGE_VERSION
#define QV_PACKAGE_VERSION L"3.2.0.0"
#endif

// The folder created under the destination's parent, e.g. "<documents>\Varnel 3.2".
#define QV_DESTINATION_FOLDER L"Varnel 3.2"
// The installer database the final page launches, relative to the destination.
#define QV_LAUNCH_TARGET L"Varnelpkg\\Varnelsetup.msi"
