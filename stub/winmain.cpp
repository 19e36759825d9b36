// winmain.cpp: the executable's entry point; everything else lives in Bootstrap.
#include <windows.h>

#include "bootstrap.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return Bootstrap(instance); }
