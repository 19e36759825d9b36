// literal_tests.cpp: SetVarLiteral and the escape unit: values from outside the package
// (the user, the command line, the file system) reach every output exactly as given, also
// through values that SetVar builds from them, while templates keep evaluating.
#include <gtest/gtest.h>

#include <vector>

#include "qvcoretest.h"
#include "text.h" // kMaxTextUnits

namespace {

const wchar_t kEscape = 0x0001;

// Texts that evaluation would change, were they templates. In this process PARAM1,
// TEMPDIR and the key #Next are all set.
const std::vector<std::wstring> &LiteralValues() {
  static const std::vector<std::wstring> values = {
      L"C:\\Tools\\#ok",
      L"100%TEMPDIR%",
      L"#Next",
      L"Acme #Next",
      L"%PARAM1%",
      L"%%TEMPDIR%%#Next#",
      std::wstring(L"a") + kEscape + L"b" + kEscape + kEscape + L"%TEMPDIR%", // the escape itself
      std::wstring(1, kEscape),
      std::wstring(L"ends with the escape ") + kEscape,
      L"#a\U0001F600",        // a surrogate pair, cut in the buffer tests
      L"\U0001F600%PARAM1%\U0001F600",
      L"C:\\Program Files\\Acme #Next 100%",
      L"",
  };
  return values;
}

std::wstring Shown(const std::wstring &value) {
  std::wstring shown;
  for (wchar_t unit : value) shown += unit == kEscape ? std::wstring(L"<ESC>") : std::wstring(1, unit);
  return shown;
}

size_t Escapes(const std::wstring &text) {
  size_t count = 0;
  for (wchar_t unit : text) count += unit == kEscape;
  return count;
}

// What EvalVarBuf may write of value into room units: all that fit, but not half a pair.
size_t ExpectedCut(const std::wstring &value, size_t room) {
  size_t count = value.size() < room ? value.size() : room;
  if (count < value.size() && count > 0 && value[count - 1] >= 0xD800 && value[count - 1] <= 0xDBFF)
    count--;
  return count;
}

std::wstring Find(const wchar_t *text, const wchar_t *part, int start = 1) {
  return g_core.findString(text, part, start, 1);
}

} // namespace

TEST(Literal, SetVarLiteralFollowsSetVarsNameRules) {
  EXPECT_EQ(g_core.setVarLiteral(L"", L"x"), 1);
  EXPECT_EQ(g_core.setVarLiteral(nullptr, L"x"), 1);
  EXPECT_EQ(g_core.setVarLiteral(L"lower", L"x"), 1);
  EXPECT_EQ(g_core.setVarLiteral(L"WITH SPACE", L"x"), 1);
  EXPECT_EQ(g_core.setVarLiteral(L"LIT%X", L"x"), 1);
  EXPECT_EQ(g_core.setVarLiteral(L"LIT_NULL_2", nullptr), 0);
  EXPECT_EQ(Eval(L"[%LIT_NULL_2%]"), L"[]");
  // A refused call leaves the variable as it was.
  EXPECT_EQ(g_core.setVarLiteral(L"LITKEPT", L"#Next"), 0);
  EXPECT_EQ(g_core.setVarLiteral(L"litkept", L"other"), 1);
  EXPECT_EQ(Eval(L"%LITKEPT%"), L"#Next");
}

TEST(Literal, ValuesEvaluateToThemselvesAtAnyDepth) {
  // What the values would turn into as templates is all set.
  g_core.setVar(L"QVEXTERR", L"11");
  ASSERT_NE(Eval(L"%PARAM1%"), L"%PARAM1%");
  ASSERT_NE(Eval(L"%TEMPDIR%"), L"%TEMPDIR%");
  ASSERT_EQ(Eval(L"#Next"), L"&Next >");
  int index = 0;
  for (const std::wstring &value : LiteralValues()) {
    SCOPED_TRACE(Shown(value));
    // A reference set before its variable is: it resolves later, to the literal text.
    std::wstring fresh = L"LITFRESH" + std::to_wstring(++index);
    g_core.setVar(L"LITLATE", (L"(%" + fresh + L"%)").c_str());
    ASSERT_EQ(g_core.setVarLiteral(fresh.c_str(), value.c_str()), 0);
    EXPECT_EQ(Eval(L"%LITLATE%"), L"(" + value + L")");

    ASSERT_EQ(g_core.setVarLiteral(L"LITX", value.c_str()), 0);
    EXPECT_EQ(Eval(L"%LITX%"), value);
    EXPECT_EQ(Eval(L"%LITX%"), value); // evaluating again changes nothing
    EXPECT_EQ(Escapes(Eval(L"%LITX%")), Escapes(value)); // no escape comes out

    // A value built from it by SetVar stays literal in that part, two levels deep too,
    // while the template parts around it are evaluated.
    ASSERT_EQ(g_core.setVar(L"LITY", L"%LITX%\\sub"), 0);
    EXPECT_EQ(Eval(L"%LITY%"), value + L"\\sub");
    ASSERT_EQ(g_core.setVar(L"LITZ", L"#Next [%LITY%] %QVEXTERR%"), 0);
    EXPECT_EQ(Eval(L"%LITZ%"), L"&Next > [" + value + L"\\sub] 11");
    ASSERT_EQ(g_core.setVar(L"LITW", L"%LITZ%"), 0);
    EXPECT_EQ(Eval(L"%LITW%\\deeper"), L"&Next > [" + value + L"\\sub] 11\\deeper");
    ASSERT_EQ(g_core.setVar(L"LITY", L"%LITY%\\more"), 0); // its own old value
    EXPECT_EQ(Eval(L"%LITY%"), value + L"\\sub\\more");

    // The text an EvalVar gave is not literal by itself: handed back to SetVarLiteral it is.
    ASSERT_EQ(g_core.setVarLiteral(L"LITCOPY", g_core.evalVar(L"%LITX%")), 0);
    EXPECT_EQ(Eval(L"%LITCOPY%"), value);
  }
}

TEST(Literal, EvalVarBufCutsTheLiteralText) {
  for (const std::wstring &value : LiteralValues()) {
    SCOPED_TRACE(Shown(value));
    ASSERT_EQ(g_core.setVarLiteral(L"LITX", value.c_str()), 0);
    ASSERT_EQ(g_core.setVar(L"LITY", L"%LITX%"), 0);
    for (size_t room = 0; room <= value.size() + 2; room++) {
      std::vector<wchar_t> buffer(value.size() + 8, (wchar_t)0xCCCC);
      int sizeInBytes = (int)((room + 1) * sizeof(wchar_t));
      size_t expected = ExpectedCut(value, room);
      EXPECT_EQ(g_core.evalVarBuf(L"%LITY%", buffer.data(), sizeInBytes), (int)expected) << room;
      EXPECT_EQ(std::wstring(buffer.data()), value.substr(0, expected)) << room;
      EXPECT_EQ(buffer[room + 1], (wchar_t)0xCCCC) << "overrun at room " << room;
    }
  }
  // The cases by hand: "100%TEMPDIR%" is 12 units (stored, with its escapes, 14).
  g_core.setVarLiteral(L"LITX", L"100%TEMPDIR%");
  wchar_t buffer[32];
  EXPECT_EQ(g_core.evalVarBuf(L"%LITX%", buffer, 10), 4);
  EXPECT_STREQ(buffer, L"100%");
  EXPECT_EQ(g_core.evalVarBuf(L"%LITX%", buffer, 26), 12);
  EXPECT_STREQ(buffer, L"100%TEMPDIR%");
  g_core.setVarLiteral(L"LITX", L"#a\U0001F600");
  EXPECT_EQ(g_core.evalVarBuf(L"%LITX%", buffer, 8), 2); // "#a" and not half the pair
  EXPECT_STREQ(buffer, L"#a");
  EXPECT_EQ(g_core.evalVarBuf(L"%LITX%", buffer, 10), 4);
  EXPECT_STREQ(buffer, L"#a\U0001F600");
}

TEST(Literal, EscapesInTextsAndTheLimit) {
  std::wstring escaped = std::wstring(1, kEscape) + L"#Next " + kEscape + L"%TEMPDIR" + kEscape +
                         L"% " + kEscape + kEscape + L" end" + kEscape;
  EXPECT_EQ(Eval(escaped.c_str()), std::wstring(L"#Next %TEMPDIR% ") + kEscape + L" end");
  g_core.setVar(L"LITESC", escaped.c_str());
  EXPECT_EQ(Eval(L"%LITESC%"), std::wstring(L"#Next %TEMPDIR% ") + kEscape + L" end");
  // A lone escape ends its own value: it escapes nothing after the reference.
  g_core.setVar(L"LITTAIL", (std::wstring(L"x") + kEscape).c_str());
  EXPECT_EQ(Eval(L"%LITTAIL%#Next"), L"x&Next >");
  EXPECT_EQ(Eval(L"%LITTAIL%%LITTAIL%"), L"xx");

  // The limit of a stored value counts the escapes; the results count the units.
  std::wstring half(kMaxTextUnits / 2, L'%');
  EXPECT_EQ(g_core.setVarLiteral(L"LITBIG", half.c_str()), 0);
  EXPECT_EQ(Eval(L"%LITBIG%").size(), half.size());
  EXPECT_EQ(g_core.setVarLiteral(L"LITBIG", (half + L"#").c_str()), 1); // one unit too many
  EXPECT_EQ(Eval(L"%LITBIG%").size(), half.size()); // unchanged
  std::wstring plain(kMaxTextUnits, L'p');
  EXPECT_EQ(g_core.setVarLiteral(L"LITBIG", plain.c_str()), 0);
  EXPECT_EQ(Eval(L"%LITBIG%#").size(), (size_t)kMaxTextUnits); // cut, as any result
  g_core.setVar(L"LITBIG", L"");
}

TEST(Literal, FindStringCountsTheLiteralText) {
  g_core.setVarLiteral(L"LITPATH", L"C:\\Tools\\#ok");
  g_core.setVarLiteral(L"LITPCT", L"100%TEMPDIR%");
  g_core.setVar(L"LITBOTH", L"%LITPCT%|%LITPATH%");
  g_core.setVarLiteral(L"LITPART", L"%TEMPDIR%");
  EXPECT_EQ(Find(L"%LITPATH%", L"#ok"), L"10");
  EXPECT_EQ(Find(L"%LITPCT%", L"%"), L"4");
  EXPECT_EQ(Find(L"%LITPCT%", L"%", 5), L"12");
  EXPECT_EQ(Find(L"%LITPCT%", L"TEMPDIR"), L"5");
  EXPECT_EQ(Find(L"%LITPCT%", L"%LITPART%"), L"4"); // the part, literal too
  EXPECT_EQ(Find(L"%LITBOTH%", L"|"), L"13");
  EXPECT_EQ(Find(L"%LITBOTH%", L"#ok"), L"23");
  EXPECT_EQ(Find(L"%LITBOTH%", L"#OK"), L"0");
  EXPECT_STREQ(g_core.findString(L"%LITBOTH%", L"#OK", 1, 0), L"23");
  EXPECT_EQ(Find(L"%LITBOTH%", L"&Next"), L"0");
}

TEST(Literal, DocumentsReceiveTheLiteralText) {
  // The document's folder itself has a name of "#" and "%".
  std::wstring folder = MakeScratchFolder(L"lit #Next 100%TEMPDIR%");
  ASSERT_EQ(g_core.setVarLiteral(L"LITDOCDIR", folder.c_str()), 0);
  ASSERT_TRUE(WriteBytes(folder + L"\\in.rtf", "{\\rtf1\\ansi [%LITDOC%] #Next\\par}"));
  ASSERT_TRUE(WriteBytes(folder + L"\\in.txt", "[%LITDOC%] #Next\r\n"));
  std::wstring wide = L"\xFEFF[%LITDOC%] #Next\r\n";
  ASSERT_TRUE(WriteBytes(folder + L"\\in16.txt", std::string((const char *)wide.data(), wide.size() * 2)));
  struct DocumentCase {
    const wchar_t *value;
    const char *rtf; // what the RTF shows it as
  };
  const DocumentCase cases[] = {
      {L"C:\\Tools\\#ok", "C:\\\\Tools\\\\#ok"},
      {L"100%TEMPDIR%", "100%TEMPDIR%"},
      {L"Acme #Next", "Acme #Next"},
      {L"%PARAM1%", "%PARAM1%"},
      {L"%LITDOC%", "%LITDOC%"},
      {L"#a\U0001F600", "{\\uc1 #a\\u-10179?\\u-8704?}"},
  };
  for (const DocumentCase &c : cases) {
    SCOPED_TRACE(Shown(c.value));
    ASSERT_EQ(g_core.setVarLiteral(L"LITVALUE", c.value), 0);
    ASSERT_EQ(g_core.setVar(L"LITDOC", L"%LITVALUE%"), 0); // built from it, as a script does
    ASSERT_EQ(g_core.replaceVarInFile(L"%LITDOCDIR%\\in.rtf", L"%LITDOCDIR%\\out.rtf", 1), 0);
    EXPECT_EQ(ReadBytes(folder + L"\\out.rtf"), std::string("{\\rtf1\\ansi [") + c.rtf + "] #Next\\par}");
    ASSERT_EQ(g_core.replaceVarInFile(L"%LITDOCDIR%\\in.txt", L"%LITDOCDIR%\\out.txt", 0), 0);
    EXPECT_EQ(FromUtf8(ReadBytes(folder + L"\\out.txt")), std::wstring(L"[") + c.value + L"] #Next\r\n");
    ASSERT_EQ(g_core.replaceVarInFile(L"%LITDOCDIR%\\in16.txt", L"%LITDOCDIR%\\out16.txt", 0), 0);
    std::string out = ReadBytes(folder + L"\\out16.txt");
    EXPECT_EQ(std::wstring((const wchar_t *)out.data(), out.size() / 2),
              std::wstring(L"\xFEFF[") + c.value + L"] #Next\r\n");
  }
}

TEST(Literal, FileRulesAndTheUninstallLogUseTheLiteralText) {
  std::wstring folder = MakeScratchFolder(L"litrules");
  ASSERT_TRUE(WriteBytes(folder + L"\\qvfprop.dat",
                         "redirect %LITDEST%\\top.dat > %LITMOVE%\\top.dat\r\n"
                         "redirect *.txt > %LITMOVE%\\\r\n"));
  g_core.setVarLiteral(L"LITDEST", L"C:\\Tools\\#ok\\100%TEMPDIR%");
  g_core.setVarLiteral(L"LITMOVE", L"D:\\#Next %PARAM1%");
  LoadDataFolder(folder);
  wchar_t path[260];
  lstrcpyW(path, L"C:\\Tools\\#ok\\100%TEMPDIR%\\top.dat");
  EXPECT_EQ(g_core.checkFileProp(0, path, sizeof path), QV_FILEPROP_REDIRECTED);
  EXPECT_STREQ(path, L"D:\\#Next %PARAM1%\\top.dat");
  lstrcpyW(path, L"C:\\x\\read #me.txt");
  EXPECT_EQ(g_core.checkFileProp(0, path, sizeof path), QV_FILEPROP_REDIRECTED);
  EXPECT_STREQ(path, L"D:\\#Next %PARAM1%\\read #me.txt");
  RestoreDataFolder();

  std::wstring logFolder = MakeScratchFolder(L"lit #Next log");
  g_core.setVarLiteral(L"LITLOGDIR", logFolder.c_str());
  g_core.setVar(L"QVUNINSTLOG", L"%LITLOGDIR%\\uninst.log");
  EXPECT_EQ(g_core.addUninstLog(1, L"C:\\Tools\\#ok"), 0);
  g_core.setVar(L"QVUNINSTLOG", L"");
  EXPECT_EQ(FromUtf8(ReadBytes(logFolder + L"\\uninst.log")), L"1\tC:\\Tools\\#ok\r\n");
}

TEST(Literal, TheLanguageNameOfALiteralSelLang) {
  // SELLANG is compared as it is stored: a literal name with "#" and "%" still selects.
  std::wstring folder = MakeScratchFolder(L"litlanguage");
  ASSERT_TRUE(WriteBytes(folder + L"\\qvlng.dat",
                         "[QVLang]\r\nEnglish\r\n1033\r\n#next=&Next >\r\n"
                         "[QVLang]\r\nC# 100%\r\n1033\r\n#next=sharp\r\n"));
  LoadDataFolder(folder);
  g_core.setVarLiteral(L"SELLANG", L"C# 100%");
  EXPECT_EQ(Eval(L"#Next"), L"sharp");
  g_core.setVar(L"SELLANG", L"English");
  EXPECT_EQ(Eval(L"#Next"), L"&Next >");
  RestoreDataFolder();
}
