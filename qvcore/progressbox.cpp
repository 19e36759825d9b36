// progressbox.cpp: ShowProgressBox, which shows dlgprogress on a thread of the library's
// own while the caller's thread does the work and updates the window.
//
// The caller's thread sends messages into the window's controls (WM_SETTEXT, PBM_SETPOS)
// and waits for each to be handled, so the window's thread must always be pumping: it
// never waits for the caller, and every question it asks (from the callback) runs a
// message loop of its own. The window closes only on QV_WM_CLOSEPROGRESS; its thread
// holds a reference to the library until it has ended, so that the library can be
// released by the caller at any moment after posting that message.
#include "dialogwindow.h"
#include "library.h"

// Handed from ShowProgressBox to the window's thread; after it sets ready the thread no
// longer touches it.
struct ProgressStart {
  DialogDefinition definition; // taken over by the thread
  DialogCallback callback;
  HMODULE library;
  HANDLE ready;
  int result;
  DialogProblem problem;
};

static DWORD WINAPI RunProgressThread(void *data) {
  ProgressStart *start = (ProgressStart *)data;
  HMODULE library = start->library;
  DialogWindow dialog;
  DialogWindowInit(&dialog, start->callback, true);
  dialog.definition = start->definition;
  DialogDefinitionInit(&start->definition);
  DWORD error = BuildDialogWindow(&dialog);
  if (error != 0) {
    ReleaseDialogWindow(&dialog);
    start->problem.result = kDialogCreateFailed;
    start->problem.createError = error;
    ReportDialogProblem(L"dlgprogress", &start->problem);
    start->result = QV_DIALOG_NOT_CREATED;
    SetEvent(start->ready);
    FreeLibraryAndExitThread(library, QV_DIALOG_NOT_CREATED);
  }
  CallDialog(&dialog, QV_EVENT_INIT, 0);
  start->result = 0;
  SetEvent(start->ready);
  ShowDialogWindow(&dialog);
  RunDialogLoop(&dialog);
  if (IsWindow(dialog.frame)) CallDialog(&dialog, QV_EVENT_CLOSING, 0);
  ReleaseDialogWindow(&dialog);
  FreeLibraryAndExitThread(library, 0);
  return 0;
}

// Waits for the window's thread, handling what other threads send to this one meanwhile
// (creating and activating a window can send to the windows of other threads).
static void WaitHandlingSentMessages(HANDLE event) {
  while (MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

extern "C" int WINAPI ShowProgressBox(DialogCallback callback) {
  static const wchar_t kName[] = L"dlgprogress";
  ProgressStart start;
  start.callback = callback;
  start.result = QV_DIALOG_NOT_CREATED;
  if (LoadDialogDefinition(kName, &start.definition, &start.problem) != kDialogDataOk) {
    ReportDialogProblem(kName, &start.problem);
    return QV_DIALOG_NOT_CREATED;
  }
  start.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  DWORD error = 0;
  if (start.ready == nullptr) {
    error = GetLastError();
  } else if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCWSTR)&ShowProgressBox,
                                 &start.library)) {
    error = GetLastError();
  } else if ((thread = CreateThread(nullptr, 0, RunProgressThread, &start, 0, nullptr)) == nullptr) {
    error = GetLastError();
    FreeLibrary(start.library);
  }
  if (thread != nullptr) {
    WaitHandlingSentMessages(start.ready);
    CloseHandle(thread);
  } else {
    DialogDefinitionFree(&start.definition);
    start.problem.result = kDialogCreateFailed;
    start.problem.createError = error;
    ReportDialogProblem(kName, &start.problem);
  }
  if (start.ready != nullptr) CloseHandle(start.ready);
  return start.result;
}
