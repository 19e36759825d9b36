// test_pages.cpp: the page and progress callbacks on the real dialogs of the runtime
// library, for what the package itself never sets: the locked folder (QVDISABDIR) and
// the hidden Cancel button (QVEXTHC).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "extractpayload.h"
#include "progresswindow.h"
#include "corebinding.h"
#include "destinationpage.h"
#include "pathhelpers.h"
#include "scriptstate.h"
#include "testutil.h"

namespace {

struct PageState {
  bool editEnabled, browseEnabled, backEnabled, found;
  std::wstring folder; // the edit box's text
  const wchar_t *title = L"Locked folder test";
};

// Waits for the page, reads its controls' states and presses Next.
void InspectAndConfirm(PageState *state) {
  HWND page = nullptr;
  for (int i = 0; i < 200 && page == nullptr; ++i) {
    page = FindWindowW(nullptr, state->title);
    if (page == nullptr || !IsWindowVisible(page)) {
      page = nullptr;
      Sleep(50);
    }
  }
  state->found = page != nullptr;
  if (page == nullptr) return;
  state->editEnabled = IsWindowEnabled(GetDlgItem(page, kDestinationEditBox)) != FALSE;
  state->browseEnabled = IsWindowEnabled(GetDlgItem(page, kDestinationBrowseButton)) != FALSE;
  state->backEnabled = IsWindowEnabled(GetDlgItem(page, kPageBackButton)) != FALSE;
  wchar_t folder[520];
  GetWindowTextW(GetDlgItem(page, kDestinationEditBox), folder, 520);
  state->folder = folder;
  PostMessageW(GetDlgItem(page, kPageNextButton), BM_CLICK, 0, 0);
}

} // namespace

TEST(DestinationPage, QvDisabDirOneLocksTheFolder) {
  struct Case {
    const wchar_t *value;
    bool locked;
  } cases[] = {{L"1", true}, {L"10", false}, {L"0", false}};
  SetVar(L"APPTITLE", L"Locked folder test");
  ScratchFolder scratch;
  const std::wstring preset = scratch / L"preset\\Varnel 3.2";
  for (const Case &c : cases) {
    SetVar(L"QVDISABDIR", c.value);
    SetVarLiteral(L"DLGSELPATH", preset.c_str());
    g_script.pageCounter = 0;
    PageState state = {};
    std::thread inspector(InspectAndConfirm, &state);
    int result = ShowDialogBox(L"dlgwizseldir", DestinationPageCallback);
    inspector.join();
    ASSERT_TRUE(state.found) << "the page did not show (is a display set?)";
    EXPECT_EQ(kPageNext, result) << c.value;
    EXPECT_EQ(!c.locked, state.editEnabled) << c.value;
    EXPECT_EQ(!c.locked, state.browseEnabled) << c.value;
    EXPECT_FALSE(state.backEnabled);
    EXPECT_EQ(preset, EvalVar(L"%DLGSELPATH%")) << c.value;
  }
}

// Folders and a title of "#" and "%" show as they are and come back from the page as
// they are, made whole from the start directory: the package's folder and the user's
// are no templates.
TEST(DestinationPage, TheFolderIsTakenAsItStands) {
  ScratchFolder scratch;
  const std::wstring tools = scratch / L"Tools\\#ok\\Acme #Next", percent = scratch / L"100%TEMPDIR%\\#yes";
  const wchar_t *folders[] = {tools.c_str(), percent.c_str(), L"%DESTPATH%"};
  std::wstring start = scratch.path.substr(0, scratch.path.size() - 1);
  RunState run = {};
  run.startDirectory = start.c_str();
  PrepareDestinationPage(&run);
  // run lives in this test only.
  struct Unprepare {
    ~Unprepare() { PrepareDestinationPage(nullptr); }
  } unprepare;
  SetVarLiteral(L"APPTITLE", L"Acme #Next 100%");
  for (const wchar_t *folder : folders) {
    const std::wstring whole = folder[0] == L'%' ? scratch.path + folder : std::wstring(folder);
    SetVar(L"QVDISABDIR", L"0");
    SetVarLiteral(L"DESTPATH", folder);
    SetVar(L"DLGSELPATH", L"%DESTPATH%"); // as the script presets it
    g_script.pageCounter = 0;
    PageState state = {};
    state.title = L"Acme #Next 100%";
    std::thread inspector(InspectAndConfirm, &state);
    int result = ShowDialogBox(L"dlgwizseldir", DestinationPageCallback);
    inspector.join();
    ASSERT_TRUE(state.found) << "the page did not show (is a display set?)";
    EXPECT_EQ(kPageNext, result) << folder;
    EXPECT_EQ(folder, state.folder);
    EXPECT_EQ(whole, EvalVar(L"%DLGSELPATH%"));
    EXPECT_TRUE(IsFolder(whole.c_str())) << "made when the page let go";
    SetVar(L"DESTPATH", L"%DLGSELPATH%\\sub"); // as the script takes it over
    EXPECT_EQ(whole + L"\\sub", EvalVar(L"%DESTPATH%"));
  }
}

namespace {

// Runs the progress window as the extraction does and reads its controls once it is up.
struct ProgressLook {
  bool cancelVisible, backEnabled, nextEnabled, closed;
};

ProgressLook ShowProgressWithHiddenCancel(const wchar_t *hideCancel) {
  SetVar(L"QVEXTHC", hideCancel);
  g_extraction.progressWindow = nullptr;
  ProgressLook look = {};
  ShowProgressBox(ProgressBoxCallback);
  HWND window = g_extraction.progressWindow;
  if (window == nullptr) return look;
  // The button's own style: the window itself may not be shown yet right after event 0.
  look.cancelVisible = (GetWindowLongW(QVDlgGetDlgItem(window, kPageCancelButton), GWL_STYLE) & WS_VISIBLE) != 0;
  look.backEnabled = IsWindowEnabled(QVDlgGetDlgItem(window, kPageBackButton)) != FALSE;
  look.nextEnabled = IsWindowEnabled(QVDlgGetDlgItem(window, kPageNextButton)) != FALSE;
  // The label and the bar take the worker's messages from this thread.
  ShowExtractName(L"Varnelpkg/Data1.cab");
  wchar_t label[128] = {};
  GetWindowTextW(g_extraction.progressLabel, label, 128);
  EXPECT_STREQ(L"Extracting Varnelpkg/Data1.cab...", label);
  PostMessageW(window, QV_WM_CLOSEPROGRESS, 0, 0);
  for (int i = 0; i < 100 && IsWindow(window); ++i) Sleep(50);
  look.closed = !IsWindow(window);
  return look;
}

} // namespace

TEST(ProgressWindow, InitialisationAndTheHiddenCancel) {
  SetVar(L"APPTITLE", L"Progress test");
  SetVar(L"QVEXTTEXT", L"#Extracting");
  g_extraction.job.silent = false;
  g_extraction.job.caption = L"Progress test";
  for (const wchar_t *value : {L"0", L"1"}) {
    ProgressLook look = ShowProgressWithHiddenCancel(value);
    bool hidden = value[0] == L'1';
    EXPECT_EQ(!hidden, look.cancelVisible) << value;
    EXPECT_FALSE(look.backEnabled);
    EXPECT_FALSE(look.nextEnabled);
    EXPECT_TRUE(look.closed) << "the close message did not close the window";
  }
}
