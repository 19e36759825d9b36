// workbound_tests.cpp: the step budget of an evaluation: references that multiply (through
// variables, language keys, file rules and documents) end quickly with their result cut,
// while large ordinary evaluations are not cut.
#include <gtest/gtest.h>

#include "qvcoretest.h"

// Runs a call and returns how long it took, in seconds. Without the budget the runaway
// cases below run for seconds (the long names) to years; with it each takes some ten to
// thirty milliseconds, so a second is generous even on a loaded machine.
template <typename Call> static double Seconds(Call call) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  call();
  QueryPerformanceCounter(&end);
  return (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
}

static const double kRunawaySeconds = 1.0;

template <typename String> static String Repeat(const String &text, int count) {
  String repeated;
  for (int i = 0; i < count; i++) repeated += text;
  return repeated;
}

static std::wstring Repeat(const wchar_t *text, int count) { return Repeat(std::wstring(text), count); }
static std::string Repeat(const char *text, int count) { return Repeat(std::string(text), count); }

// Variables prefix1 .. prefix<levels>, each count references to the next, the last one
// set to leaf (evaluated, as SetVar does). Set from the top down: SetVar evaluates, so
// each value keeps its references while the next variable is unset, and the leaf closes
// the fan-out.
static void SetFanOut(const std::wstring &prefix, int levels, int count, const wchar_t *leaf) {
  for (int level = 1; level < levels; level++) {
    std::wstring next = L"%" + prefix + std::to_wstring(level + 1) + L"%";
    ASSERT_EQ(g_core.setVar((prefix + std::to_wstring(level)).c_str(), Repeat(next, count).c_str()), 0);
  }
  ASSERT_EQ(g_core.setVar((prefix + std::to_wstring(levels)).c_str(), leaf), 0);
}

struct RunawayCase {
  const char *what;
  const wchar_t *text; // evaluated, and given to SetVar
  const wchar_t *expected; // EvalVar's result; null: any result
};

TEST(WorkBound, RunawayVariablesEndCut) {
  // Fourteen variables of eight references, the last empty: 8^13 visits for nothing.
  SetFanOut(L"FANA", 14, 8, L"");
  // A cycle of eight references each way (the second stores 64, naming itself): the
  // depth limit leaves a reference as text at every end.
  ASSERT_EQ(g_core.setVar(L"FANCYCA", Repeat(L"%FANCYCB%", 8).c_str()), 0);
  ASSERT_EQ(g_core.setVar(L"FANCYCB", Repeat(L"%FANCYCA%", 8).c_str()), 0);
  // Names of 100,000 units, empty: few references, each costly to look up.
  std::wstring longName(100000, L'N');
  SetFanOut(L"FANLONG", 5, 8, Repeat(L"%" + longName + L"%", 8).c_str());
  ASSERT_EQ(g_core.setVar(longName.c_str(), L""), 0);

  const RunawayCase cases[] = {
      {"eight-way, empty leaves", L"%FANA1%", L""},
      {"inside other text", L"[%FANA1%] #Next", L"["},
      {"cycle of eight-way references", L"%FANCYCA%", nullptr},
      {"long names", L"%FANLONG1%", L""},
      {"one after another", L"%FANA2%%FANA2%%FANA2%%FANA2%%FANA2%%FANA2%%FANA2%%FANA2%", L""},
  };
  for (const RunawayCase &c : cases) {
    std::wstring result;
    EXPECT_LT(Seconds([&] { result = Eval(c.text); }), kRunawaySeconds) << c.what;
    if (c.expected != nullptr) {
      EXPECT_EQ(result, c.expected) << c.what;
    }
    // SetVar refuses the cut value.
    int stored = 0;
    EXPECT_LT(Seconds([&] { stored = g_core.setVar(L"FANRESULT", c.text); }), kRunawaySeconds) << c.what;
    EXPECT_EQ(stored, 1) << c.what;
    wchar_t buffer[64];
    EXPECT_LT(Seconds([&] { g_core.evalVarBuf(c.text, buffer, sizeof(buffer)); }), kRunawaySeconds) << c.what;
  }
  EXPECT_EQ(Eval(L"%FANRESULT%"), L"%FANRESULT%"); // never stored
  // Each evaluation has a budget of its own: the next one is whole again.
  EXPECT_EQ(g_core.setVar(L"FANRESULT", L"%FANA13%"), 0); // eight empty leaves
  EXPECT_EQ(Eval(L"[%FANRESULT%]"), L"[]");
}

TEST(WorkBound, OrdinaryLargeEvaluationsAreNotCut) {
  ASSERT_EQ(g_core.setVar(L"SHORTVALUE", L"abcdefghij"), 0);
  std::wstring text = Repeat(L"%SHORTVALUE%", 100000);
  std::wstring expected = Repeat(L"abcdefghij", 100000);
  EXPECT_EQ(Eval(text.c_str()), expected);
  // The same references stored, resolving at evaluation: the value's 400,000 units and
  // the references' values all count.
  ASSERT_EQ(g_core.setVar(L"MANYREFERENCES", Repeat(L"%LS%", 100000).c_str()), 0);
  ASSERT_EQ(g_core.setVar(L"LS", L"abcdefghij"), 0);
  EXPECT_EQ(Eval(L"%MANYREFERENCES%"), expected);
  EXPECT_EQ(g_core.setVar(L"MANYVALUES", L"%MANYREFERENCES%"), 0);
  EXPECT_EQ(Eval(L"%MANYVALUES%").size(), expected.size());
  // A value of half the length limit, twice: the length limit cuts, as before.
  ASSERT_EQ(g_core.setVar(L"HALFLIMIT", std::wstring(1 << 19, L'h').c_str()), 0);
  EXPECT_EQ(g_core.setVar(L"HALFLIMITTWICE", L"%HALFLIMIT%%HALFLIMIT%"), 0);
  EXPECT_EQ(g_core.setVar(L"HALFLIMITTHRICE", L"%HALFLIMIT%%HALFLIMIT%%HALFLIMIT%"), 1);
}

TEST(WorkBound, LanguageKeysThatMultiplyEndCut) {
  // #Next holds eight references to #a, #a eight to #b, ... fourteen levels, #n empty; #v
  // goes through a variable of eight more keys; #s is untouched by both. The selected
  // language, of a name of 100,000 units, has only #s: every other key falls back, and
  // finding the language again at each of them would cost the name's length each time.
  const std::string language(100000, 'L');
  std::string file = "[QVLang]\r\nEnglish\r\n1033\r\n#next=#a#a#a#a#a#a#a#a\r\n";
  for (char key = 'a'; key < 'n'; key++)
    file += std::string("#") + key + "=" + Repeat(std::string("#") + (char)(key + 1), 8) + "\r\n";
  file += "#n=\r\n#v=%FANKEYS%%FANKEYS%%FANKEYS%%FANKEYS%%FANKEYS%%FANKEYS%%FANKEYS%%FANKEYS%\r\n"
          "#s=still here\r\n"
          "[QVLang]\r\n" + language + "\r\n1031\r\n#s=noch da\r\n";
  std::wstring folder = MakeScratchFolder(L"fanlanguage");
  ASSERT_TRUE(WriteBytes(folder + L"\\qvlng.dat", file));
  // Set while no #b resolves, so that the keys stay in the value.
  ASSERT_EQ(g_core.setVar(L"FANKEYS", L"#b#b#b#b#b#b#b#b"), 0);
  LoadDataFolder(folder);
  ASSERT_EQ(g_core.setVar(L"SELLANG", FromUtf8(language).c_str()), 0);
  const RunawayCase cases[] = {
      {"#Next", L"#Next", L""},
      {"a key in a text", L"#s: #Next, #s", L"noch da: "},
      {"through a variable", L"#v", L""},
      {"a variable naming the key", L"%FANKEYS%", L""},
  };
  for (const RunawayCase &c : cases) {
    std::wstring result;
    EXPECT_LT(Seconds([&] { result = Eval(c.text); }), kRunawaySeconds) << c.what;
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(g_core.setVar(L"FANKEYRESULT", c.text), 1) << c.what;
  }
  EXPECT_EQ(Eval(L"#s #m"), L"noch da "); // #m: eight of the empty #n
  g_core.setVar(L"SELLANG", L"English");
  EXPECT_EQ(Eval(L"#s"), L"still here");
  RestoreDataFolder();
  EXPECT_EQ(Eval(L"#Next"), L"&Next >");
}

// Six variables of eight references, the last empty: for names of ten units, some
// 450,000 steps, a tenth of what an evaluation may spend, so that a text naming them
// once is whole. Returns the reference to the first, as UTF-8.
static std::string SetTenthOfBudget(const wchar_t *prefix) {
  SetFanOut(prefix, 6, 8, L"");
  std::wstring reference = std::wstring(L"%") + prefix + L"1%";
  EXPECT_EQ(g_core.setVar(L"TENTHWHOLE", (L"[" + reference + L"]").c_str()), 0);
  EXPECT_EQ(Eval(L"%TENTHWHOLE%"), L"[]");
  return ToUtf8(reference);
}

struct RuleCase {
  const wchar_t *path;
  int answer;
};

TEST(WorkBound, FileRulesThatMultiplyDecideNothing) {
  SetFanOut(L"FANRULE", 14, 8, L"");
  // Fully evaluated, the first two rules would take every .pdb and .msi file; cut, they
  // match nothing, and the rules without references still decide.
  std::wstring folder = MakeScratchFolder(L"fanrules");
  ASSERT_TRUE(WriteBytes(folder + L"\\qvfprop.dat",
                         "skip %FANRULE1%*.pdb\r\n"
                         "redirect *.msi > %FANRULE1%C:\\elsewhere\\\r\n"
                         "skip *.tmp\r\n"
                         "redirect *.cab > C:\\cabs\\\r\n"));
  LoadDataFolder(folder);
  const RuleCase cases[] = {
      {L"C:\\dest\\a.pdb", QV_FILEPROP_GO_ON},
      {L"C:\\dest\\setup.msi", QV_FILEPROP_GO_ON},
      {L"C:\\dest\\a.tmp", QV_FILEPROP_SKIP},
      {L"C:\\dest\\Data1.cab", QV_FILEPROP_REDIRECTED},
  };
  for (const RuleCase &c : cases) {
    wchar_t path[782];
    lstrcpyW(path, c.path);
    int answer = -1;
    EXPECT_LT(Seconds([&] { answer = g_core.checkFileProp(0, path, sizeof(path)); }), kRunawaySeconds)
        << c.path;
    EXPECT_EQ(answer, c.answer) << c.path;
    EXPECT_STREQ(path, answer == QV_FILEPROP_REDIRECTED ? L"C:\\cabs\\Data1.cab" : c.path);
  }

  // 10,000 rules of a tenth of a budget each: one check spends one budget on them all,
  // not one for each rule, and the rule after them still decides.
  std::string tenth = SetTenthOfBudget(L"RULETENTH");
  ASSERT_TRUE(WriteBytes(folder + L"\\qvfprop.dat", Repeat("skip " + tenth + "*.none\r\n", 10000) + "skip *.tmp\r\n"));
  LoadDataFolder(folder);
  wchar_t path[782] = L"C:\\dest\\a.tmp";
  int answer = -1;
  EXPECT_LT(Seconds([&] { answer = g_core.checkFileProp(0, path, sizeof(path)); }), kRunawaySeconds);
  EXPECT_EQ(answer, QV_FILEPROP_SKIP);
  RestoreDataFolder();
}

TEST(WorkBound, DocumentsThatMultiplyFailAndLargeOnesAreReplaced) {
  std::wstring folder = MakeScratchFolder(L"fandocuments");
  g_core.setVar(L"DOCDIR", folder.c_str());
  SetFanOut(L"FANDOC", 14, 8, L"");
  // One reference, and a document of 40,000: the document's references share one budget,
  // or the second would take each its own, 40,000 times over.
  const std::string documents[] = {"{\\rtf1 Installed to %FANDOC1%.\\par}", Repeat("%FANDOC1% ", 40000)};
  for (const std::string &document : documents) {
    ASSERT_TRUE(WriteBytes(folder + L"\\in.rtf", document));
    for (int mode : {0, 1}) {
      int result = -1;
      EXPECT_LT(Seconds([&] { result = g_core.replaceVarInFile(L"%DOCDIR%\\in.rtf", L"%DOCDIR%\\out.rtf", mode); }),
                kRunawaySeconds)
          << document.size() << " bytes, mode " << mode;
      EXPECT_EQ(result, ERROR_NOT_ENOUGH_MEMORY) << document.size() << " bytes, mode " << mode;
      EXPECT_EQ(GetFileAttributesW((folder + L"\\out.rtf").c_str()), INVALID_FILE_ATTRIBUTES);
    }
  }
  // 40,000 references of a tenth of a budget each: whole alone, too much all together.
  std::string tenth = SetTenthOfBudget(L"DOCTENTH");
  ASSERT_TRUE(WriteBytes(folder + L"\\in.txt", tenth + "."));
  EXPECT_EQ(g_core.replaceVarInFile(L"%DOCDIR%\\in.txt", L"%DOCDIR%\\out.txt", 0), 0);
  EXPECT_EQ(ReadBytes(folder + L"\\out.txt"), ".");
  ASSERT_TRUE(WriteBytes(folder + L"\\in.txt", Repeat(tenth + ".", 40000)));
  DeleteFileW((folder + L"\\out.txt").c_str());
  int result = -1;
  EXPECT_LT(Seconds([&] { result = g_core.replaceVarInFile(L"%DOCDIR%\\in.txt", L"%DOCDIR%\\out.txt", 0); }),
            kRunawaySeconds);
  EXPECT_EQ(result, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(GetFileAttributesW((folder + L"\\out.txt").c_str()), INVALID_FILE_ATTRIBUTES);

  std::wstring wide = L"\xFEFF" L"Pfad: %FANDOC1%\r\n";
  ASSERT_TRUE(WriteBytes(folder + L"\\in16.txt", std::string((const char *)wide.data(), wide.size() * 2)));
  EXPECT_LT(Seconds([&] { result = g_core.replaceVarInFile(L"%DOCDIR%\\in16.txt", L"%DOCDIR%\\out16.txt", 0); }),
            kRunawaySeconds);
  EXPECT_EQ(result, ERROR_NOT_ENOUGH_MEMORY);

  // 1.2 MB with 100,000 references to a 43-unit value: 4.4 million steps, more than one
  // evaluation has, well within what a document of this size has.
  ASSERT_EQ(g_core.setVar(L"DOCVALUE", L"C:\\Program Files\\Varnel Software\\Varnel 3.2"), 0);
  std::string large = Repeat("[%DOCVALUE%]", 100000);
  ASSERT_TRUE(WriteBytes(folder + L"\\large.txt", large));
  ASSERT_EQ(g_core.replaceVarInFile(L"%DOCDIR%\\large.txt", L"%DOCDIR%\\large-out.txt", 0), 0);
  EXPECT_TRUE(ReadBytes(folder + L"\\large-out.txt") ==
              Repeat("[C:\\Program Files\\Varnel Software\\Varnel 3.2]", 100000));
  ASSERT_TRUE(WriteBytes(folder + L"\\large.rtf", "{\\rtf1 " + large + "}"));
  ASSERT_EQ(g_core.replaceVarInFile(L"%DOCDIR%\\large.rtf", L"%DOCDIR%\\large-out.rtf", 1), 0);
  EXPECT_TRUE(ReadBytes(folder + L"\\large-out.rtf") ==
              "{\\rtf1 " + Repeat("[C:\\\\Program Files\\\\Varnel Software\\\\Varnel 3.2]", 100000) + "}");
}
