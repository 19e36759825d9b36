// datafile_tests.cpp: reading qvlng.dat in its accepted forms, surviving malformed ones,
// choosing the language, and the per-file rules of qvfprop.dat behind CheckFileProp.
#include <gtest/gtest.h>

#include <vector>

#include "entrynamecases.h"
#include "qvcoretest.h"
#include "textlimits.h"

// Checks how the library behind g_core reads a data folder: texts and the choice of language from
// qvlng.dat, and the skip, keep and redirect rules of qvfprop.dat. A test that needs its own input
// writes it into a scratch folder, calls LoadDataFolder, then evaluates keys with Eval or passes
// paths to checkFileProp. The loaded folder and the variables set through setVar are shared state,
// so a test that loads another folder ends with RestoreDataFolder.
static std::string Utf16File(const std::wstring &text) {
  std::string bytes = "\xFF\xFE";
  bytes.append(reinterpret_cast<const char *>(text.data()), text.size() * sizeof(wchar_t));
  return bytes;
}

// The table of cases that qvpack's measuring of an author's texts reads too
// (tests/qvpack): each case's "#FolderWarning" comes to the length the table names, or
// stops at the longest text the library builds; qvpack refuses each with that length.
TEST(LanguageFile, TextsComeToTheLengthQvpackMeasures) {
  std::wstring folder = MakeScratchFolder(L"evaluatedtexts");
  for (const EvaluatedTextCase &c : EvaluatedTextCases(QV_EVALUATED_TEXT_CASES)) {
    std::u16string text = u"[QVLang]\r\nEnglish\r\n1033\r\n#FolderWarning=" + c.warning + u"\r\n";
    for (const std::u16string &entry : c.entries) text += u"#" + entry + u"\r\n";
    ASSERT_TRUE(WriteBytes(folder + L"\\qvlng.dat", Utf16File(std::wstring(text.begin(), text.end()))));
    LoadDataFolder(folder);
    EXPECT_EQ(Eval(L"#FolderWarning").size(), c.cut ? (size_t)kCoreTextUnits : c.units)
        << "evaluatedtexts.tsv:" << c.line;
  }
  RestoreDataFolder();
}

// A key without a usable entry evaluates to itself, so an expected "#next" means that no entry was
// found. A null other marks the very long value, which is checked by its length alone.
struct LanguageFileCase {
  const char *what;
  std::string bytes;
  const wchar_t *next;  // expected evaluation of "#next"
  const wchar_t *other; // expected evaluation of "#size"
};

TEST(LanguageFile, AcceptedFormsAndMalformedFiles) {
  static const char kZeroBytes[] = "[QVLang]\r\nE\r\n1\r\n#next=a\0b\r\n";
  std::string garbage;
  for (int i = 0; i < 4096; i++) garbage += (char)((i * 7919) >> 3);
  std::string longLine = "[QVLang]\r\nEnglish\r\n1033\r\n#size=" + std::string(100000, 'z') +
                         "\r\n#next=&Next >\r\n";
  const LanguageFileCase cases[] = {
      {"CR LF", "[QVLang]\r\nEnglish\r\n1033\r\n#size=Size\r\n#next=&Next >\r\n", L"&Next >",
       L"Size"},
      {"LF only, no final line end", "[QVLang]\nEnglish\n1033\n#next=&Next >\n#size=Size", L"&Next >",
       L"Size"},
      {"UTF-8 with mark", "\xEF\xBB\xBF[QVLang]\r\nDeutsch\r\n1031\r\n#size=Gr\xC3\xB6\xC3\x9F" "e\r\n",
       L"#next", L"Größe"},
      {"UTF-16 with mark", Utf16File(L"[QVLang]\r\nDeutsch\r\n1031\r\n#next=&Weiter >\r\n#size=Größe\r\n"),
       L"&Weiter >", L"Größe"},
      {"the language's ANSI code page", "[QVLang]\r\nDeutsch\r\n1031\r\n#size=Gr\xF6\xDF" "e\r\n",
       L"#next", L"Größe"},
      // UTF-8 without a mark (line 1 must stay "[QVLang]"): its bytes would read as the
      // code page too (cp1252 "GrÃ¶ÃŸe", cp932 other signs), but valid UTF-8 wins.
      {"UTF-8 without mark", "[QVLang]\r\nDeutsch\r\n1031\r\n#next=&Weiter >\r\n#size=Gr\xC3\xB6\xC3\x9F" "e\r\n",
       L"&Weiter >", L"Größe"},
      {"UTF-8 without mark, Japanese", "[QVLang]\r\nJapanese\r\n1041\r\n#next=\xE6\xAC\xA1\xE3\x81\xB8(&N) >\r\n"
       "#size=\xE5\xB1\x95\xE9\x96\x8B\r\n", L"次へ(&N) >", L"展開"},
      {"text holding '=' and a lone '%'", "[QVLang]\r\nX\r\n0\r\n#size=a=b 100%\r\n", L"#next",
       L"a=b 100%"},
      {"a very long line", longLine, L"&Next >", nullptr},
      {"header in another case, blanks after it", "[qvlang]  \r\nX\r\n1\r\n#next=n\r\n", L"n",
       L"#size"},
      {"no header", "English\r\n1033\r\n#next=&Next >\r\n", L"#next", L"#size"},
      {"header only", "[QVLang]", L"#next", L"#size"},
      {"no id line", "[QVLang]\r\nEnglish", L"#next", L"#size"},
      {"entries without '='", "[QVLang]\r\nEnglish\r\n1033\r\n#next\r\n#size Size\r\n", L"#next",
       L"#size"},
      {"empty file", "", L"#next", L"#size"},
      {"binary garbage", garbage, L"#next", L"#size"},
      {"zero bytes", std::string(kZeroBytes, sizeof(kZeroBytes) - 1), L"a", L"#size"},
  };
  std::wstring folder = MakeScratchFolder(L"languages");
  for (const LanguageFileCase &c : cases) {
    ASSERT_TRUE(WriteBytes(folder + L"\\qvlng.dat", c.bytes));
    LoadDataFolder(folder);
    EXPECT_EQ(Eval(L"#next"), c.next) << c.what;
    if (c.other != nullptr) EXPECT_EQ(Eval(L"#size"), c.other) << c.what;
    else EXPECT_EQ(Eval(L"#size").size(), 100000u) << c.what;
  }
  DeleteFileW((folder + L"\\qvlng.dat").c_str());
  LoadDataFolder(folder);
  EXPECT_EQ(Eval(L"#next"), L"#next") << "missing file";
  RestoreDataFolder();
  EXPECT_EQ(Eval(L"#next"), L"&Next >");
}

// No reload stands between setVar and Eval, so a change of SELLANG must take effect at the next
// evaluation. The language name matches without regard to case, and an unknown one still gives a
// text rather than the bare key.
TEST(LanguageFile, SellangSelectsTheLanguage) {
  g_core.setVar(L"SELLANG", L"Deutsch");
  EXPECT_EQ(Eval(L"#Next"), L"&Weiter >");
  EXPECT_EQ(Eval(L"#Bytes"), L"bytes"); // missing in Deutsch: the first language's text
  g_core.setVar(L"SELLANG", L"deutsch");
  EXPECT_EQ(Eval(L"#Cancel"), L"Abbr&echen");
  g_core.setVar(L"SELLANG", L"Klingon");
  EXPECT_EQ(Eval(L"#Next"), L"&Next >");
  g_core.setVar(L"SELLANG", L"English");
  EXPECT_EQ(Eval(L"#Next"), L"&Next >");
}

// Ten languages, as the runtime data carry them.
static const char kTenLanguages[] =
    "[QVLang]\r\nEnglish\r\n1033\r\n#next=&Next >\r\n"
    "[QVLang]\r\nGerman\r\n1031\r\n#next=&Weiter >\r\n"
    "[QVLang]\r\nFrench\r\n1036\r\n#next=&Suivant >\r\n"
    "[QVLang]\r\nSpanish\r\n3082\r\n#next=&Siguiente >\r\n"
    "[QVLang]\r\nItalian\r\n1040\r\n#next=&Avanti >\r\n"
    "[QVLang]\r\nPortugueseBrazil\r\n1046\r\n#next=&Avan\xC3\xA7" "ar >\r\n"
    "[QVLang]\r\nDutch\r\n1043\r\n#next=&Volgende >\r\n"
    "[QVLang]\r\nPolish\r\n1045\r\n#next=&Dalej >\r\n"
    "[QVLang]\r\nJapanese\r\n1041\r\n#next=N\r\n"
    "[QVLang]\r\nSimpChinese\r\n2052\r\n#next=N\r\n";
// German first and no English; a regional section after its primary one; an id with
// blanks around it; one that is no number.
static const char kGermanFirst[] =
    "[QVLang]\r\nDeutsch\r\n1031\r\n#next=&Weiter >\r\n"
    "[QVLang]\r\nSchweizerdeutsch\r\n2055\r\n#next=&Wiiter >\r\n"
    "[QVLang]\r\nFran\xC3\xA7" "ais\r\n 1036 \r\n#next=&Suivant >\r\n"
    "[QVLang]\r\nKlingon\r\n10x33\r\n#next=N\r\n";

struct LanguageChoiceCase {
  const char *what;
  const char *data; // qvlng.dat, or null for none
  int user;         // the user's interface language
  int section;      // what QVChooseLanguage returns
  const wchar_t *name, *id;
};

// Exactly the user's language, else the first of its primary language, else the first.
TEST(LanguageChoice, UserLanguageGetsItsSection) {
  const LanguageChoiceCase cases[] = {
      {"German, exactly", kTenLanguages, 0x0407, 1, L"German", L"1031"},
      {"Swiss German by primary language", kTenLanguages, 0x0807, 1, L"German", L"1031"},
      {"European Portuguese gets the Brazilian section", kTenLanguages, 0x0816, 5, L"PortugueseBrazil", L"1046"},
      {"Traditional Chinese gets Simplified", kTenLanguages, 0x0404, 9, L"SimpChinese", L"2052"},
      {"Spanish, traditional sort", kTenLanguages, 0x040A, 3, L"Spanish", L"3082"},
      {"Canadian French", kTenLanguages, 0x0C0C, 2, L"French", L"1036"},
      {"Japanese", kTenLanguages, 0x0411, 8, L"Japanese", L"1041"},
      {"British English", kTenLanguages, 0x0809, 0, L"English", L"1033"},
      {"Russian is not carried: the first section", kTenLanguages, 0x0419, 0, L"English", L"1033"},
      {"not English first: the first section is the fallback", kGermanFirst, 0x0419, 0, L"Deutsch", L"1031"},
      {"English not carried", kGermanFirst, 0x0409, 0, L"Deutsch", L"1031"},
      {"an exact match after its primary language", kGermanFirst, 0x0807, 1, L"Schweizerdeutsch", L"2055"},
      {"Austrian German: the first of its primary language", kGermanFirst, 0x0C07, 0, L"Deutsch", L"1031"},
      {"an id line with blanks", kGermanFirst, 0x040C, 2, L"Français", L"1036"},
      {"an id that is no number is never matched", kGermanFirst, 10033, 0, L"Deutsch", L"1031"},
      {"an id outside a language id", kTenLanguages, -1, 0, L"English", L"1033"},
      {"an id outside a language id, above", kTenLanguages, 0x10407, 0, L"English", L"1033"},
      {"no language data", nullptr, 0x0407, -1, L"English", L"1033"},
  };
  std::wstring folder = MakeScratchFolder(L"choice");
  for (const LanguageChoiceCase &c : cases) {
    DeleteFileW((folder + L"\\qvlng.dat").c_str());
    if (c.data != nullptr) {
      ASSERT_TRUE(WriteBytes(folder + L"\\qvlng.dat", c.data));
    }
    LoadDataFolder(folder);
    EXPECT_EQ(g_core.chooseLanguage(c.user), c.section) << c.what;
    EXPECT_EQ(Eval(L"%QVUSERLANG%"), c.name) << c.what;
    EXPECT_EQ(Eval(L"%QVUSERLANGID%"), c.id) << c.what;
  }
  RestoreDataFolder();
}

// InitSFX chooses for the user's interface language, and what it publishes selects the
// texts as the script's SELLANG: a name from the data file is a name, never evaluated.
TEST(LanguageChoice, InitSfxPublishesTheUsersLanguage) {
  std::wstring folder = MakeScratchFolder(L"choiceinit");
  ASSERT_TRUE(WriteBytes(folder + L"\\qvlng.dat", std::string(kTenLanguages) +
                                                      "[QVLang]\r\nC# 100%\r\n1049\r\n#next=&Dalee >\r\n"));
  LoadDataFolder(folder);
  std::wstring chosen = Eval(L"%QVUSERLANG%");
  g_core.chooseLanguage(0x0419);
  EXPECT_EQ(Eval(L"%QVUSERLANG%"), L"C# 100%");
  EXPECT_EQ(Eval(L"%QVUSERLANGID%"), L"1049");
  g_core.setVar(L"SELLANG", L"%QVUSERLANG%");
  EXPECT_EQ(Eval(L"#next"), L"&Dalee >");
  LoadDataFolder(folder);
  EXPECT_EQ(Eval(L"%QVUSERLANG%"), chosen) << "a second InitSFX chooses anew";
  g_core.chooseLanguage(GetUserDefaultUILanguage());
  EXPECT_EQ(Eval(L"%QVUSERLANG%"), chosen);
  g_core.setVar(L"SELLANG", L"English");
  RestoreDataFolder();
}

// The package's own language file, as the runtime archive carries it.
TEST(LanguageFile, ShippedFileResolvesTheStubsKeys) {
  wchar_t source[MAX_PATH];
  if (GetEnvironmentVariableW(L"QV_SOURCE", source, MAX_PATH) == 0) GTEST_SKIP() << "QV_SOURCE not set";
  std::wstring folder = std::wstring(L"Z:") + source + L"\\runtimedata";
  for (wchar_t &unit : folder)
    if (unit == L'/') unit = L'\\';
  if (GetFileAttributesW((folder + L"\\qvlng.dat").c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no runtimedata/qvlng.dat yet";
  LoadDataFolder(folder);
  g_core.setVar(L"SHIPPEDERR", L"11");
  EXPECT_EQ(Eval(L"#Next"), L"&Next >");
  EXPECT_EQ(Eval(L"#next"), L"&Next >");
  // EXTNAME belongs to the extraction tests; whatever it holds, the key names it.
  EXPECT_EQ(Eval(L"#Extracting"), L"Extracting " + Eval(L"%EXTNAME%") + L"...");
  EXPECT_EQ(Eval(L"#ErrorUnpacking %SHIPPEDERR%"),
            L"An unexpected error occurred while unpacking file(s). Error code: 11");
  EXPECT_EQ(Eval(L"(#Bytes), #Modified"), L"(bytes), modified:");
  EXPECT_EQ(Eval(L"#WizProgressTitle"), L"Unpacking Files");
  // The translations, UTF-8 behind the English section's ASCII.
  g_core.setVar(L"SELLANG", L"German");
  EXPECT_EQ(Eval(L"#Next"), L"&Weiter >");
  EXPECT_EQ(Eval(L"#ErrorUnpacking %SHIPPEDERR%"),
            L"Beim Entpacken der Dateien ist ein unerwarteter Fehler aufgetreten. Fehlercode: 11");
  g_core.setVar(L"SELLANG", L"SimpChinese");
  EXPECT_EQ(Eval(L"#Next"), L"下一步(&N) >");
  g_core.setVar(L"SELLANG", L"English");
  RestoreDataFolder();
}

struct FilePropCase {
  const wchar_t *path;
  int answer;
  const wchar_t *newPath; // the buffer afterwards
};

static void CheckCases(const FilePropCase *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    wchar_t buffer[782];
    // checkFileProp writes a redirected path into the buffer it is given, so it gets a copy and
    // the table stays unchanged. The size passed to it counts bytes: 782 units are 1564.
    lstrcpynW(buffer, cases[i].path, 782);
    EXPECT_EQ(g_core.checkFileProp(0, buffer, sizeof(buffer)), cases[i].answer) << cases[i].path;
    EXPECT_STREQ(buffer, cases[i].newPath) << cases[i].path;
  }
}

TEST(FileProp, EmptyOrMissingRulesGoOnForEveryFile) {
  const FilePropCase cases[] = {
      {L"C:\\dest\\Varnel 3.2\\Varnelpkg\\Data1.cab", QV_FILEPROP_GO_ON,
       L"C:\\dest\\Varnel 3.2\\Varnelpkg\\Data1.cab"},
      {L"C:\\dest\\Varnel 3.2\\Varnelpkg\\Varnelsetup.msi", QV_FILEPROP_GO_ON,
       L"C:\\dest\\Varnel 3.2\\Varnelpkg\\Varnelsetup.msi"},
      {L"", QV_FILEPROP_GO_ON, L""},
  };
  CheckCases(cases, sizeof(cases) / sizeof(cases[0])); // the fixture's empty qvfprop.dat
  // This folder gets no qvfprop.dat, and a missing rule file must answer just as an empty one
  // does.
  std::wstring folder = MakeScratchFolder(L"norules");
  LoadDataFolder(folder);
  CheckCases(cases, sizeof(cases) / sizeof(cases[0]));
  RestoreDataFolder();
}

TEST(FileProp, RulesSkipKeepAndRedirect) {
  std::wstring folder = MakeScratchFolder(L"rules");
  // Order matters: the keep line stands before "skip *.pdb", so KEEPME.PDB goes on while a.pdb is
  // skipped. The last four lines are an unknown word or incomplete rules; none may take effect,
  // which the .msi case checks.
  ASSERT_TRUE(WriteBytes(folder + L"\\qvfprop.dat",
                         "; rules of the test package\r\n"
                         "keep *\\keepme.pdb\r\n"
                         "skip *.pdb\r\n"
                         "SKIP   Varnelpkg\\Data1.cab   \r\n"
                         "skip \\Notes\\*\r\n"
                         "redirect *.txt > %MOVETO%\\\r\n"
                         "redirect Varnelpkg\\setup.ini > %MOVETO%\\renamed.ini\r\n"
                         "redirect %RULEDEST%\\top.dat > %MOVETO%\\top.dat\r\n"
                         "redirect *.long > %LONGTARGET%\n"
                         "skipping *.msi\r\n"
                         "redirect *.msi\r\n"
                         "skip\r\n"
                         "redirect *.msi >   \r\n"));
  g_core.setVar(L"MOVETO", L"C:\\moved");
  g_core.setVar(L"RULEDEST", L"C:\\dest\\Varnel 3.2");
  // 800 units cannot fit into the buffer of 782, so the matching redirect is dropped and x.long
  // keeps its path.
  g_core.setVar(L"LONGTARGET", std::wstring(800, L'L').c_str());
  LoadDataFolder(folder);
  // A relative pattern matches only from a folder boundary, so XVarnelpkg\Data1.cab goes on. A
  // star also spans backslashes, as notes\a\b.doc shows. A target ending in a backslash receives
  // the file's own name, with its case kept: readme.TXT.
  const FilePropCase cases[] = {
      {L"C:\\dest\\Varnel 3.2\\bin\\a.pdb", QV_FILEPROP_SKIP, L"C:\\dest\\Varnel 3.2\\bin\\a.pdb"},
      {L"C:\\dest\\Varnel 3.2\\bin\\KEEPME.PDB", QV_FILEPROP_GO_ON,
       L"C:\\dest\\Varnel 3.2\\bin\\KEEPME.PDB"},
      {L"C:\\dest\\Varnel 3.2\\Varnelpkg\\Data1.cab", QV_FILEPROP_SKIP,
       L"C:\\dest\\Varnel 3.2\\Varnelpkg\\Data1.cab"},
      {L"C:\\dest\\XVarnelpkg\\Data1.cab", QV_FILEPROP_GO_ON, L"C:\\dest\\XVarnelpkg\\Data1.cab"},
      {L"C:\\dest\\notes\\a\\b.doc", QV_FILEPROP_SKIP, L"C:\\dest\\notes\\a\\b.doc"},
      {L"C:\\dest\\Varnel 3.2\\readme.TXT", QV_FILEPROP_REDIRECTED, L"C:\\moved\\readme.TXT"},
      {L"C:\\dest\\Varnel 3.2\\Varnelpkg\\setup.ini", QV_FILEPROP_REDIRECTED,
       L"C:\\moved\\renamed.ini"},
      {L"C:\\dest\\Varnel 3.2\\top.dat", QV_FILEPROP_REDIRECTED, L"C:\\moved\\top.dat"},
      {L"C:\\dest\\Varnel 3.2\\sub\\top.dat", QV_FILEPROP_GO_ON, L"C:\\dest\\Varnel 3.2\\sub\\top.dat"},
      {L"C:\\dest\\Varnel 3.2\\x.long", QV_FILEPROP_GO_ON, L"C:\\dest\\Varnel 3.2\\x.long"},
      {L"C:\\dest\\Varnel 3.2\\Varnelpkg\\Varnelsetup.msi", QV_FILEPROP_GO_ON,
       L"C:\\dest\\Varnel 3.2\\Varnelpkg\\Varnelsetup.msi"},
  };
  CheckCases(cases, sizeof(cases) / sizeof(cases[0]));

  g_core.setVar(L"MOVETO", L"D:\\later"); // rules are evaluated at each check
  const FilePropCase later[] = {
      {L"C:\\dest\\readme.txt", QV_FILEPROP_REDIRECTED, L"D:\\later\\readme.txt"}};
  CheckCases(later, 1);

  // The path would match "skip *.pdb" in mode 0, so going on here is due to the mode.
  wchar_t path[782] = L"C:\\dest\\a.pdb";
  EXPECT_EQ(g_core.checkFileProp(1, path, sizeof(path)), QV_FILEPROP_GO_ON); // unknown mode
  // All eight units are filled and none is zero, so the string has no end within the given size.
  wchar_t unterminated[8] = {L'a', L'.', L'p', L'd', L'b', L'x', L'x', L'x'};
  EXPECT_EQ(g_core.checkFileProp(0, unterminated, sizeof(unterminated)), QV_FILEPROP_GO_ON);
  EXPECT_EQ(g_core.checkFileProp(0, nullptr, 1564), QV_FILEPROP_GO_ON);
  wchar_t tight[20] = L"C:\\d\\a.txt"; // "D:\later\a.txt" does not fit in 12 units
  // The limit is the size passed, 24 bytes or 12 units, not the array's 20. The new path needs 15
  // units with its terminator, so the old one must stay whole.
  EXPECT_EQ(g_core.checkFileProp(0, tight, 24), QV_FILEPROP_GO_ON);
  EXPECT_STREQ(tight, L"C:\\d\\a.txt");
  RestoreDataFolder();
}
