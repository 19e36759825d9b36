// hostevaluation.h: the library's reader of qvlng.dat and its evaluator, offered to the
// packer on the host, so that qvpack measures an author's texts with the code the stub's
// calls run (qvpack/texts/wizardtexts.cpp). Built for the host alone, over the Win32 shim
// (qvpack/CMakeLists.txt); this interface has no Win32 types. It works on the library's
// process-wide state: one caller at a time, and no variable is ever set, so a %NAME%
// reference stays as written.
#pragma once

#include "text.h"

// Reads the bytes of a qvlng.dat as the library's language data, as it reads the file,
// in place of the data it held. Returns the number of languages read.
int HostLoadLanguages(const char *bytes, int size);
// Releases the language data.
void HostFreeLanguages();
// Tells routine of each key the language data holds, section by section, as the first
// entry of the key in the section spells it.
void HostLanguageKeys(LanguageKeyRoutine routine, void *context);

// Appends to out the evaluation of length units of text as the library's entry points
// evaluate it (keys resolved, escapes dropped, one evaluation's steps), its keys looked up
// in section language and then in the first; keyResolved (unless null) is told of each
// key whose text it enters. out->cut: the result is longer than the library builds, or
// the steps ran out.
void HostEvaluate(const TextUnit *text, int length, int language, LanguageKeyRoutine keyResolved,
                  void *context, Text *out);
