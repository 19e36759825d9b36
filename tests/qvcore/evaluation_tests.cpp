// evaluation_tests.cpp: variables, language keys and the evaluation rules, the buffer
// operation's cutting, QVFindString, and two threads using the store at once.
#include <gtest/gtest.h>

#include <vector>

#include "qvcoretest.h"

// Checks how g_core expands %NAME% references and #key texts, cuts results to a caller's buffer,
// finds text and behaves with several threads. Variables carry over from one test to the next:
// later tests rely on the 11 that the first one stores in QVEXTERR, and on the language file,
// SELLANG and QVEXTTEXT that wmain prepares. In the concurrency test two readers evaluate one text
// while the main thread changes a variable inside it, and volatile counters bring back the
// verdict.
struct EvalCase {
  const wchar_t *text;
  const wchar_t *expected;
};

TEST(Evaluation, TableOfTexts) {
  g_core.setVar(L"SELLANG", L"English");
  g_core.setVar(L"QVEXTERR", L"11");
  g_core.setVar(L"WORKDIR", L"C:\\Temp\\qv1A2B3C4D\\");
  g_core.setVar(L"CURFILENAME", L"setup.msi");
  // A reference or key that cannot be resolved is copied unchanged. In a%NOTSET%%QVEXTERR%b the
  // second percent sign closes NOTSET and the third opens QVEXTERR, which gives a%NOTSET%11b. In
  // %%QVEXTERR%% the outer signs enclose no name and stay, leaving %11%. Keys ignore case, so
  // #Next> is the text of #next followed by >. Of two entries with the same key the first counts.
  const EvalCase cases[] = {
      {L"#Next", L"&Next >"},
      {L"#next", L"&Next >"},
      {L"#NEXT", L"&Next >"},
      {L"(#Cancel)", L"(&Cancel)"},
      {L"#Cancel now", L"&Cancel now"},
      {L"#location", L"Location:"}, // written "#Location" in the file
      {L"#Next>", L"&Next >>"},
      {L"##next", L"#&Next >"},
      {L"#nextpage", L"#nextpage"}, // the key is every letter up to a non-letter
      {L"#Unknown key", L"#Unknown key"},
      {L"#", L"#"},
      {L"#1 C#", L"#1 C#"},
      {L"#dup", L"first"},
      {L"#ErrorUnpacking %QVEXTERR%",
       L"An unexpected error occurred while unpacking file(s). Error code: 11"},
      {L"%WORKDIR%\\qvfin%SELLANG%srv.rtf", L"C:\\Temp\\qv1A2B3C4D\\\\qvfinEnglishsrv.rtf"},
      {L"%CURFILENAME% (%lld #Bytes), #Modified %02d/%02d/%d %02d:%02d",
       L"setup.msi (%lld bytes), modified: %02d/%02d/%d %02d:%02d"},
      {L"100%", L"100%"},
      {L"%", L"%"},
      {L"%%", L"%%"},
      {L"50% of %QVEXTERR%", L"50% of 11"},
      {L"%%QVEXTERR%%", L"%11%"},
      {L"%NOTSETANYWHERE%", L"%NOTSETANYWHERE%"},
      {L"a%NOTSET%%QVEXTERR%b", L"a%NOTSET%11b"},
      {L"%qvexterr%", L"%qvexterr%"}, // names are upper case
      {L"%QVEXTERR", L"%QVEXTERR"},
      {L"", L""},
  };
  for (const EvalCase &c : cases) EXPECT_EQ(Eval(c.text), c.expected) << "text: " << c.text;
  EXPECT_STREQ(g_core.evalVar(nullptr), L"");
}

TEST(Evaluation, SetVarStoresTheValueEvaluatedAtTheCall) {
  g_core.setVar(L"TDESTPATH", L"C:\\Users\\me\\Documents\\Varnel 3.2");
  g_core.setVar(L"TDLGSELPATH", L"%TDESTPATH%");
  g_core.setVar(L"TDESTPATH", L"D:\\elsewhere");
  EXPECT_EQ(Eval(L"%TDLGSELPATH%"), L"C:\\Users\\me\\Documents\\Varnel 3.2");
  g_core.setVar(L"TDESTPATH", L"%TDLGSELPATH%");
  EXPECT_EQ(Eval(L"%TDESTPATH%"), L"C:\\Users\\me\\Documents\\Varnel 3.2");
  g_core.setVar(L"TDESTPATH", L"%TDESTPATH%\\sub"); // its own old value
  EXPECT_EQ(Eval(L"%TDESTPATH%"), L"C:\\Users\\me\\Documents\\Varnel 3.2\\sub");
  g_core.setVar(L"TNEXT", L"#Next");
  g_core.setVar(L"SELLANG", L"Deutsch");
  EXPECT_EQ(Eval(L"%TNEXT%"), L"&Next >"); // the language of the moment of the call
  g_core.setVar(L"SELLANG", L"English");
}

TEST(Evaluation, UnsetReferenceResolvesLater) {
  g_core.setVar(L"LATERTEXT", L"Value: %LATERVALUE%!");
  EXPECT_EQ(Eval(L"%LATERTEXT%"), L"Value: %LATERVALUE%!");
  g_core.setVar(L"LATERVALUE", L"42");
  EXPECT_EQ(Eval(L"%LATERTEXT%"), L"Value: 42!");
  g_core.setVar(L"LATERVALUE", L"%QVEXTERR%#Next");
  EXPECT_EQ(Eval(L"%LATERTEXT%"), L"Value: 11&Next >!");
}

// QVEXTTEXT is set to "#Extracting" once, before any EXTNAME, as the package script does
// (main.cpp): it holds "Extracting %EXTNAME%...".
TEST(Evaluation, ExtractTextFollowsEachExtName) {
  // Holds only while EXTNAME is unset, when its reference evaluates to itself; another test may
  // have set it before.
  if (Eval(L"%EXTNAME%") == L"%EXTNAME%") {
    EXPECT_EQ(Eval(L"%QVEXTTEXT%"), L"Extracting %EXTNAME%...");
  }
  wchar_t buffer[782];
  for (const wchar_t *name : {L"Varnelpkg/Data1.cab", L"Varnelpkg/Varnelsetup.msi", L"a b.txt"}) {
    g_core.setVar(L"EXTNAME", name);
    g_core.evalVarBuf(L"%QVEXTTEXT%", buffer, sizeof(buffer));
    EXPECT_EQ(std::wstring(buffer), std::wstring(L"Extracting ") + name + L"...");
  }
}

TEST(Evaluation, CyclesEndAtAFixedDepth) {
  // SetVar evaluates, so a cycle can only close through a variable set later.
  g_core.setVar(L"CYCA", L"%CYCB%");
  // Each pass turns %CYCB% into x%CYCB%, adding one x until the depth limit leaves the last
  // reference standing. As %CYCB% takes 6 units, the checks below accept from 1 to 93 of them.
  g_core.setVar(L"CYCB", L"x%CYCA%"); // stores "x%CYCB%"
  std::wstring chain = Eval(L"%CYCA%");
  ASSERT_GE(chain.size(), 7u);
  EXPECT_EQ(chain.substr(chain.size() - 6), L"%CYCB%");
  EXPECT_EQ(chain.find_first_not_of(L'x'), chain.size() - 6);
  EXPECT_LT(chain.size(), 100u);

  g_core.setVar(L"SELFREF", L"%SELFREF%");
  EXPECT_EQ(Eval(L"%SELFREF%"), L"%SELFREF%");

  std::wstring keys = Eval(L"#loop"); // "#loop again" through the language file
  EXPECT_EQ(keys.substr(0, 5), L"#loop");
  EXPECT_EQ(keys.substr(keys.size() - 6), L" again");

  // Each level holds four references of the next: the result is cut, not exhausted.
  g_core.setVar(L"BOOMA", L"%BOOMB%%BOOMB%%BOOMB%%BOOMB%");
  // BOOMA expands to four references to BOOMB, which is still unset, so BOOMB stores four
  // references to itself. Each level then multiplies the text by four, and the result must stay
  // within 4 << 20 = 4194304 units.
  g_core.setVar(L"BOOMB", L"%BOOMA%");
  std::wstring boom = Eval(L"%BOOMB%");
  EXPECT_GT(boom.size(), 10000u);
  EXPECT_LE(boom.size(), 4u << 20);
  static wchar_t buffer[4096];
  EXPECT_EQ(g_core.evalVarBuf(L"%BOOMB%", buffer, sizeof(buffer)), 4095);
  EXPECT_EQ(std::wstring(buffer, 14), L"%BOOMB%%BOOMB%");
}

TEST(Evaluation, SetVarRefusesNamesNoReferenceCanReach) {
  EXPECT_EQ(g_core.setVar(L"", L"x"), 1);
  EXPECT_EQ(g_core.setVar(nullptr, L"x"), 1);
  EXPECT_EQ(g_core.setVar(L"lower", L"x"), 1);
  EXPECT_EQ(g_core.setVar(L"WITH SPACE", L"x"), 1);
  // Digits and underscores are allowed in a name. A null value is stored as empty text, which
  // differs from unset: the reference vanishes instead of staying.
  EXPECT_EQ(g_core.setVar(L"OK_NAME_2", nullptr), 0);
  EXPECT_EQ(Eval(L"[%OK_NAME_2%]"), L"[]");
}

TEST(Evaluation, EvalVarBufCutsToTheBuffer) {
  std::wstring longValue(3000, L'a');
  longValue += L"END";
  g_core.setVar(L"LONGVALUE", longValue.c_str());
  struct SizeCase {
    int sizeInBytes;
    int written; // -1: nothing written at all
  };
  // Sizes are in bytes and one unit goes to the terminator: 1040 bytes are 520 units, so 519
  // characters, and the odd 9 gives 4 units and 3 characters. 8192 bytes hold all 3003 characters,
  // 2 bytes just the terminator, and below that nothing may be written.
  const SizeCase cases[] = {{8, 3},       {9, 3},       {1040, 519}, {1564, 781},
                            {8192, 3003}, {2, 0},       {1, -1},     {0, -1},
                            {-6, -1}};
  for (const SizeCase &c : cases) {
    std::vector<wchar_t> buffer(5000, (wchar_t)0xCCCC);
    int result = g_core.evalVarBuf(L"%LONGVALUE%", buffer.data(), c.sizeInBytes);
    if (c.written < 0) {
      EXPECT_EQ(result, 0) << c.sizeInBytes;
      EXPECT_EQ(buffer[0], (wchar_t)0xCCCC) << c.sizeInBytes;
      continue;
    }
    EXPECT_EQ(result, c.written) << c.sizeInBytes;
    EXPECT_EQ(std::wstring(buffer.data()), longValue.substr(0, c.written)) << c.sizeInBytes;
    // The first unit past the given size must still hold the filler.
    EXPECT_EQ(buffer[c.sizeInBytes / 2], (wchar_t)0xCCCC) << "overrun at " << c.sizeInBytes;
  }
  EXPECT_EQ(g_core.evalVarBuf(L"x", nullptr, 100), 0);

  // Room for three units and the terminator. U+1F600 is a surrogate pair, units 3 and 4 of the
  // text, so a plain cut at three would keep its first half.
  wchar_t small[4];
  g_core.setVar(L"EMOJI", L"ab\U0001F600");
  EXPECT_EQ(g_core.evalVarBuf(L"%EMOJI%", small, sizeof(small)), 2); // not half a pair
  EXPECT_STREQ(small, L"ab");

  wchar_t same[64] = L"%QVEXTERR%!"; // the text and the buffer may be one
  EXPECT_EQ(g_core.evalVarBuf(same, same, sizeof(same)), 3);
  EXPECT_STREQ(same, L"11!");
}

static DWORD WINAPI EvaluateElsewhere(void *) {
  // A result buffer shared between threads would be overwritten here while the main thread still
  // holds its pointer.
  for (int i = 0; i < 100; i++) g_core.evalVar(L"other thread");
  return 0;
}

TEST(Evaluation, EvalVarResultBelongsToTheCallingThread) {
  const wchar_t *mine = g_core.evalVar(L"main thread %QVEXTERR%");
  HANDLE other = CreateThread(nullptr, 0, EvaluateElsewhere, nullptr, 0, nullptr);
  ASSERT_NE(other, nullptr);
  WaitForSingleObject(other, INFINITE);
  CloseHandle(other);
  EXPECT_STREQ(mine, L"main thread 11");
  EXPECT_STREQ(g_core.evalVar(mine), L"main thread 11"); // its own last result as text
}

struct FindCase {
  const wchar_t *text;
  const wchar_t *part;
  int start;
  int matchCase;
  const wchar_t *expected;
};

TEST(FindString, PositionsAsText) {
  g_core.setVar(L"FINDPARAMS", L"/S /d \"C:\\x y\"");
  g_core.setVar(L"FINDSWITCH", L"/D");
  // Positions count from 1 in the evaluated text, and 0 means not found. A start below 1 acts as
  // 1, and an empty part is found at the start itself. In abcABCabc, abc from 2 is found at 4 when
  // case is ignored and at 7 when it counts.
  const FindCase cases[] = {
      {L"%FINDPARAMS%", L"/s", 1, 0, L"1"},
      {L"%FINDPARAMS%", L"/s", 1, 1, L"0"},
      {L"%FINDPARAMS%", L"/d", 1, 0, L"4"},
      {L"%FINDPARAMS%", L"%FINDSWITCH%", 1, 0, L"4"}, // the part is evaluated too
      {L"%FINDPARAMS%", L"/l", 1, 0, L"0"},
      {L"abcABCabc", L"ABC", 1, 0, L"1"},
      {L"abcABCabc", L"ABC", 1, 1, L"4"},
      {L"abcABCabc", L"abc", 2, 0, L"4"},
      {L"abcABCabc", L"abc", 2, 1, L"7"},
      {L"abcABCabc", L"abc", 8, 0, L"0"},
      {L"abcABCabc", L"abc", 0, 0, L"1"},
      {L"abcABCabc", L"abc", -5, 0, L"1"},
      {L"abcABCabc", L"abc", 100, 0, L"0"},
      {L"Zoë ZOË", L"zoË", 2, 0, L"5"},
      {L"ab", L"abc", 1, 0, L"0"},
      {L"", L"/s", 1, 0, L"0"},
      {L"abc", L"", 2, 0, L"2"},
  };
  for (const FindCase &c : cases)
    EXPECT_STREQ(g_core.findString(c.text, c.part, c.start, c.matchCase), c.expected)
        << c.text << " / " << c.part << " from " << c.start << " case " << c.matchCase;
  EXPECT_STREQ(g_core.findString(nullptr, nullptr, 1, 0), L"1");
}

static volatile LONG g_done, g_started, g_badResults, g_readings;

// One reader copies into its own buffer, the other uses the pointer evalVar returns, so both paths
// meet the writer.
static DWORD WINAPI ReadExtractText(void *useBuffer) {
  int last = 0;
  wchar_t buffer[782];
  InterlockedIncrement(&g_started);
  while (!g_done) {
    const wchar_t *text = buffer;
    if (useBuffer != nullptr) g_core.evalVarBuf(L"%QVEXTTEXT%", buffer, sizeof(buffer));
    else text = g_core.evalVar(L"%QVEXTTEXT%");
    int number = -1;
    // swscanf returns 1 once the number is read, whatever follows it, so the whole text is
    // compared too. The writer only counts upward, so a number below the last one is also a bad
    // result.
    if (swscanf(text, L"Extracting file%d.bin...", &number) != 1 ||
        std::wstring(text) != L"Extracting file" + std::to_wstring(number) + L".bin..." ||
        number < last)
      InterlockedIncrement(&g_badResults);
    last = number;
    InterlockedIncrement(&g_readings);
  }
  return 0;
}

// The progress window's thread evaluates %QVEXTTEXT% while the main thread sets EXTNAME
// for each entry; neither takes a lock of its own.
TEST(Concurrency, OneThreadSetsExtNameWhileAnotherEvaluates) {
  g_core.setVar(L"EXTNAME", L"file0.bin");
  g_done = 0;
  g_started = 0;
  g_badResults = 0;
  g_readings = 0;
  HANDLE readers[2] = {CreateThread(nullptr, 0, ReadExtractText, nullptr, 0, nullptr),
                       CreateThread(nullptr, 0, ReadExtractText, (void *)1, 0, nullptr)};
  ASSERT_NE(readers[0], nullptr);
  ASSERT_NE(readers[1], nullptr);
  while (g_started < 2) Sleep(1); // both readers are running
  for (int i = 1; i <= 20000; i++) {
    std::wstring name = L"file" + std::to_wstring(i) + L".bin";
    g_core.setVar(L"EXTNAME", name.c_str());
    if (i % 1000 == 0) Sleep(1); // let the readers see many values
  }
  // The readers leave their loops on this flag; waiting for both makes the counters final before
  // they are checked.
  g_done = 1;
  WaitForMultipleObjects(2, readers, TRUE, INFINITE);
  CloseHandle(readers[0]);
  CloseHandle(readers[1]);
  EXPECT_EQ(g_badResults, 0);
  EXPECT_GT(g_readings, 0);
  EXPECT_EQ(Eval(L"%QVEXTTEXT%"), L"Extracting file20000.bin...");
}
