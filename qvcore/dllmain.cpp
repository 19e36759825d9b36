// dllmain.cpp: the library's entry point, which sets up and releases the process-wide
// state.
#include "library.h"

LibraryState g_library;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
  case DLL_PROCESS_ATTACH:
    if (!InitThreadResults()) return FALSE;
    InitializeCriticalSection(&g_library.lock);
    TextMapInit(&g_library.variables, false);
    g_library.self = instance;
    break;
  case DLL_THREAD_DETACH:
    FreeThreadResultsOfThisThread();
    break;
  case DLL_PROCESS_DETACH:
    // At process exit (reserved set) the system reclaims everything, and other threads
    // may have died holding the lock: release nothing then.
    if (reserved != nullptr) break;
    FreeDialogFile(&g_library.dialogs);
    FreeFilePropRules(&g_library.fileRules);
    FreeLanguageData(&g_library.language);
    TextMapFree(&g_library.variables);
    DeleteCriticalSection(&g_library.lock);
    FreeAllThreadResults();
    break;
  }
  return TRUE;
}
