// dialogdata_tests.cpp: the parser of qvdlg.dat, over the shipped file (every item of
// the four dialogs, field by field) and over damaged files, which must be refused with
// the line that is wrong rather than read into a plausible but shifted dialog.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <vector>

#include "datafile.h"
#include "dialogdata.h"
#include "dialogids.h"
#include "qvcoretest.h"

namespace {

// Runs ParseDialogDefinition over the shipped qvdlg.dat and over small files built in the tests,
// comparing the resulting definition or the reported error with tables of expected values. Each
// parse names one dialog and yields its items in file order, containers included, with every item
// pointing to its container by index. On success the test releases the definition with
// DialogDefinitionFree; on malformed input it expects the line and a part of the reason instead.
// The expected tables name a container by its id, so the comparison translates the index first.
struct ExpectedItem {
  DialogItemKind kind;
  int id, x, y, width, height;
  const wchar_t *text;
  unsigned colour;
  DialogFlag flag;
  int parent; // the id of the container, or -1
};

// The items must stand in the order of the file, because they are compared position by position.
struct ExpectedDialog {
  const wchar_t *name;
  DialogKind kind;
  int width, height;
  const wchar_t *caption;
  std::vector<ExpectedItem> items;
};

// Both colours have three equal bytes, FF FF FF and 42 42 42, so they read the same whichever end
// red is stored at.
const unsigned kWhite = 16777215, kGrey = 4342338;

// The dialogs as the package ships them, in file order.
const ExpectedDialog kShipped[] = {
    {L"dlgoverwrite", kDialogQuestion, 500, 400, L"#Confirmreplace",
     {{kItemButton, 0, 400, 360, 81, 25, L"#Stop", 0, kFlagNormal, -1},
      {kItemContainer, 3, 0, 0, 500, 350, L"", kWhite, kFlagPlain, -1},
      {kItemLabel, 4, 15, 10, 490, 58, L"#Confirmreplaceintro", kWhite, kFlagHeading, 3},
      {kItemLabel, 5, 15, 70, 490, 20, L"#Confirmreplaceask", kWhite, kFlagPlain, 3},
      {kItemLabel, 6, 35, 93, 490, 45, L"%QVDLGOVERFILE1%", kWhite, kFlagPlain, 3},
      {kItemLabel, 7, 35, 136, 490, 70, L"%QVDLGOVERFILE2%", kWhite, kFlagPlain, 3},
      {kItemLabel, 8, 15, 220, 490, 20, L"#Confirmreplaceaskn", kWhite, kFlagPlain, 3},
      {kItemLabel, 9, 35, 243, 490, 40, L"%QVDLGOVERFILE3%", kWhite, kFlagPlain, 3},
      {kItemButton, 10, 150, 295, 100, 30, L"#Overwriteit", 0, kFlagDefault, 3},
      {kItemButton, 11, 270, 295, 100, 30, L"#Skipit", 0, kFlagNormal, 3},
      {kItemCheckBox, 12, 15, 360, 200, 20, L"#Dothisconflicts", 0, kFlagNormal, -1}}},
    {L"dlgwizseldir", kDialogPage, 550, 400, L"%APPTITLE%",
     {{kItemLabel, 22, 15, 90, 520, 30, L"%DLGSELPROMPT2%", 0, kFlagNormal, -1},
      {kItemEdit, 20, 15, 130, 435, 24, L"%DLGSELPATH%", 0, kFlagNormal, -1},
      {kItemButton, 21, 460, 129, 81, 25, L"#Browse", 0, kFlagNormal, -1},
      {kItemLabel, 23, 15, 175, 520, 40, L"%DLGSELSPACE%", 0, kFlagNormal, -1},
      {kItemButton, 1, 350, 360, 81, 25, L"#Next", 0, kFlagNormal, -1},
      {kItemButton, 2, 450, 360, 81, 25, L"#Cancel", 0, kFlagNormal, -1},
      {kItemButton, 3, 270, 360, 81, 25, L"#Back", 0, kFlagNormal, -1},
      {kItemContainer, 4, 0, 0, 550, 58, L"", kWhite, kFlagPlain, -1},
      {kItemLabel, 10, 15, 4, 440, 18, L"#WizDirTitle", kWhite, kFlagBold, 4},
      {kItemLabel, 11, 15, 22, 440, 32, L"%DLGSELPROMPT%", kWhite, kFlagPlain, 4},
      {kItemImage, 6, 460, 0, 90, 58, L"%QVWIZHEADER%", 0, kFlagNormal, 4},
      {kItemContainer, 9, -3, 58, 556, 2, L"", kGrey, kFlagRule, -1},
      {kItemContainer, 8, -3, 345, 556, 2, L"", kGrey, kFlagRule, -1},
      {kItemLabel, 12, 10, 360, 160, 40, L"%QVWIZLABEL%", kWhite, kFlagFootnote, -1}}},
    {L"dlgprogress", kDialogPage, 550, 400, L"%APPTITLE%",
     {{kItemLabel, 21, 15, 90, 520, 30, L"", 0, kFlagNormal, -1},
      {kItemProgress, 20, 15, 140, 520, 18, L"", 0, kFlagNormal, -1},
      {kItemButton, 1, 350, 360, 81, 25, L"#Next", 0, kFlagNormal, -1},
      {kItemButton, 2, 450, 360, 81, 25, L"#Cancel", 0, kFlagNormal, -1},
      {kItemButton, 3, 270, 360, 81, 25, L"#Back", 0, kFlagNormal, -1},
      {kItemContainer, 4, 0, 0, 550, 58, L"", kWhite, kFlagPlain, -1},
      {kItemLabel, 10, 15, 4, 440, 18, L"#WizProgressTitle", kWhite, kFlagBold, 4},
      {kItemLabel, 11, 15, 22, 440, 32, L"#WizProgressDesc", kWhite, kFlagPlain, 4},
      {kItemImage, 6, 460, 0, 90, 58, L"%QVWIZHEADER%", 0, kFlagNormal, 4},
      {kItemContainer, 9, -3, 58, 556, 2, L"", kGrey, kFlagRule, -1},
      {kItemContainer, 8, -3, 345, 556, 2, L"", kGrey, kFlagRule, -1},
      {kItemLabel, 12, 10, 360, 160, 40, L"%QVWIZLABEL%", kWhite, kFlagFootnote, -1}}},
    {L"dlgwizfinal", kDialogPage, 550, 400, L"%APPTITLE%",
     {{kItemButton, 1, 350, 360, 81, 25, L"#Close", 0, kFlagNormal, -1},
      {kItemButton, 2, 450, 360, 81, 25, L"#Cancel", 0, kFlagNormal, -1},
      {kItemButton, 3, 270, 360, 81, 25, L"#Back", 0, kFlagNormal, -1},
      {kItemContainer, 4, 0, 0, 550, 345, L"", kWhite, kFlagPlain, -1},
      {kItemRichText, 5, 190, 10, 345, 250, L"%QVDLGRICHTEXT%", 0, kFlagFlat, 4},
      {kItemCheckBox, 6, 190, 290, 330, 20, L"%QVRUNTASK1C%", 0, kFlagNormal, 4},
      {kItemCheckBox, 7, 190, 310, 330, 20, L"%QVRUNTASK2C%", 0, kFlagNormal, 4},
      {kItemImage, 9, 0, 0, 180, 350, L"%QVWIZWATERM%", 0, kFlagNormal, 4},
      {kItemContainer, 10, -3, 345, 556, 2, L"", kGrey, kFlagRule, -1}}},
    {L"dlgwizwait", kDialogPage, 550, 400, L"%APPTITLE%",
     {{kItemLabel, 21, 15, 90, 520, 60, L"#WaitInstaller", 0, kFlagNormal, -1},
      {kItemButton, 1, 350, 360, 81, 25, L"#Next", 0, kFlagNormal, -1},
      {kItemButton, 2, 450, 360, 81, 25, L"#Cancel", 0, kFlagNormal, -1},
      {kItemButton, 3, 270, 360, 81, 25, L"#Back", 0, kFlagNormal, -1},
      {kItemContainer, 4, 0, 0, 550, 58, L"", kWhite, kFlagPlain, -1},
      {kItemLabel, 10, 15, 4, 440, 18, L"#WizWaitTitle", kWhite, kFlagBold, 4},
      {kItemLabel, 11, 15, 22, 440, 32, L"#WizWaitDesc", kWhite, kFlagPlain, 4},
      {kItemImage, 6, 460, 0, 90, 58, L"%QVWIZHEADER%", 0, kFlagNormal, 4},
      {kItemContainer, 9, -3, 58, 556, 2, L"", kGrey, kFlagRule, -1},
      {kItemContainer, 8, -3, 345, 556, 2, L"", kGrey, kFlagRule, -1},
      {kItemLabel, 12, 10, 360, 160, 40, L"%QVWIZLABEL%", kWhite, kFlagFootnote, -1}}},
};

std::wstring ShippedFilePath() {
  wchar_t source[MAX_PATH] = L"";
  GetEnvironmentVariableW(L"QV_SOURCE", source, MAX_PATH);
  std::wstring path = std::wstring(L"Z:") + source + L"/runtimedata/qvdlg.dat";
  for (wchar_t &unit : path)
    if (unit == L'/') unit = L'\\';
  return path;
}

// The length is passed along with the text, so the end of the file is given by the count.
int Parse(const std::wstring &file, const wchar_t *name, DialogDefinition *definition, DialogDataError *error) {
  return ParseDialogDefinition(file.c_str(), (int)file.size(), name, definition, error);
}

} // namespace

TEST(DialogData, ShippedFileGivesEveryItemOfEachDialog) {
  std::string bytes = ReadBytes(ShippedFilePath());
  ASSERT_FALSE(bytes.empty()) << "cannot read " << ToUtf8(ShippedFilePath());
  std::wstring file(bytes.begin(), bytes.end()); // ASCII
  for (const ExpectedDialog &expected : kShipped) {
    SCOPED_TRACE(ToUtf8(expected.name));
    DialogDefinition definition;
    DialogDataError error;
    ASSERT_EQ(Parse(file, expected.name, &definition, &error), kDialogDataOk)
        << "line " << error.line << ": " << ToUtf8(error.reason);
    EXPECT_EQ(definition.kind, expected.kind);
    EXPECT_EQ(definition.width, expected.width);
    EXPECT_EQ(definition.height, expected.height);
    EXPECT_STREQ(definition.caption, expected.caption);
    ASSERT_EQ(definition.count, (int)expected.items.size());
    for (int i = 0; i < definition.count; i++) {
      const DialogItem &item = definition.items[i];
      const ExpectedItem &want = expected.items[i];
      SCOPED_TRACE(want.id);
      EXPECT_EQ(item.kind, want.kind);
      EXPECT_EQ(item.id, want.id);
      EXPECT_EQ(item.x, want.x);
      EXPECT_EQ(item.y, want.y);
      EXPECT_EQ(item.width, want.width);
      EXPECT_EQ(item.height, want.height);
      EXPECT_STREQ(item.text, want.text);
      EXPECT_EQ(item.colour, want.colour);
      EXPECT_EQ(item.flag, want.flag);
      EXPECT_EQ(item.parent < 0 ? -1 : definition.items[item.parent].id, want.parent);
    }
    DialogDefinitionFree(&definition);
  }
}

// The ids the stub's pages and the library's dialogs meet on (dialogids.h) are the
// shipped file's: read as the library reads it, each names exactly one control of its
// dialog, of the kind the code treats it as.
TEST(DialogData, NamedIdsAreTheShippedControls) {
  char *bytes = nullptr;
  int size = 0;
  ASSERT_EQ(0u, ReadFileBytes(ShippedFilePath().c_str(), &bytes, &size)) << ToUtf8(ShippedFilePath());
  Text file;
  TextInit(&file);
  ASSERT_TRUE(DecodeDataFile(bytes, size, CP_ACP, &file));
  free(bytes);
  struct Named {
    const wchar_t *dialog;
    int id;
    DialogItemKind kind;
  };
  std::vector<Named> named;
  for (const wchar_t *page : {L"dlgwizseldir", L"dlgprogress", L"dlgwizfinal", L"dlgwizwait"})
    for (int id : {kPageNextButton, kPageCancelButton, kPageBackButton}) named.push_back({page, id, kItemButton});
  named.insert(named.end(), {{L"dlgwizseldir", kDestinationEditBox, kItemEdit},
                             {L"dlgwizseldir", kDestinationBrowseButton, kItemButton},
                             {L"dlgprogress", kProgressBar, kItemProgress},
                             {L"dlgprogress", kProgressLabel, kItemLabel},
                             {L"dlgwizfinal", kFinalTextBox, kItemRichText},
                             {L"dlgwizfinal", kFinalTaskBox1, kItemCheckBox},
                             {L"dlgwizfinal", kFinalTaskBox2, kItemCheckBox},
                             {L"dlgoverwrite", kOverwriteStopButton, kItemButton},
                             {L"dlgoverwrite", kOverwriteReplaceButton, kItemButton},
                             {L"dlgoverwrite", kOverwriteSkipButton, kItemButton},
                             {L"dlgoverwrite", kOverwriteForAllBox, kItemCheckBox},
                             {L"dlgoverwrite", kOverwriteExistingLine, kItemLabel}});
  for (const Named &want : named) {
    SCOPED_TRACE(ToUtf8(want.dialog) + " id " + std::to_string(want.id));
    DialogDefinition definition;
    DialogDataError error;
    ASSERT_EQ(kDialogDataOk, ParseDialogDefinition(file.data, file.length, want.dialog, &definition, &error))
        << "line " << error.line << ": " << ToUtf8(error.reason);
    int found = 0;
    for (int i = 0; i < definition.count; i++) {
      if (definition.items[i].id != want.id) continue;
      ++found;
      EXPECT_EQ(want.kind, definition.items[i].kind);
    }
    EXPECT_EQ(1, found);
    DialogDefinitionFree(&definition);
  }
  TextFree(&file);

  // An answer ends a dialog only when it is not 0, and the overwrite question's must not
  // read as the library's own "not created".
  for (int answer : {(int)kPageNext, (int)kPageBack, (int)kOverwriteReplace, (int)kOverwriteSkip,
                     (int)kOverwriteReplaceAll, (int)kOverwriteSkipAll}) {
    EXPECT_NE(0, answer);
    EXPECT_NE((int)QV_DIALOG_CLOSED, answer);
    EXPECT_NE((int)QV_DIALOG_NOT_CREATED, answer);
  }
}

TEST(DialogData, NamesMatchWithoutCaseAndOnlyAtADialogsStart) {
  // dlga's caption reads like the header of dlgb; the real dlgb comes after it.
  const std::wstring file =
      L"[dlga]\r\nN\r\n#QV.Dlg\r\n10\r\n10\r\n[dlgb]\r\n#EndDlg\r\n"
      L"\r\n[dlgb]\r\nC\r\n#QV.Dlg\r\n20\r\n30\r\nB\r\n#EndDlg\r\n";
  DialogDefinition definition;
  DialogDataError error;
  // The search has to pass over dlga as a whole dialog, caption included. Had it stopped at the
  // caption "[dlgb]", the next line would be #EndDlg, where N or C belongs.
  ASSERT_EQ(Parse(file, L"DLGB", &definition, &error), kDialogDataOk);
  // The two dialogs differ in kind, size and caption, so these values can only come from the real
  // dlgb.
  EXPECT_EQ(definition.kind, kDialogQuestion);
  EXPECT_EQ(definition.width, 20);
  EXPECT_STREQ(definition.caption, L"B");
  DialogDefinitionFree(&definition);
  EXPECT_EQ(Parse(file, L"dlgc", &definition, &error), kDialogDataMissing);
  // An empty name matches no dialog and is reported as missing, not as malformed.
  EXPECT_EQ(Parse(file, L"", &definition, &error), kDialogDataMissing);
  EXPECT_EQ(definition.count, 0);
}

TEST(DialogData, EmptyCaptionsNegativeNumbersNestingAndLineEnds) {
  // LF line ends and blanks around numbers are taken; an empty caption stays an empty
  // text and does not shift the id after it.
  const std::wstring file =
      L"[dlg]\nN\n#QV.Dlg\n 300 \n200\n\n"
      L"#QV.Cont\n-3\n-4\n100\n50\n7\n255\nC\n"
      L"#QV.Cont\n1\n2\n3\n4\n8\n0\nCR\n#EndCont\n"
      L"#QV.Lab\n5\n6\n7\n8\n\n9\n0\nnd\n"
      L"#EndCont\n"
      L"#QV.Prog\n1\n2\n3\n4\n20\n"
      L"#qv.but\n1\n2\n3\n4\n&Go\n65535\n\n"
      L"#EndDlg";
  DialogDefinition definition;
  DialogDataError error;
  // The text ends right after #EndDlg, so the last line needs no line end. The keyword #qv.but in
  // small letters is accepted as well.
  ASSERT_EQ(Parse(file, L"dlg", &definition, &error), kDialogDataOk) << ToUtf8(error.reason);
  EXPECT_STREQ(definition.caption, L"");
  // Containers count as items and come before their contents: container 7, container 8, label 9,
  // progress bar 20, button 65535.
  ASSERT_EQ(definition.count, 5);
  EXPECT_EQ(definition.items[0].x, -3);
  EXPECT_EQ(definition.items[0].y, -4);
  // A container's lines are x, y, width, height, id, colour and flags, with no caption; here -3,
  // -4, 100, 50, 7, 255, C.
  EXPECT_EQ(definition.items[0].colour, 255u);
  EXPECT_EQ(definition.items[1].parent, 0);
  EXPECT_EQ(definition.items[1].flag, kFlagRule);
  EXPECT_EQ(definition.items[2].parent, 0); // the inner container was closed before it
  EXPECT_STREQ(definition.items[2].text, L"");
  // The label's lines after its height are an empty caption, 9, 0 and nd. If the empty line were
  // dropped, 9 would become the caption and 0 the id.
  EXPECT_EQ(definition.items[2].id, 9);
  // The flags are written "nd" in the file, so their letters match without regard to case.
  EXPECT_EQ(definition.items[2].flag, kFlagFootnote);
  EXPECT_EQ(definition.items[3].kind, kItemProgress);
  // The second #EndCont closed the outer container, so the items after it belong to the dialog
  // itself.
  EXPECT_EQ(definition.items[3].parent, -1);
  // This is the largest id accepted; the damaged cases below show 65536 refused.
  EXPECT_EQ(definition.items[4].id, 65535);
  // The empty line after the id stands for the flags and means the normal look.
  EXPECT_EQ(definition.items[4].flag, kFlagNormal);
  DialogDefinitionFree(&definition);
}

struct DamagedCase {
  const char *what;
  const wchar_t *body; // after "[dlg]\r\n"
  int line;
  const wchar_t *reason; // a part of the error's sentence
};

TEST(DialogData, DamagedDialogsAreRefusedWithTheirLine) {
  const wchar_t *const head = L"N\r\n#QV.Dlg\r\n100\r\n100\r\nT\r\n"; // lines 2 to 6
  const DamagedCase cases[] = {
      {"unknown keyword", L"#QV.Lab\r\n1\r\n2\r\n3\r\n4\r\nx\r\n5\r\n0\r\nN\r\n#QV.Combo\r\n#EndDlg\r\n", 16,
       L"unknown keyword \"#QV.Combo\""},
      {"a caption too many shifts the id", L"#QV.But\r\n1\r\n2\r\n3\r\n4\r\nGo\r\nGo on\r\n5\r\nN\r\n#EndDlg\r\n",
       13, L"the id is not a number: \"Go on\""},
      {"id out of range", L"#QV.But\r\n1\r\n2\r\n3\r\n4\r\nGo\r\n65536\r\nN\r\n#EndDlg\r\n", 13,
       L"the id is out of range"},
      {"negative size", L"#QV.Prog\r\n1\r\n2\r\n-3\r\n4\r\n5\r\n#EndDlg\r\n", 10, L"width is out of range"},
      {"colour out of range", L"#QV.Cont\r\n1\r\n2\r\n3\r\n4\r\n5\r\n16777216\r\nC\r\n#EndCont\r\n#EndDlg\r\n",
       13, L"the colour is out of range"},
      {"unknown flags", L"#QV.But\r\n1\r\n2\r\n3\r\n4\r\nGo\r\n5\r\nXY\r\n#EndDlg\r\n", 14,
       L"unknown flags \"XY\""},
      {"an empty line for a keyword", L"\r\n#EndDlg\r\n", 7, L"an empty line where a keyword"},
      {"the file ends inside an item", L"#QV.Chk\r\n1\r\n2\r\n", 9, L"the file ends where the width"},
      {"no #EndDlg", L"#QV.Prog\r\n1\r\n2\r\n3\r\n4\r\n5\r\n", 12, L"the file ends where #EndDlg"},
      {"a container left open", L"#QV.Cont\r\n1\r\n2\r\n3\r\n4\r\n5\r\n0\r\nC\r\n#EndDlg\r\n", 15,
       L"not closed"},
      {"#EndCont without a container", L"#EndCont\r\n#EndDlg\r\n", 7, L"closes no container"},
  };
  for (const DamagedCase &c : cases) {
    std::wstring file = std::wstring(L"[dlg]\r\n") + head + c.body;
    DialogDefinition definition;
    DialogDataError error;
    EXPECT_EQ(Parse(file, L"dlg", &definition, &error), kDialogDataMalformed) << c.what;
    EXPECT_EQ(error.line, c.line) << c.what;
    // Only a part of the sentence is compared, so the wording around it may change without
    // breaking the test.
    EXPECT_NE(std::wstring(error.reason).find(c.reason), std::wstring::npos)
        << c.what << ": " << ToUtf8(error.reason);
    // A refused dialog leaves no items behind, not even those read before the damage, as in the
    // first case, where a whole label precedes the unknown keyword. There is nothing to free
    // afterwards.
    EXPECT_EQ(definition.count, 0) << c.what;
    EXPECT_EQ(definition.items, nullptr) << c.what;
  }
  // The header and the dialog flag.
  const struct {
    const wchar_t *file;
    int line;
    const wchar_t *reason;
  } heads[] = {
      {L"[dlg]\r\nX\r\n#QV.Dlg\r\n1\r\n1\r\nT\r\n#EndDlg\r\n", 2, L"neither N nor C"},
      {L"[dlg]\r\nN\r\n#QV.Dialog\r\n", 3, L"#QV.Dlg should stand here"},
      {L"[dlg]\r\nN\r\n#QV.Dlg\r\n0\r\n1\r\nT\r\n#EndDlg\r\n", 4, L"width is out of range"},
      {L"[dlg]\r\nN\r\n#QV.Dlg\r\n10\r\n10\r\n", 5, L"the file ends where the dialog's caption"},
  };
  for (const auto &h : heads) {
    DialogDefinition definition;
    DialogDataError error;
    EXPECT_EQ(Parse(h.file, L"dlg", &definition, &error), kDialogDataMalformed) << ToUtf8(h.reason);
    EXPECT_EQ(error.line, h.line) << ToUtf8(h.reason);
    EXPECT_NE(std::wstring(error.reason).find(h.reason), std::wstring::npos) << ToUtf8(error.reason);
  }
}

// Asking for dlgb has to step over dlga without judging its contents; the unknown keyword counts
// only when dlga itself is asked for.
TEST(DialogData, ADamagedDialogLeavesTheOthersReadable) {
  const std::wstring file =
      L"[dlga]\r\nN\r\n#QV.Dlg\r\n10\r\n10\r\nA\r\n#QV.Nonsense\r\n#EndDlg\r\n"
      L"[dlgb]\r\nN\r\n#QV.Dlg\r\n10\r\n10\r\nB\r\n#EndDlg\r\n";
  DialogDefinition definition;
  DialogDataError error;
  EXPECT_EQ(Parse(file, L"dlga", &definition, &error), kDialogDataMalformed);
  // The same definition and error are used again after the failed parse, so a successful one must
  // not depend on what they held before.
  ASSERT_EQ(Parse(file, L"dlgb", &definition, &error), kDialogDataOk);
  EXPECT_STREQ(definition.caption, L"B");
  DialogDefinitionFree(&definition);
}
