// scriptnames.h: the variable names, text keys, switches and report words that more than
// one file of the script uses, each written once (a name typed twice can drift, and its
// copies take room in the image twice).
#pragma once

extern const wchar_t kExitCodeVariable[];        // EXITCODE: the run's exit code
extern const wchar_t kSelectedPathVariable[];    // DLGSELPATH: the destination page's folder
extern const wchar_t kLaunchTaskVariable[];      // QVRUNTASK1S: the final page's launch box
extern const wchar_t kAskBrowseFoldersText[];    // the folder browser's prompt
extern const wchar_t kDirSwitch[];               // /dir=
extern const wchar_t kArgsSwitch[];              // /args=
extern const wchar_t kLaunchNothingReport[];     // the report line of a run that launches nothing
