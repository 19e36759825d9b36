// textlimits.h: the fixed buffers the stub evaluates texts into, in UTF-16 units with the
// terminator, and the runtime library's own limits on the texts it builds. The stub and
// QVCore declare theirs with these names, and qvpack checks an author's texts (--texts,
// qvpack/wizardtexts.cpp) against the same names: a buffer made smaller here is a text
// qvpack refuses, never one the stub cuts.
#pragma once

enum {
  kPathUnits = 260,              // one path read from the system or a string resource
  kWholePathUnits = 3 * 260 + 2, // 782: a composed path, and a message's evaluated first
                                 // part, which a path or a name follows
  kDestinationEditUnits = kWholePathUnits, // the destination page's edit box, read whole: more
                                 // than the longest destination taken, so a longer
                                 // folder is refused, never cut
  kDestinationPromptUnits = 520, // the warning about an empty destination, the folder
                                 // browser's prompt
  kQuestionUnits = 520,          // the question whether to abort the extraction
  kUsageHeadingUnits = kPathUnits, // the usage box's heading after a refused switch
  kUsageUnits = 4096,              // the whole usage box: heading, refused switch, usage
  kPackageStringUnits = kPathUnits, // a string of the stub's resources (title, maker,
                                 // destination folder, launch target) is loaded into
  kLaunchArgumentsUnits = 501,     // the package's launch arguments are loaded into; the
                                 // launch step's buffers hold them and /args= as long again
  // The longest of each, terminator aside: what qvpack writes and /args= may add.
  kStubStringUnits = kPackageStringUnits - 1,
  kRunArgumentsUnits = kLaunchArgumentsUnits - 1
};

// QVCore's (qvcore/): the longest text it builds (units, terminator excluded), how deep
// values and language texts nest in one evaluation, the steps one evaluation may spend
// (qvcore/evaluate.cpp says why these), and the largest data file it reads, in bytes.
enum {
  kCoreTextUnits = 1 << 20,
  kCoreNestingDepth = 16,
  kCoreEvaluationSteps = 1 << 22,
  kCoreDataFileBytes = 16 * 1024 * 1024
};
