// wizardtexts.h: the language keys a package shows, where it shows them, and the buffers
// the stub evaluates them into; and the check of an author's texts against them.
//
// The table follows the stub's sources (script/, extract/) and the dialogs of
// runtimedata/qvdlg.dat; tests/qvpack checks that every key they name is in it.
#pragma once

#include <stddef.h>

#include <map>
#include <string>
#include <vector>

#include "texts/languagedata.h"
#include "texts/textsfile.h"
#include "textlimits.h" // the stub's buffers and QVCore's limits

struct TextUse {
  const char *form;     // the text the stub or a dialog evaluates, with its "#key" keys
  unsigned reserved;    // units the stub puts into the same buffer besides (a refused switch)
  unsigned bufferUnits; // the buffer it is evaluated into, terminator included; 0: none of a
                        // fixed size (a dialog's text, a message built on the heap)
  bool needed;          // its keys cannot be empty: a caption, a title, a message
  const char *where;    // what it is, for the messages
};

extern const TextUse kTextUses[];
extern const size_t kTextUseCount;

// The keys (folded) of kTextUses' forms: the keys a package shows.
std::vector<std::string> ShownKeys();

// Checks the texts a texts file sets in section target of file (the language file as the
// package will carry it, the texts already set): each key must be one of knownKeys
// (folded -> as the language data spells it), a key a needed use shows must not be empty
// or blank, and every use a set text takes part in (also through a key its text names)
// must fit its buffer and QVCore's longest text, counted in UTF-16 units of the text as
// the runtime library's own evaluator builds it (qvcore/hostevaluation.h), with %NAME%
// references as written (what they stand for is known only when the package runs).
// Returns 0, or 1 with *message "FILE:LINE: why" for the first line at fault.
int CheckAuthorTexts(const std::string &fileName, const std::vector<AuthorText> &texts,
                     const std::map<std::string, std::string> &knownKeys, const LanguageFile &file, size_t target,
                     std::string *message);
