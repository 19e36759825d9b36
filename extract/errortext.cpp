// errortext.cpp: the extraction's error box.
#include "errortext.h"

#include <windows.h>

#include "../qvcore/qvcore.h"
#include "../stub/startupstate.h"

void ShowErrorText(const wchar_t *text) {
  MessageBoxW(nullptr, EvalVar(text), g_startup.title, MB_ICONERROR | MB_TOPMOST);
}
