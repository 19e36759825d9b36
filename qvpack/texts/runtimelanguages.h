// runtimelanguages.h: what the runtime archive carries of the language data when
// --languages or --texts is given: a qvlng.dat made from the data folder's, with only the
// languages asked for and the author's texts set, and the final-page documents of those
// languages.
#pragma once

#include <time.h>

#include <string>
#include <vector>

struct RuntimeLanguages {
  std::string languageFile;           // the package's qvlng.dat
  struct timespec languageFileTime;   // its time: the latest of the data's qvlng.dat and the texts files
  bool documentsChosen;               // --languages: documents replaces the data's qvfin*.rtf
  std::vector<std::string> documents; // qvfin<Name>.rtf of the carried languages, in their order
};

// Whether a data file is a final-page document (qvfin<Name>.rtf), one per language.
bool IsFinalPageDocument(const std::string &name);

// Makes the package's language data from dataFolder's qvlng.dat. languages is the value
// of --languages ("" for every language of the data, in its order), texts the values of
// the --texts options (already accepted by ParseBuildOptions). Every language asked for
// must have its section (found by its Windows language id) and its document in the data
// folder; the sections follow in the order given, and the first is the one QVCore falls
// back to, for users whose language the package does not carry and for the keys another
// language lacks: it gets the keys it lacks from the data's first language, so every key
// still resolves. A texts file without a code sets the texts of the data's first
// language (English in the shipped data), which must be carried. Returns 0, or 1 with
// *message naming the file or option and what to change.
int PrepareRuntimeLanguages(const std::string &dataFolder, const std::string &languages,
                            const std::vector<std::string> &texts, RuntimeLanguages *out, std::string *message);

// What inspect prints of a package's qvlng.dat: the languages, and the texts set by
// qvpack --texts in each. Lines of "label  text", labels padded to width.
std::vector<std::string> DescribeLanguageFile(const std::string &bytes, int width);
