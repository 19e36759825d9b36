// corebinding.cpp: the runtime library's operation table, filled at each operation's
// first call.
#include "corebinding.h"

#include "pathhelpers.h"

// Forwards each library operation to the loaded module through a wrapper of the same name. A
// wrapper looks in its slot of g_core first; an empty slot leads to a lookup by name, which loads
// the module if none is bound yet. The path therefore has to be set before the first wrapper is
// called, or that call raises an exception.
static wchar_t g_corePath[kWholePathUnits];
static HMODULE volatile g_coreModule;

struct CoreOperations {
  FARPROC SetVar, SetVarLiteral, EvalVar, EvalVarBuf, InitSFX, CheckFileProp, QVFindString, ReplaceVarInFile,
      AddUninstLog, ShowDialogBox, ShowProgressBox, QVDlgGetDlgItem;
};
static CoreOperations g_core;

void SetCoreLibraryPath(const wchar_t *path) { CopyText(g_corePath, kWholePathUnits, path); }

// Only forgets the addresses and the handle; no reference is released here. The path stays, so the
// next wrapper call loads the library again.
void ResetCoreBinding(void) {
  CoreOperations empty = {};
  g_core = empty;
  g_coreModule = nullptr;
}

// Takes the binding's own reference on the library (freed at shutdown through
// GetModuleHandleW). Two threads may bind at once: the loser gives its reference back.
static HMODULE BindCoreModule(void) {
  HMODULE module = g_coreModule;
  if (module != nullptr) return module;
  module = g_corePath[0] != 0 ? LoadLibraryW(g_corePath) : nullptr;
  if (module == nullptr) RaiseException(kCoreModuleNotFound, 0, 0, nullptr);
  HMODULE previous = (HMODULE)InterlockedCompareExchangePointer((void *volatile *)&g_coreModule,
                                                                 module, nullptr);
  // Another thread stored its handle first. Giving back this thread's reference leaves the one
  // that belongs to the stored handle.
  if (previous != nullptr) {
    FreeLibrary(module);
    module = previous;
  }
  return module;
}

// The slot is filled only after a successful lookup, so a call that raised is looked up afresh
// next time.
static FARPROC BindCoreOperation(FARPROC *slot, const char *name) {
  FARPROC operation = *slot;
  if (operation != nullptr) return operation;
  operation = GetProcAddress(BindCoreModule(), name);
  if (operation == nullptr) RaiseException(kCoreProcedureNotFound, 0, 0, nullptr);
  *slot = operation;
  return operation;
}

// The one word op serves as the field of g_core, the function whose type is used for the cast, and
// the exported name. All three must therefore be spelled alike when an operation is added.
#define BOUND(op) ((decltype(&::op))(void *)BindCoreOperation(&g_core.op, #op))

extern "C" {

int WINAPI SetVar(const wchar_t *name, const wchar_t *value) { return BOUND(SetVar)(name, value); }

int WINAPI SetVarLiteral(const wchar_t *name, const wchar_t *value) {
  return BOUND(SetVarLiteral)(name, value);
}

const wchar_t *WINAPI EvalVar(const wchar_t *text) { return BOUND(EvalVar)(text); }

int WINAPI EvalVarBuf(const wchar_t *text, wchar_t *buffer, int sizeInBytes) {
  return BOUND(EvalVarBuf)(text, buffer, sizeInBytes);
}

int WINAPI InitSFX(HINSTANCE stub) { return BOUND(InitSFX)(stub); }

int WINAPI CheckFileProp(int mode, wchar_t *path, int sizeInBytes) {
  return BOUND(CheckFileProp)(mode, path, sizeInBytes);
}

const wchar_t *WINAPI QVFindString(const wchar_t *text, const wchar_t *part, int start,
                                   int matchCase) {
  return BOUND(QVFindString)(text, part, start, matchCase);
}

int WINAPI ReplaceVarInFile(const wchar_t *source, const wchar_t *target, int mode) {
  return BOUND(ReplaceVarInFile)(source, target, mode);
}

int WINAPI AddUninstLog(int kind, const wchar_t *path) { return BOUND(AddUninstLog)(kind, path); }

int WINAPI ShowDialogBox(const wchar_t *dialog, DialogCallback callback) {
  return BOUND(ShowDialogBox)(dialog, callback);
}

int WINAPI ShowProgressBox(DialogCallback callback) { return BOUND(ShowProgressBox)(callback); }

HWND WINAPI QVDlgGetDlgItem(HWND dialog, int id) { return BOUND(QVDlgGetDlgItem)(dialog, id); }

}
