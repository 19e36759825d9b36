// wizardtexts.cpp: the table of the texts a package shows, and CheckAuthorTexts, which
// measures them with the runtime library's own evaluator (qvcore/hostevaluation.h).
#include "texts/wizardtexts.h"

#include <algorithm>
#include <set>

#include "hostevaluation.h" // the runtime library's language reader and evaluator
#include "texts/textcodec.h"
#include "textlimits.h"

// The buffers are the stub's own, by the names it declares them with (package/textlimits.h).
const TextUse kTextUses[] = {
    // script/refusalbox.cpp: the head and the reason of a refusal, each in a whole path's.
    {"#destrefused", 0, kWholePathUnits, true, "the destination refusal's first line"},
    {"#destinvalid", 0, kWholePathUnits, true, "the reason of a refused destination"},
    {"#destnodrive", 0, kWholePathUnits, true, "the reason of a refused destination"},
    {"#desttoolong", 0, kWholePathUnits, true, "the reason of a refused destination"},
    {"#destnotfolder", 0, kWholePathUnits, true, "the reason of a refused destination"},
    {"#errordestfolder", 0, kWholePathUnits, true, "the reason of a refused destination"},
    {"#destnoroom", 0, kWholePathUnits, true, "the reason of a refused destination"},
    // script/destinationcheck.cpp: the line before the link and where it points.
    {"#destlink", 0, kWholePathUnits, true, "the reason of a destination that holds a link"},
    {"#launcherror", 0, kWholePathUnits, true, "the launch refusal's first line"},
    // script/destinationpage.cpp
    {"#FolderWarning", 0, kDestinationPromptUnits, true, "the warning about an empty destination"},
    {"#AskBrowseFolders", 0, kDestinationPromptUnits, true, "the destination page's prompt and the folder browser's"},
    {"#spacerequired\r\n#spacefree", 0, kDestinationPromptUnits, true, "the destination page's space line"},
    // script/usagebox.cpp: the heading, then the refused switch as it was typed and the usage
    // text in the rest of the box; a switch of up to a path's length leaves it whole.
    {"#cmdrefused", 0, kUsageHeadingUnits, true, "the usage box's heading after a refused switch"},
    {"#cmdrefused\r\n\r\n\r\n#usage", kPathUnits - 1, kUsageUnits, true, "the usage box after a refused switch of up to 259 units"},
    // extract/extractpayload.cpp: the progress line, and an error's first part in a whole
    // path's buffer, with the path or name behind it.
    {"#Extracting", 0, kWholePathUnits, true, "the progress page's line of the file being written"},
    {"#invalidfilename ", 0, kWholePathUnits, true, "the message about a file name Windows refuses"},
    {"#pathtoolong ", 0, kWholePathUnits, true, "the message about a path too long to extract"},
    {"#errorcreatefile", 0, kWholePathUnits, true, "the message about a file that cannot be created"},
    {"#folderinplace ", 0, kWholePathUnits, true, "the message about a folder where a file goes"},
    {"#errorwritefile", 0, kWholePathUnits, true, "the message about a file that cannot be written"},
    {"#namecollision ", 0, kWholePathUnits, true, "the message about two names that differ in letter case only"},
    {"#namefolderfile ", 0, kWholePathUnits, true, "the message about a folder and a file of the same name"},
    // extract/errortext.cpp: the archive layer's messages (archive/archivemessages.cpp).
    {"#archivenomemory", 0, 0, true, "the message about too little memory to decompress"},
    {"#archivecrcerror", 0, 0, true, "the message about damaged data"},
    {"#archiveunsupported", 0, 0, true, "the message about an archive format not supported"},
    {"#archiveinputend", 0, 0, true, "the message about an archive that ends early"},
    {"#archivefailure", 0, 0, true, "the message about a failure while unpacking"},
    {"#archivestructure", 0, 0, true, "the message about a damaged archive structure"},
    {"#archivenotfound", 0, 0, true, "the message about an archive that is not one"},
    {"#archiveunknown", 0, 0, true, "the message about an unknown error"},
    // extract/overwrite.cpp and extract/progresswindow.cpp
    {" #Bytes), #Modified ", 0, kWholePathUnits, true, "the overwrite question's file lines (\" #Bytes), #Modified \")"},
    {"#Location %CURFILE%", 0, 0, true, "the overwrite question's location line"},
    {"#askcancelext", 0, kQuestionUnits, true, "the question whether to abort the extraction"},
    // script/packagescript.cpp
    {"#ErrorUnpacking %QVEXTERR%", 0, 0, true, "the message about a failed extraction"},
    {"#extractpartial", 0, kWholePathUnits, true, "the heading of the files that could not be extracted"},
    // script/launchstep.cpp
    {"#restartneeded", 0, 0, true, "the notice that the installer asks for a restart"},
    {"#DefTaskDesc", 0, 0, true, "the final page's check box"},
    {"#WizDirTitle", 0, 0, true, "the destination page's title"},
    {"#BrowseFolders", 0, 0, false, "the destination page's description"},
    // The dialogs of qvdlg.dat.
    {"#Next", 0, 0, true, "a button of the wizard's pages"},
    {"#Back", 0, 0, true, "a button of the wizard's pages"},
    {"#Cancel", 0, 0, true, "a button of the wizard's pages"},
    {"#Close", 0, 0, true, "the final page's button"},
    {"#Browse", 0, 0, true, "the destination page's button"},
    {"#WizProgressTitle", 0, 0, true, "the progress page's title"},
    {"#WizProgressDesc", 0, 0, false, "the progress page's description"},
    {"#WizWaitTitle", 0, 0, true, "the wait page's title"},
    {"#WizWaitDesc", 0, 0, false, "the wait page's description"},
    {"#WaitInstaller", 0, 0, true, "the wait page's text"},
    {"#Confirmreplace", 0, 0, true, "the overwrite question's caption"},
    {"#Confirmreplaceintro", 0, 0, true, "the overwrite question's text"},
    {"#Confirmreplaceask", 0, 0, true, "the overwrite question's text"},
    {"#Confirmreplaceaskn", 0, 0, true, "the overwrite question's text"},
    {"#Overwriteit", 0, 0, true, "a button of the overwrite question"},
    {"#Skipit", 0, 0, true, "a button of the overwrite question"},
    {"#Stop", 0, 0, true, "a button of the overwrite question"},
    {"#Dothisconflicts", 0, 0, true, "the overwrite question's check box"},
};
const size_t kTextUseCount = sizeof kTextUses / sizeof kTextUses[0];

// The keys a form names, folded.
static std::vector<std::string> FormKeys(const char *form) {
  std::vector<std::string> keys;
  std::string text = form;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '#') continue;
    size_t end = i + 1;
    while (end < text.size() && IsKeyUnit((TextUnit)(unsigned char)text[end])) end++;
    if (end > i + 1) keys.push_back(FoldKey(text.substr(i + 1, end - i - 1)));
    i = end - 1;
  }
  return keys;
}

std::vector<std::string> ShownKeys() {
  std::set<std::string> keys;
  for (size_t i = 0; i < kTextUseCount; ++i)
    for (const std::string &key : FormKeys(kTextUses[i].form)) keys.insert(key);
  return std::vector<std::string>(keys.begin(), keys.end());
}

// Adds a key the evaluation resolved (its letters are ASCII) to the set of folded keys
// that context is.
static void NoteResolvedKey(void *context, const TextUnit *key, int length) {
  ((std::set<std::string> *)context)->insert(FoldKey(std::string(key, key + length)));
}

struct Measured {
  size_t units; // the evaluated text's
  bool cut;     // longer than the runtime library builds, or beyond its steps: cut at run time
};

// How long text comes out of the runtime library's own evaluation in section language of
// the language data it holds, %NAME% references as written (what they stand for is known
// only when the package runs); the keys whose texts it takes in are added to *met.
static Measured MeasureEvaluation(const std::u16string &text, size_t language, std::set<std::string> *met) {
  Text out;
  TextInit(&out);
  HostEvaluate(text.data(), (int)text.size(), (int)language, NoteResolvedKey, met, &out);
  Measured measured = {(size_t)out.length, out.cut};
  TextFree(&out);
  return measured;
}

// The distance of two keys in letters changed, added or left out.
static size_t EditDistance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

static std::string UnknownKeyMessage(const std::string &key, const std::map<std::string, std::string> &knownKeys) {
  std::string folded = FoldKey(key), closest;
  size_t best = 3; // a slip of a letter or two
  for (const auto &known : knownKeys) {
    size_t distance = EditDistance(folded, known.first);
    if (distance < best) best = distance, closest = known.second;
  }
  return "#" + key + ": the language data has no such key" + (closest.empty() ? "" : " (#" + closest + "?)");
}

static bool IsBlank(const std::string &text) { return text.find_first_not_of(" \t") == std::string::npos; }

int CheckAuthorTexts(const std::string &fileName, const std::vector<AuthorText> &texts,
                     const std::map<std::string, std::string> &knownKeys, const LanguageFile &file, size_t target,
                     std::string *message) {
  std::map<std::string, size_t> lines; // folded key -> its line in the texts file
  for (const AuthorText &text : texts) lines[FoldKey(text.key)] = text.line;
  // The first problem by line: the author reads the file from the top.
  size_t faultLine = 0;
  std::string fault;
  auto note = [&](size_t line, const std::string &why) {
    if (faultLine == 0 || line < faultLine) faultLine = line, fault = why;
  };
  for (const AuthorText &text : texts)
    if (!knownKeys.count(FoldKey(text.key))) note(text.line, UnknownKeyMessage(text.key, knownKeys));

  // The package's language file as the runtime library reads it.
  std::string languageBytes = WriteLanguageFile(file);
  HostLoadLanguages(languageBytes.data(), (int)languageBytes.size());
  for (size_t i = 0; i < kTextUseCount; ++i) {
    const TextUse &use = kTextUses[i];
    if (use.needed)
      for (const std::string &key : FormKeys(use.form))
        for (const AuthorText &text : texts)
          if (FoldKey(text.key) == key && IsBlank(text.text))
            note(text.line, "#" + text.key + " cannot be empty: it is " + use.where);
    std::set<std::string> met;
    std::u16string form;
    Utf8ToUtf16(use.form, &form);
    Measured measured = MeasureEvaluation(form, target, &met);
    size_t room = use.bufferUnits ? use.bufferUnits - 1 : (size_t)kCoreTextUnits;
    if (!measured.cut && use.reserved + measured.units <= room) continue;
    // Only what the author's texts take part in is theirs to change.
    size_t line = 0;
    std::string key;
    for (const AuthorText &text : texts)
      if (met.count(FoldKey(text.key)) && (line == 0 || text.line < line)) line = text.line, key = text.key;
    if (line == 0) continue;
    std::string length = measured.cut ? "more than " + std::to_string((size_t)kCoreTextUnits)
                                      : std::to_string(measured.units);
    if (use.bufferUnits)
      note(line, "#" + key + " is too long: with it, " + use.where + " comes to " + length +
                     " UTF-16 units, and at most " + std::to_string(use.bufferUnits - use.reserved - 1) +
                     " fit the buffer the stub evaluates it into");
    else
      note(line, "#" + key + " is too long: with it, " + use.where + " comes to " + length +
                     " UTF-16 units; the runtime library builds texts of at most " +
                     std::to_string((size_t)kCoreTextUnits));
  }
  // Any other set text: the longest text QVCore builds.
  for (const AuthorText &text : texts) {
    std::set<std::string> met;
    std::u16string form = u"#" + std::u16string(text.key.begin(), text.key.end());
    if (MeasureEvaluation(form, target, &met).cut)
      note(text.line, "#" + text.key + " is too long: it comes to more than " +
                          std::to_string((size_t)kCoreTextUnits) +
                          " UTF-16 units; the runtime library builds texts of at most that");
  }
  HostFreeLanguages();
  if (faultLine == 0) return 0;
  *message = TextsLineMessage(fileName, faultLine, fault);
  return 1;
}
