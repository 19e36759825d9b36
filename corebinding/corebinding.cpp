// corebinding.cpp: the runtime library's operation table, filled at once when the
// library has been loaded. Before that, and after a refused library, every slot is null:
// nothing calls the library then (a call would fault inside the script's guard).
#include "corebinding.h"

#include "coreoperations.h"

// BindCoreLibrary fills this struct as an array of FARPROC, so the members must stay in the order
// of the name list. The assertion below compares only the counts: two swapped members would still
// compile, and calls would reach the wrong operation.
struct CoreOperations {
  FARPROC SetVar, SetVarLiteral, EvalVar, EvalVarBuf, InitSFX, CheckFileProp, QVFindString, ReplaceVarInFile,
      AddUninstLog, ShowDialogBox, ShowProgressBox, QVDlgGetDlgItem;
};
// The slots follow kCoreOperationNames, name for name.
static_assert(sizeof(CoreOperations) / sizeof(FARPROC) == kCoreOperationCount,
              "one slot for each name the binding looks up");

static CoreOperations g_core;
static HMODULE g_coreModule; // the binding's own reference

// Works on a local table and publishes it only after each lookup and the reference have succeeded,
// so a false return leaves g_core and g_coreModule as they were.
bool BindCoreLibrary(HMODULE module) {
  CoreOperations bound = {};
  FARPROC *slot = (FARPROC *)&bound;
  int count = 0;
  // The names lie end to end, each with its terminator, and an empty name ends the list: from
  // "SetVar" the step is 6 + 1 characters.
  for (const char *name = kCoreOperationNames; *name != 0; name += lstrlenA(name) + 1, ++count) {
    FARPROC operation = GetProcAddress(module, name);
    if (operation == nullptr) return false;
    slot[count] = operation;
  }
  HMODULE own = nullptr;
  // SetVar's address identifies the module. With this flag alone the call also raises the module's
  // reference count, which UnbindCoreLibrary gives back.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (const wchar_t *)(void *)bound.SetVar, &own))
    return false;
  g_core = bound;
  g_coreModule = own;
  return true;
}

void ResetCoreBinding(void) {
  CoreOperations empty = {};
  g_core = empty;
  g_coreModule = nullptr;
}

void UnbindCoreLibrary(void) {
  // Resetting clears the handle, so it is copied first. The slots are null before FreeLibrary can
  // unmap the code they point to, and a second call finds no handle and releases nothing.
  HMODULE own = g_coreModule;
  ResetCoreBinding();
  if (own != nullptr) FreeLibrary(own);
}

// Takes the signature and calling convention from the operation's declaration, so a slot is called
// exactly as qvcore.h declares it.
#define BOUND(op) ((decltype(&::op))(void *)g_core.op)

extern "C" {

int WINAPI SetVar(const wchar_t *name, const wchar_t *value) { return BOUND(SetVar)(name, value); }

int WINAPI SetVarLiteral(const wchar_t *name, const wchar_t *value) {
  return BOUND(SetVarLiteral)(name, value);
}

const wchar_t *WINAPI EvalVar(const wchar_t *text) { return BOUND(EvalVar)(text); }

// The size counts bytes, not wchar_t units: callers pass sizeof the buffer.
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
