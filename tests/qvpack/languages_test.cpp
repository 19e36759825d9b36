// languages_test.cpp: --texts and --languages: the texts file's lines, qvlng.dat read and
// written again, the checks of an author's texts against the buffers the stub evaluates
// them into, the sections and documents a package carries, and what inspect lists.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <dirent.h>
#include <ctype.h>
#include <strings.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "entrynamecases.h"
#include "sevenzip/archives.h"
#include "pipeline/buildpipeline.h"
#include "texts/languagedata.h"
#include "verify/packagecheck.h"
#include "texts/runtimelanguages.h"
#include "testsupport.h"
#include "texts/textcodec.h"
#include "texts/textsfile.h"
#include "textlimits.h"
#include "texts/wizardtexts.h"

namespace {

// Keeps the bytes as they are, carriage returns included, which the byte-for-byte comparisons
// below depend on.
std::string ReadText(const std::string &path) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The first section of the shipped qvlng.dat: English, with every key the package uses.
std::string ShippedEnglish() {
  // Cuts in front of the second header. The search looks for a header behind a line break, so the
  // one at the very start of the file is not found. The text returned keeps the line break of its
  // last line, so another section can be appended directly.
  std::string text = ReadText(std::string(QV_SOURCE_DIR) + "/runtimedata/qvlng.dat");
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    if (strncasecmp(text.c_str() + at + 1, "[QVLang]", 8) == 0) return text.substr(0, at + 1);
  // With a single section the whole file is the answer.
  return text;
}

bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// text with every "@" replaced by path.
std::string ReplaceAt(const std::string &text, const std::string &path) {
  std::string out;
  for (char c : text) out += c == '@' ? path : std::string(1, c);
  return out;
}

// The "#key" keys in text, folded, added to *keys.
void AddKeys(const std::string &text, std::set<std::string> *keys) {
  // A key is the run of ASCII letters behind "#". " #Bytes), #Modified " gives bytes and modified,
  // and a "#" without a letter behind it gives nothing. Folding the keys lets them be compared
  // without regard to letter case.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '#') continue;
    size_t end = i + 1;
    while (end < text.size() && isalpha((unsigned char)text[end])) end++;
    if (end > i + 1) keys->insert(FoldKey(text.substr(i + 1, end - i - 1)));
  }
}

// Parsed entries as one string, "key@line=text|...".
std::string DescribeTexts(const std::vector<AuthorText> &texts) {
  // Puts key, line number and text into one string, so a single comparison covers them all and
  // their order. The key appears in the author's spelling.
  std::string text;
  for (const AuthorText &entry : texts)
    text += (text.empty() ? "" : "|") + entry.key + "@" + std::to_string(entry.line) + "=" + entry.text;
  return text;
}

// Each case is one small file with either the entries it gives or the exact complaint. Line
// numbers count blank lines and comments too, as an editor shows them.
TEST(TextsFile, EachLineGetsItsVerdict) {
  struct {
    const char *name;
    // Some literals are cut in two after a hex escape, as in "\xC3\xA4" "chst". The letter c is a
    // hex digit and would otherwise become part of the escape.
    std::string content;
    std::string expected; // the entries, or the message behind "t.txt"
  } cases[] = {
      {"EntriesCommentsAndBlankLines",
       "\xEF\xBB\xBF; the package's words\r\n\r\n  \t\r\n#WizDirTitle=Where it goes \r\n#Next=&Go on >\n"
       "  ;#Back=a comment too\n#Extracting=%EXTNAME% wird entpackt \xE2\x80\xA6\n#usage=a\\nb=c",
       "WizDirTitle@4=Where it goes |Next@5=&Go on >|Extracting@7=%EXTNAME% wird entpackt \xE2\x80\xA6|usage@8=a\\nb=c"},
      {"EmptyTextIsAText", "#yes=\n", "yes@1="},
      {"NothingAtAll", "", ""},
      {"NotAnEntry", "#Next=x\nNext=y\n", ":2: not an entry (#key=text), a comment (;) or a blank line"},
      {"Indented", "\t#Next=x", ":1: an entry starts with \"#\" at the start of its line, without blanks in front"},
      {"NoKey", "#=x", ":1: \"#\" must be followed by the key (the letters A to Z and a to z) and \"=\""},
      {"NoEquals", "#Next\r\n", ":1: \"=\" and the text are missing after #Next"},
      {"DigitInTheKey", "#Next2=x",
       ":1: a key holds the letters A to Z and a to z only, and \"=\" follows it: #Next is followed by \"2\""},
      {"LetterOutsideAsciiInTheKey", "#N\xC3\xA4" "chst=x",
       ":1: a key holds the letters A to Z and a to z only, and \"=\" follows it: #N is followed by \"\xC3\xA4\""},
      {"BlankBeforeEquals", "#Next =x",
       ":1: a key holds the letters A to Z and a to z only, and \"=\" follows it: #Next is followed by \" \""},
      {"Tab", "#Next=a\tb", ":1: the text holds a control character (U+0009), which cannot be written in a text"},
      {"CarriageReturnInsideALine", "#Back=b\r\n#Next=a\rb\r\n",
       ":2: the text holds a control character (U+000D), which cannot be written in a text (a line ends in LF or CR "
       "LF)"},
      {"TheRuntimeEscapeUnit", "#Next=\x01%", ":1: the text holds a control character (U+0001), which cannot be "
                                               "written in a text"},
      {"NotUtf8", "#Next=ok\n#Back=\xE9t\xE9\n", ":2: not UTF-8: save the file in UTF-8"},
      {"Overlong", "#Next=\xC0\xAF", ":1: not UTF-8: save the file in UTF-8"},
      {"Surrogate", "#Next=\xED\xA0\x80", ":1: not UTF-8: save the file in UTF-8"},
      {"NotUtf8InAComment", "; \xFF\n#Next=x", ":1: not UTF-8: save the file in UTF-8"},
      {"ByteOrderMarkElsewhere", "#Next=x\n\xEF\xBB\xBF#Back=y",
       ":2: not an entry (#key=text), a comment (;) or a blank line"},
      {"TwiceLetterCaseAside", "#Next=a\n\n#NEXT=b", ":3: #NEXT is given twice (first on line 1): give each key once"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AuthorText> texts;
    std::string message;
    int result = ParseTextsFile("t.txt", c.content, &texts, &message);
    // Success compares the entries and failure the message without its first five characters, the
    // file name t.txt, which is checked separately below. An empty expectation thus means a file
    // accepted with no entries.
    EXPECT_EQ(result == 0 ? DescribeTexts(texts) : message.substr(5), c.expected);
    if (result != 0) {
      EXPECT_EQ(message.compare(0, 5, "t.txt"), 0) << message;
    }
  }
}

// Sections as "name/id:lines,...".
std::string DescribeSections(const LanguageFile &file) {
  // The count covers all lines of a section, its header, name and id included, so a section with
  // one entry has four.
  std::string text;
  for (const LanguageSection &section : file.sections)
    text += (text.empty() ? "" : ",") + section.name + "/" + std::to_string(section.id) + ":" +
            std::to_string(section.lines.size());
  return text;
}

// Two promises are checked for each case: how the sections are cut, and that writing an unchanged
// file gives the very same bytes, whatever mixture of line ends it has.
TEST(LanguageData, ReadsAsTheRuntimeAndWritesEveryLineAsItWas) {
  struct {
    const char *name;
    std::string bytes;
    // In the mixed case a lone CR ends a line too: "#a=1\r\r\n" is an entry and an empty line,
    // which brings the section to six lines. An id that is not a decimal number, such as 0x40, or
    // one that is missing reads as -1.
    std::string sections;
  } cases[] = {
      {"CrLf", "[QVLang]\r\nEnglish\r\n1033\r\n#a=1\r\n", "English/1033:4"},
      {"LfAndNoEndAtTheEnd", "[QVLang]\nEnglish\n1033\n#a=1", "English/1033:4"},
      {"ByteOrderMark", "\xEF\xBB\xBF[QVLang]\r\nEnglish\r\n1033\r\n", "English/1033:3"},
      {"MixedEndsAndALoneCr", "[QVLang]\rEnglish\n1033\r\n#a=1\r\r\n; x\n", "English/1033:6"},
      // QVCore: blanks behind the header count, in front of it not; the two lines after a
      // header are its name and id whatever they hold; the id in decimal.
      {"HeadersAsQVCoreTakesThem",
       "[QVLang]\r\nA\r\n1\r\n [QVLang]\r\n[qvlang] \t\r\n[QVLang]\r\n 0x40 \r\n#b=2\r\n[QVLANG]\r\nC\r\n 1031\t",
       "A/1:4,[QVLang]/-1:4,C/1031:3"},
      {"HeaderAlone", "[QVLang]", "/-1:1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LanguageFile file;
    std::string problem;
    ASSERT_EQ(ParseLanguageFile(c.bytes, &file, &problem), 0) << problem;
    EXPECT_EQ(DescribeSections(file), c.sections);
    EXPECT_EQ(WriteLanguageFile(file), c.bytes);
  }

  // UTF-16 becomes UTF-8, which QVCore reads as well.
  std::string utf8 = "[QVLang]\r\nGerman\r\n1031\r\n#next=&Weiter \xE2\x80\xBA\r\n";
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes its byte and a zero byte, which is UTF-16 with the low byte
  // first, as the mark FF FE announces.
  for (char c : std::string("[QVLang]\r\nGerman\r\n1031\r\n#next=&Weiter ")) utf16 += std::string(1, c) + '\0';
  // The length is given because the zero bytes would end the literal early. 3A 20 is U+203A, which
  // must come out as E2 80 BA in UTF-8.
  utf16 += std::string("\x3A\x20\r\0\n\0", 6);
  LanguageFile file;
  std::string problem;
  ASSERT_EQ(ParseLanguageFile(utf16, &file, &problem), 0) << problem;
  EXPECT_EQ(WriteLanguageFile(file), utf8);

  EXPECT_NE(ParseLanguageFile("English\r\n[QVLang]\r\n", &file, &problem), 0);
  EXPECT_EQ(problem, "it holds no language: its first line is not [QVLang]");
  // BB is a quotation mark in some code pages, but no character on its own in UTF-8. The data is
  // refused with the line number instead of being converted by a guess.
  EXPECT_NE(ParseLanguageFile("[QVLang]\r\nGerman\r\n1031\r\n#next=&Weiter \xBB\r\n", &file, &problem), 0);
  EXPECT_EQ(problem, "line 4 is not UTF-8: qvpack rewrites a qvlng.dat in UTF-8 (or UTF-16) only; save it as UTF-8");
}

// Short on purpose: German has three keys and French one, so a test can tell a translation's own
// text from one filled in from English. German takes six lines, which the line numbers of a later
// test build on.
const char kGerman[] = "[QVLang]\r\nGerman\r\n1031\r\n#next=&Weiter >\r\n#wizdirtitle=Zielordner\r\n"
                       "#deftaskdesc=Setup starten\r\n";
const char kFrench[] = "[QVLang]\r\nFrench\r\n1036\r\n#next=&Suivant >\r\n";

// A data folder of the shipped English and two small translations with their documents.
class Languages : public ::testing::Test {
protected:
  // Also called again by WhatTheDataDoesNotHoldIsRefused, which removes the data folder first
  // because mkdir would fail on it.
  void SetUp() override {
    data = scratch / "data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    // Writes a placeholder for each runtime file, qvlng.dat among them. The real language data
    // must be written after this loop, or the placeholder would replace it.
    for (const char *name : kRuntimeDataFiles) WriteText(data + "/" + name, std::string("data of ") + name);
    english = ShippedEnglish();
    // English comes first, and a texts file without a language code applies to the first section.
    WriteText(data + "/qvlng.dat", english + kGerman + kFrench);
    WriteText(data + "/qvfinGerman.rtf", "{\\rtf1 Fertig}");
    WriteText(data + "/qvfinFrench.rtf", "{\\rtf1 Fini}");
  }

  // A texts file in the scratch folder; its path.
  std::string Texts(const std::string &name, const std::string &content) {
    // The file lies beside the data folder and not in it, so it outlives a data folder that a test
    // removes and makes again.
    WriteText(scratch / name, content);
    return scratch / name;
  }

  // Leaves its result in prepared, where the tests and PreparedFile look for it. It returns 0 on
  // success and 1 with a message on a refusal.
  int Prepare(const std::string &languages, const std::vector<std::string> &texts, std::string *message) {
    return PrepareRuntimeLanguages(data, languages, texts, &prepared, message);
  }

  // Parses the prepared language file again, so the tests look at what a reader of the package
  // would get.
  LanguageFile PreparedFile() {
    LanguageFile file;
    std::string problem;
    EXPECT_EQ(ParseLanguageFile(prepared.languageFile, &file, &problem), 0) << problem;
    return file;
  }

  ScratchFolder scratch;
  std::string data, english;
  RuntimeLanguages prepared;
};

// The buffers' sizes are the stub's own names (package/textlimits.h): a buffer the stub
// declares smaller is a shorter text qvpack takes.
TEST_F(Languages, EachTextIsCheckedWhereThePackageShowsIt) {
  // The sizes include the terminating null, so the longest text that fits is one unit shorter. The
  // limits are built from the constants, and so are most of the expected messages.
  const size_t prompt = kDestinationPromptUnits, heading = kUsageHeadingUnits;
  const std::string fits = std::to_string(prompt - 1) + " fit the buffer the stub evaluates it into";
  // Two texts of exactly the longest length. The second has twice as many bytes for the same
  // number of UTF-16 units, so a check that counted bytes would wrongly refuse it.
  const std::string a519 = std::string(prompt - 1, 'a'), u519 = [&] {
    std::string text;
    for (size_t i = 0; i + 1 < prompt; ++i) text += "\xC3\xBC"; // one UTF-16 unit, two bytes
    return text;
  }();
  // Each of these characters takes two UTF-16 units. Half as many of them as the buffer has units
  // fill it completely and leave no room for the null: one unit too many.
  std::string grin130; // a heading's units in surrogate pairs
  for (size_t i = 0; i < heading / 2; ++i) grin130 += "\xF0\x9F\x98\x80";
  // The usage text behind the heading ("Unknown or incomplete switch:", 29 units), six
  // line-break units and a refused switch of a path's length.
  const size_t usage = kUsageUnits - (kPathUnits - 1) - 29 - 6 - 1;
  // Sixteen keys of eight references to the next each: 8^15 expansions.
  std::string chain;
  // These have to be keys that the language data knows, since an unknown key is refused before
  // lengths matter.
  const char *keys[] = {"yestoall", "yes",      "notoall",  "no",        "ok",       "finish",
                        "about",    "homepage", "component", "description", "location", "modified",
                        "enterpassword", "overstrondisk", "overstrrepwith", "continue"};
  // Every key but the last refers eight times to the one after it; the case itself adds
  // "#continue=x" as the end. Expanded in full, #yestoall would come to 8^15, about 35 million
  // million characters, so the measuring has to stop at the library's limit of 1048576 units for
  // this test to end.
  for (int i = 0; i < 15; ++i) {
    chain += std::string("#") + keys[i] + "=";
    for (int k = 0; k < 8; ++k) chain += std::string("#") + keys[i + 1];
    chain += "\n";
  }
  struct {
    const char *name;
    // Chooses the section the texts apply to: "de" gives the option de=path, and an empty code
    // gives the path alone.
    const char *code; // "" for a texts file without one
    std::string content;
    std::string expected; // "" when the texts are taken, else the message behind the file's path
  } cases[] = {
      {"Taken", "",
       "#WizDirTitle=Where %APPTITLE% goes\n#Next=&Onward >\n#WizProgressDesc=\n#yes=\n#about=\xC3\x9C" "ber "
       "%APPTITLE%\n",
       ""},
      {"UnknownKey", "", "#Next=x\n#Nxt=Go\n", ":2: #Nxt: the language data has no such key (#next?)"},
      {"UnknownKeyFarFromAny", "", "#Frobnicate=1\n", ":1: #Frobnicate: the language data has no such key"},
      {"EmptyButton", "", "#next=\n", ":1: #next cannot be empty: it is a button of the wizard's pages"},
      {"BlankCheckBox", "", "#WizDirTitle=x\n#DefTaskDesc=   \n",
       ":2: #DefTaskDesc cannot be empty: it is the final page's check box"},
      {"EmptyMessage", "", "#pathtoolong=\n",
       ":1: #pathtoolong cannot be empty: it is the message about a path too long to extract"},
      {"FillsItsBuffer", "", "#FolderWarning=" + a519 + "\n#AskBrowseFolders=" + u519 + "\n", ""},
      {"OneUnitTooMany", "", "#FolderWarning=" + a519 + "a\n",
       ":1: #FolderWarning is too long: with it, the warning about an empty destination comes to " +
           std::to_string(prompt) + " UTF-16 units, and at most " + fits},
      {"UnitsNotBytes", "", "#cmdrefused=" + grin130 + "\n",
       ":1: #cmdrefused is too long: with it, the usage box's heading after a refused switch comes to " +
           std::to_string(heading) + " UTF-16 units, and at most " + std::to_string(heading - 1) +
           " fit the buffer the stub evaluates it into"},
      // " #Bytes), #Modified " with the shipped "modified:": 1 + 770 + 3 + 9 + 1 units.
      {"TwoKeysInOneBuffer", "", "#Bytes=" + std::string(770, 'b') + "\n",
       ":1: #Bytes is too long: with it, the overwrite question's file lines (\" #Bytes), #Modified \") comes to 784 "
       "UTF-16 units, and at most 781 fit the buffer the stub evaluates it into"},
      {"UsageFitsBehindARefusedSwitch", "", "#usage=" + std::string(usage, 'u') + "\n", ""},
      {"UsageTooLong", "", "#usage=" + std::string(usage + 1, 'u') + "\n",
       ":1: #usage is too long: with it, the usage box after a refused switch of up to 259 units comes to " +
           std::to_string(usage + 36) + " UTF-16 units, and at most " + std::to_string(usage + 35) +
           " fit the buffer the stub evaluates it into"},
      // A key in a text is replaced by its text, of this file or of the data.
      // "#desttoolong " is 21 units and a blank.
      {"TooLongThroughAKeyInIt", "", "#FolderWarning=#desttoolong " + std::string(prompt - 22, 'w') + "\n",
       ":1: #FolderWarning is too long: with it, the warning about an empty destination comes to " +
           std::to_string(prompt) + " UTF-16 units, and at most " + fits},
      {"TheKeyOfALaterLineMakesItTooLong", "", "#askcancelext=#yes#yes\n#yes=" + std::string(300, 'y') + "\n",
       ":1: #askcancelext is too long: with it, the question whether to abort the extraction comes to 600 UTF-16 "
       "units, and at most " + std::to_string(kQuestionUnits - 1) + " fit the buffer the stub evaluates it into"},
      {"ReferencesCountAsWritten", "", "#FolderWarning=%DESTPATH%" + std::string(prompt - 11, 'a') + "\n", ""},
      {"TextsThatMultiplyEndInTime", "", "#Next=#yestoall\n" + chain + "#continue=x\n",
       ":1: #Next is too long: with it, a button of the wizard's pages comes to more than 1048576 UTF-16 units; the "
       "runtime library builds texts of at most 1048576"},
      {"GermanTaken", "de", "#next=&Weiter geht's >\n#FolderWarning=Bitte einen Zielordner angeben!\n", ""},
      {"GermanChecked", "de", "; Deutsch\n#WizDirTitle=\n",
       ":2: #WizDirTitle cannot be empty: it is the destination page's title"},
      // The lines are read first: a line that is no entry is refused before what the
      // entries say is looked at.
      {"MalformedLineFirst", "", "#Next=\n#Back\n", ":2: \"=\" and the text are missing after #Back"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a file of its own name, so its path in a message shows which case it belongs
    // to.
    std::string path = Texts(std::string(c.name) + ".txt", c.content), message;
    std::string option = *c.code ? std::string(c.code) + "=" + path : path;
    int result = Prepare("", {option}, &message);
    if (c.expected.empty()) {
      EXPECT_EQ(result, 0) << message;
    } else {
      EXPECT_EQ(result, 1);
      // The message must begin with the file's path and name the line, so the author can go
      // straight to the entry.
      EXPECT_EQ(message, path + c.expected);
    }
  }
}

// qvpack measures with the runtime library's own evaluation: the cases of the table that
// QVCore.dll's tests evaluate under Wine too (escapes, nested keys, a key that takes itself
// in up to the depth limit, a text past the longest the library builds) each come to the
// length the library gives them.
TEST_F(Languages, TextsComeToTheLengthTheRuntimeLibraryGivesThem) {
  // The message of a refusal is what shows the measured length here. Each case's warning is
  // therefore expected to be too long for its buffer; one that fitted would return 0 and give no
  // number to compare.
  for (const EvaluatedTextCase &c : EvaluatedTextCases(QV_EVALUATED_TEXT_CASES)) {
    SCOPED_TRACE("evaluatedtexts.tsv:" + std::to_string(c.line));
    std::string entries;
    // Appended behind English with no header in between, the entries belong to the English
    // section, where the warning's references look them up.
    for (const std::u16string &entry : c.entries) entries += "#" + Utf16ToUtf8(entry) + "\r\n";
    WriteText(data + "/qvlng.dat", english + entries);
    std::string path = Texts("evaluated.txt", "#FolderWarning=" + Utf16ToUtf8(c.warning) + "\n"), message;
    // A text beyond the library's limit has no exact length, so the message names the limit
    // instead.
    std::string length = c.cut ? "more than " + std::to_string((size_t)kCoreTextUnits) : std::to_string(c.units);
    EXPECT_EQ(Prepare("", {path}, &message), 1);
    EXPECT_EQ(message, path + ":1: #FolderWarning is too long: with it, the warning about an empty destination "
                              "comes to " + length + " UTF-16 units, and at most " +
                           std::to_string(kDestinationPromptUnits - 1) + " fit the buffer the stub evaluates it into");
  }
}

TEST_F(Languages, TextsReplaceTheirKeysInTheirLanguageAlone) {
  // The key is written as #NEXT while the data has #next, which shows that the replacement ignores
  // letter case.
  std::string mine = Texts("mine.txt", "#WizDirTitle=Where it goes\r\n#NEXT=&Go >\r\n");
  std::string german = Texts("german.txt", "#DefTaskDesc=Jetzt einrichten\n");
  // The data, the German texts and the English texts get three different times. The latest belongs
  // to the German file, which is neither the data nor the last option, so taking the time of
  // either would fail.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (data + "/qvlng.dat").c_str(), times, 0), 0);
  times[0].tv_sec = times[1].tv_sec = 1700000500;
  ASSERT_EQ(utimensat(AT_FDCWD, german.c_str(), times, 0), 0);
  times[0].tv_sec = times[1].tv_sec = 1600000000;
  ASSERT_EQ(utimensat(AT_FDCWD, mine.c_str(), times, 0), 0);
  std::string message;
  ASSERT_EQ(Prepare("", {"de=" + german, mine}, &message), 0) << message;
  EXPECT_FALSE(prepared.documentsChosen);
  EXPECT_EQ(prepared.languageFileTime.tv_sec, 1700000500); // the latest of the inputs

  // English: its own entries of those keys gone, the texts behind the marker; every other
  // line as it was. German keeps its #next and gets its own check box text.
  std::string expectedEnglish;
  // getline splits at LF and leaves the CR on the line, so adding "\n" restores the line end
  // exactly.
  std::istringstream lines(english);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, 13, "#wizdirtitle=") != 0 && line.compare(0, 6, "#next=") != 0)
      expectedEnglish += line + "\n";
  // The new entries keep the author's spelling and order but end in CR LF, though german.txt was
  // written with LF alone.
  expectedEnglish += std::string(kSetTextsMarker) + "\r\n#WizDirTitle=Where it goes\r\n#NEXT=&Go >\r\n";
  std::string expectedGerman = "[QVLang]\r\nGerman\r\n1031\r\n#next=&Weiter >\r\n#wizdirtitle=Zielordner\r\n" +
                               std::string(kSetTextsMarker) + "\r\n#DefTaskDesc=Jetzt einrichten\r\n";
  // A single comparison of all bytes: French, which got no texts, must follow unchanged behind the
  // other two.
  EXPECT_EQ(prepared.languageFile, expectedEnglish + expectedGerman + kFrench);

  LanguageFile file = PreparedFile();
  ASSERT_EQ(file.sections.size(), 3u);
  std::string text;
  // The lookup ignores letter case too: "next" finds the entry written as #NEXT, and "Next" finds
  // German's #next.
  EXPECT_TRUE(FindSectionText(file.sections[0], "next", &text));
  EXPECT_EQ(text, "&Go >");
  EXPECT_TRUE(FindSectionText(file.sections[1], "Next", &text));
  EXPECT_EQ(text, "&Weiter >");
  // No marker and no set texts in French, so a reader can tell which languages the author changed.
  EXPECT_EQ(ListSetTexts(file.sections[2]).size(), 0u);
}

TEST_F(Languages, LanguagesTakeExactlyTheirSectionsAndDocuments) {
  std::string message;
  // French is named first although the data holds it last. The order of the option decides the
  // order of sections and documents, and the first section is the fallback.
  ASSERT_EQ(Prepare("fr,en", {}, &message), 0) << message;
  EXPECT_TRUE(prepared.documentsChosen);
  EXPECT_EQ(prepared.documents, (std::vector<std::string>{"qvfinFrench.rtf", "qvfinEnglish.rtf"}));

  // Filler is enough, since making the archive does not look into the library.
  WriteText(scratch / "QVCore.dll", std::string(3000, 'c'));
  std::string archive = scratch / "runtime.7z";
  // Passing prepared replaces the data folder's language file and choice of documents; the other
  // files still come from the folder.
  ASSERT_EQ(MakeRuntimeArchive(scratch / "QVCore.dll", data, scratch.path, archive, nullptr, &message, &prepared), 0)
      << message;
  std::string output;
  ASSERT_EQ(RunSevenZipCommand({"x", "-y", "-o" + scratch / "out", archive}, &output), 0) << output;
  std::set<std::string> names;
  DIR *folder = opendir((scratch / "out").c_str());
  ASSERT_NE(folder, nullptr);
  // Skips "." and "..", which readdir returns along with the files.
  for (struct dirent *entry; (entry = readdir(folder)) != nullptr;)
    if (entry->d_name[0] != '.') names.insert(entry->d_name);
  closedir(folder);
  // The German document is in the data folder but must not be in the archive, as German was not
  // asked for. Both the absence of extra files and the presence of the needed ones are covered by
  // comparing whole sets.
  EXPECT_EQ(names, (std::set<std::string>{"QVCore.dll", "qvdlg.dat", "qvfinEnglish.rtf", "qvfinFrench.rtf",
                                          "qvfprop.dat", "qvheader.bmp", "qvlng.dat", "qvwaterm.bmp"}));
  EXPECT_EQ(ReadText(scratch / "out/qvfinFrench.rtf"), "{\\rtf1 Fini}");
  EXPECT_EQ(ReadText(scratch / "out/qvdlg.dat"), "data of qvdlg.dat");

  // French first, the fallback now: its own texts, then the keys it lacked from English,
  // so that none shows as "#key". English as it was.
  std::string written = ReadText(scratch / "out/qvlng.dat");
  EXPECT_EQ(written, prepared.languageFile);
  LanguageFile file = PreparedFile();
  ASSERT_EQ(file.sections.size(), 2u);
  EXPECT_EQ(file.sections[0].name, "French");
  EXPECT_EQ(file.sections[1].name, "English");
  // English stands last, so the end of the file must equal the shipped section byte for byte.
  EXPECT_EQ(written.substr(written.size() - english.size()), english);
  std::set<std::string> englishKeys, frenchKeys;
  CollectSectionKeys(file.sections[1], &englishKeys);
  CollectSectionKeys(file.sections[0], &frenchKeys);
  // French had one key of its own; equal sets show that all the others were filled in and that no
  // key was added beyond those of English.
  EXPECT_EQ(frenchKeys, englishKeys);
  std::string text;
  EXPECT_TRUE(FindSectionText(file.sections[0], "next", &text));
  // Filling in must not replace a text that the translation has: "next" stays French, while
  // "back", which it lacks, comes from English.
  EXPECT_EQ(text, "&Suivant >");
  EXPECT_TRUE(FindSectionText(file.sections[0], "back", &text));
  EXPECT_EQ(text, "< &Back");
}

TEST_F(Languages, WhatTheDataDoesNotHoldIsRefused) {
  const std::string lng = data + "/qvlng.dat";
  struct {
    const char *name;
    // Runs on a freshly made data folder, after SetUp and before Prepare, so a change affects its
    // own case alone.
    std::function<void()> change;
    std::string languages;
    std::vector<std::string> texts; // "@" stands for a texts file of one valid entry
    // Line numbers are computed from the shipped English, which may grow. With n lines of English,
    // the first German header is line n + 1, and as German has six lines, a second one is line n +
    // 7.
    std::string expected;
  } cases[] = {
      {"LanguageNotInTheData", [] {}, "en,pl", {},
       "--languages pl: " + lng + " has no Polish section (id 1045); it holds English (1033), German (1031), French "
                                  "(1036)"},
      {"DocumentMissing", [&] { remove((data + "/qvfinFrench.rtf").c_str()); }, "fr", {},
       "--languages fr: " + data + "/qvfinFrench.rtf, the final page's document for French, is missing"},
      {"IdTwice", [&] { WriteText(lng, english + kGerman + kGerman); }, "de", {},
       "--languages de: " + lng + " holds two sections of id 1031 (lines " +
           std::to_string(std::count(english.begin(), english.end(), '\n') + 1) + " and " +
           std::to_string(std::count(english.begin(), english.end(), '\n') + 7) + "): keep one"},
      {"TextsOfALanguageNotCarried", [] {}, "en,de", {"fr=@"},
       "--texts fr=@: the package does not carry French (--languages en,de)"},
      {"TextsOfALanguageNotInTheData", [] {}, "", {"ja=@"},
       "--texts ja=@: " + lng + " has no Japanese section (id 1041); it holds English (1033), German (1031), French "
                                "(1036)"},
      {"PlainTextsWithoutTheFirstLanguage", [] {}, "de,fr", {"@"},
       "--texts @: a texts file without a language code sets the texts of English (1033), the data's first "
       "language, which --languages de,fr leaves out: name the language, as --texts de=@"},
      {"PlainTextsAndEnglishTexts", [] {}, "", {"@", "en=@"},
       "--texts en=@: the texts of English (1033) come from @ already: give one file per language"},
      {"TextsFileMissing", [] {}, "", {"de=" + data + "/none.txt"},
       data + "/none.txt: cannot read the texts: No such file or directory"},
      {"DataInACodePage", [&] { WriteText(lng, english + "[QVLang]\r\nGerman\r\n1031\r\n#next=&Zur\xFC" "ck\r\n"); },
       "en", {},
       lng + ": line " + std::to_string(std::count(english.begin(), english.end(), '\n') + 4) +
           " is not UTF-8: qvpack rewrites a qvlng.dat in UTF-8 (or UTF-16) only; save it as UTF-8"},
      {"DataWithoutALanguage", [&] { WriteText(lng, "#next=x\r\n"); }, "", {"@"},
       lng + ": it holds no language: its first line is not [QVLang]"},
  };
  // One valid file serves all cases, so the refusal comes from the languages and not from what the
  // file says.
  std::string entry = Texts("entry.txt", "#Next=&Go >\n");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp makes the folder anew, so it has to be gone first. This also brings back files that an
    // earlier case deleted or overwrote.
    RemoveTree(data);
    SetUp();
    c.change();
    std::vector<std::string> texts;
    for (const std::string &value : c.texts) texts.push_back(ReplaceAt(value, entry));
    std::string message;
    EXPECT_EQ(Prepare(c.languages, texts, &message), 1);
    // The path replaces "@" in the expected message just as it does in the option, because the
    // scratch folder's name is known only at run time.
    EXPECT_EQ(message, ReplaceAt(c.expected, entry));
  }
}

// The rewrite keeps what it is not asked to change: a data folder of one language asked
// for by --languages gives the runtime archive of a build without options, byte for byte.
TEST_F(Languages, AllOfTheDataGivesTheSameArchive) {
  // Reduced to one language, so that asking for "en" asks for everything the data holds.
  WriteText(data + "/qvlng.dat", english);
  WriteText(scratch / "QVCore.dll", std::string(3000, 'c'));
  std::string message;
  ASSERT_EQ(Prepare("en", {}, &message), 0) << message;
  // Separate folders keep the two builds from meeting each other's working files, while the
  // archives have the same name in both.
  ScratchFolder first, second;
  ASSERT_EQ(MakeRuntimeArchive(scratch / "QVCore.dll", data, first.path, first / "a.7z", nullptr, &message), 0)
      << message;
  // The only difference from the call above is the prepared data, so any byte that differs comes
  // from the rewrite of the language file or the choice of documents.
  ASSERT_EQ(MakeRuntimeArchive(scratch / "QVCore.dll", data, second.path, second / "a.7z", nullptr, &message,
                               &prepared),
            0)
      << message;
  EXPECT_EQ(ReadBytes(first / "a.7z"), ReadBytes(second / "a.7z"));
}

TEST_F(Languages, InspectListsTheLanguagesAndTheTextsSet) {
  std::string bin = scratch / "bin", payload = scratch / "payload";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  WriteBuildInputs(bin, payload);
  // Starts from default values, so just the options set below play a part.
  BuildOptions options = BuildOptions();
  options.payloadFolder = payload;
  options.stubPath = bin + "/qvstub.exe";
  options.libraryPath = bin + "/QVCore.dll";
  options.dataFolder = data;
  options.outputPath = scratch / "texts.exe";
  options.title = "Texts";
  // German before English, the reverse of the data's order; the listing must show German first and
  // call it the one for any other language.
  options.languages = "de,en";
  options.texts = {Texts("en.txt", "#WizDirTitle=Where it goes\n"),
                   "de=" + Texts("de.txt", "#DefTaskDesc=Jetzt einrichten\n#Next=&Weiter \xE2\x80\xBA\n")};
  BuildReport report;
  std::string message;
  ASSERT_EQ(BuildPackage(options, &report, &message), kExitOk) << message;

  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  EXPECT_EQ(InspectPackage(options.outputPath, out, &message), 0) << message;
  // The buffer and its size are sure to be up to date only once the stream is flushed or closed,
  // so this must come before the listing is read.
  fclose(out);
  std::string listing(buffer, size);
  // The memory of open_memstream belongs to the caller. The string above has its own copy by now.
  free(buffer);
  // Looked for as one piece, so the order of the lines and the column they start in count too,
  // while the rest of the listing is left open.
  EXPECT_NE(listing.find("languages        German (1031, de), English (1033, en); the first for any other\n"
                         "texts            German #DefTaskDesc=Jetzt einrichten\n"
                         "                 German #Next=&Weiter \xE2\x80\xBA\n"
                         "                 English #WizDirTitle=Where it goes\n"
                         "documents        qvfinEnglish.rtf, qvfinGerman.rtf\n"),
            std::string::npos)
      << listing;

  // A package with changed texts must also pass the full verification. On a failure the first
  // fault is shown, if there is one.
  PackageVerdict verdict;
  EXPECT_EQ(VerifyPackage(options.outputPath, true, &verdict), 0) << (verdict.faults.empty() ? "" : verdict.faults[0]);

  // A package built without the options carries the data as it is.
  options.languages.clear();
  options.texts.clear();
  // This folder comes from WriteBuildInputs. It gets the shipped English next, because inspect
  // needs real language data to list.
  options.dataFolder = bin + "/runtime";
  WriteText(bin + "/runtime/qvlng.dat", english);
  ASSERT_EQ(BuildPackage(options, &report, &message), kExitOk) << message;
  // A new stream with a buffer of its own; the earlier one was freed, and both variables are set
  // again.
  out = open_memstream(&buffer, &size);
  EXPECT_EQ(InspectPackage(options.outputPath, out, &message), 0) << message;
  fclose(out);
  listing.assign(buffer, size);
  free(buffer);
  EXPECT_NE(listing.find("languages        English (1033, en); the first for any other\n"
                         "texts            the language data's own\n"
                         "documents        qvfinEnglish.rtf\n"),
            std::string::npos)
      << listing;
}

// Every "#key" the stub's sources and the dialogs evaluate is in qvpack's table, and the
// table names no key that nothing uses or the shipped data lacks.
TEST(WizardTexts, TheTableKnowsEveryKeyThePackageShows) {
  // Collects the keys in use from two places, string literals in the sources and lines of the
  // dialog file, and then compares them with the table in both directions.
  std::set<std::string> used;
  for (const char *subsystem : {"stub", "base", "corebinding", "archive", "extract", "script"}) {
    std::string folder = std::string(QV_SOURCE_DIR) + "/" + subsystem;
    DIR *listing = opendir(folder.c_str());
    ASSERT_NE(listing, nullptr) << folder;
    for (struct dirent *entry; (entry = readdir(listing)) != nullptr;) {
      std::string name = entry->d_name;
      // Source and header files only; this drops "." and ".." as well.
      if (!EndsWith(name, ".cpp") && !EndsWith(name, ".h")) continue;
      // The wide string literals: what the stub evaluates (comments name keys too).
      std::string source = ReadText(folder + "/" + name);
      for (size_t at = source.find("L\""); at != std::string::npos; at = source.find("L\"", at)) {
        // A backslash skips the character behind it, so an escaped quote does not end the literal:
        // L"a\"b" runs to its last quote.
        size_t end = at + 2;
        while (end < source.size() && source[end] != '"') end += source[end] == '\\' ? 2 : 1;
        AddKeys(source.substr(at + 2, end - at - 2), &used);
        // The search goes on behind the closing quote, so text inside a literal can't be taken for
        // the start of another.
        at = end + 1;
      }
    }
    closedir(listing);
  }
  std::istringstream dialogs(ReadText(std::string(QV_SOURCE_DIR) + "/runtimedata/qvdlg.dat"));
  // Lines that begin with #QV. or #End would otherwise be read as the keys qv and end, so they are
  // left out.
  for (std::string line; std::getline(dialogs, line);)
    if (line.compare(0, 4, "#QV.") != 0 && line.compare(0, 4, "#End") != 0) AddKeys(line, &used);
  std::vector<std::string> shown = ShownKeys();
  // The names are compared as they are with the folded keys from AddKeys, so ShownKeys has to give
  // them folded too.
  std::set<std::string> table(shown.begin(), shown.end());
  for (const std::string &name : used)
    EXPECT_TRUE(table.count(name)) << "#" << name << " is shown by the package: add it to kTextUses (qvpack/texts/wizardtexts.cpp)";
  LanguageFile file;
  std::string problem;
  ASSERT_EQ(ParseLanguageFile(ShippedEnglish(), &file, &problem), 0) << problem;
  std::set<std::string> shipped;
  // Only the first section counts, since ShippedEnglish returns nothing beyond it.
  CollectSectionKeys(file.sections[0], &shipped);
  // The other direction: an entry whose last use has gone, or whose key was dropped from the
  // shipped data, fails here by name.
  for (const std::string &name : table) {
    EXPECT_TRUE(used.count(name)) << "#" << name << " is in kTextUses, but nothing shows it";
    EXPECT_TRUE(shipped.count(name)) << "#" << name << " is in kTextUses, but the shipped data lacks it";
  }
}

} // namespace
