// test_pages.cpp: the destination page's callback on the real dialog of the runtime
// library, for what the package itself never sets: the locked folder (QVDISABDIR).
#include <gtest/gtest.h>

#include <thread>

#include "../../qvcore/qvcore.h"
#include "../../script/destinationpage.h"
#include "../../script/scriptstate.h"

namespace {

struct PageState {
  bool editEnabled, browseEnabled, backEnabled, found;
};

// Waits for the page, reads its controls' states and presses Next.
void InspectAndConfirm(PageState *state) {
  HWND page = nullptr;
  for (int i = 0; i < 200 && page == nullptr; ++i) {
    page = FindWindowW(nullptr, L"Locked folder test");
    if (page == nullptr || !IsWindowVisible(page)) {
      page = nullptr;
      Sleep(50);
    }
  }
  state->found = page != nullptr;
  if (page == nullptr) return;
  state->editEnabled = IsWindowEnabled(GetDlgItem(page, 20)) != FALSE;
  state->browseEnabled = IsWindowEnabled(GetDlgItem(page, 21)) != FALSE;
  state->backEnabled = IsWindowEnabled(GetDlgItem(page, 3)) != FALSE;
  PostMessageW(GetDlgItem(page, 1), BM_CLICK, 0, 0);
}

} // namespace

TEST(DestinationPage, QvDisabDirOneLocksTheFolder) {
  struct Case {
    const wchar_t *value;
    bool locked;
  } cases[] = {{L"1", true}, {L"10", false}, {L"0", false}};
  SetVar(L"APPTITLE", L"Locked folder test");
  for (const Case &c : cases) {
    SetVar(L"QVDISABDIR", c.value);
    SetVar(L"DLGSELPATH", L"C:\\preset\\Varnel 3.2");
    g_script.pageCounter = 0;
    PageState state = {};
    std::thread inspector(InspectAndConfirm, &state);
    int result = ShowDialogBox(L"dlgwizseldir", DestinationPageCallback);
    inspector.join();
    ASSERT_TRUE(state.found) << "the page did not show (is a display set?)";
    EXPECT_EQ(1, result) << c.value;
    EXPECT_EQ(!c.locked, state.editEnabled) << c.value;
    EXPECT_EQ(!c.locked, state.browseEnabled) << c.value;
    EXPECT_FALSE(state.backEnabled);
    EXPECT_STREQ(L"C:\\preset\\Varnel 3.2", EvalVar(L"%DLGSELPATH%")) << c.value;
  }
}
