// fileprop.cpp: the per-file rules of qvfprop.dat and CheckFileProp, which the stub asks
// about every payload file before it writes it.
//
// qvfprop.dat holds one rule per line; the first rule whose pattern matches a file
// decides, and a file that no rule matches (every file, when the file is empty or
// missing) is written where it is:
//
//   skip <pattern>                    leave the file out
//   keep <pattern>                    write it where it is (an exception to later rules)
//   redirect <pattern> > <new path>   write it to <new path> instead; a new path that
//                                     ends with "\" is a folder, and the file keeps its
//                                     name in it
//
// Keywords are matched without regard to case and are followed by blanks. ">" cannot
// occur in a Windows path, so it separates pattern and new path. Both may hold variable
// references (%DESTPATH%, %MYDOCDIR%, ...), evaluated each time a file is checked; "#"
// is taken literally in them. In a pattern "*" stands for any run of characters,
// backslashes included, and "?" for one character; letters match without regard to case.
// A pattern that starts with a drive ("C:\") or with "\\" is matched against the file's
// full path; any other pattern against the end of the path, from a backslash on, so that
// "*.pdb" matches every .pdb file and "Varnelpkg\readme.txt" that one file. Blank lines,
// lines starting with ";" and lines that are no rule are passed over. The file is read
// like the language file (UTF-8, UTF-16 with its mark, or the system's ANSI code page).
#include <stdlib.h>

#include "datafile.h"
#include "library.h"
#include "qvcore.h"

static bool StartsWithKeyword(const wchar_t *line, int length, const wchar_t *keyword, int *rest) {
  int k = 0;
  for (; keyword[k] != 0; k++)
    if (k >= length || FoldAsciiCase(line[k]) != keyword[k]) return false;
  if (k >= length || (line[k] != L' ' && line[k] != L'\t')) return false;
  *rest = k;
  return true;
}

static void Trim(const wchar_t **start, int *length) {
  while (*length > 0 && (**start == L' ' || **start == L'\t')) {
    (*start)++;
    (*length)--;
  }
  while (*length > 0 && ((*start)[*length - 1] == L' ' || (*start)[*length - 1] == L'\t'))
    (*length)--;
}

static bool AddRule(FilePropRules *rules, FilePropAction action, const wchar_t *pattern,
                    int patternLength, const wchar_t *target, int targetLength) {
  FilePropRule *grown =
      (FilePropRule *)realloc(rules->rules, (size_t)(rules->count + 1) * sizeof(FilePropRule));
  if (grown == nullptr) return false;
  rules->rules = grown;
  FilePropRule &rule = grown[rules->count];
  rule.action = action;
  rule.pattern = CopyUnits(pattern, patternLength);
  rule.target = action == kRuleRedirect ? CopyUnits(target, targetLength) : nullptr;
  rules->count++;
  return rule.pattern != nullptr && (action != kRuleRedirect || rule.target != nullptr);
}

static bool ParseRule(const wchar_t *line, int length, FilePropRules *rules) {
  int rest;
  FilePropAction action;
  if (StartsWithKeyword(line, length, L"skip", &rest)) action = kRuleSkip;
  else if (StartsWithKeyword(line, length, L"keep", &rest)) action = kRuleKeep;
  else if (StartsWithKeyword(line, length, L"redirect", &rest)) action = kRuleRedirect;
  else return true;
  const wchar_t *pattern = line + rest;
  int patternLength = length - rest;
  const wchar_t *target = nullptr;
  int targetLength = 0;
  if (action == kRuleRedirect) {
    int split = 0;
    while (split < patternLength && pattern[split] != L'>') split++;
    if (split == patternLength) return true;
    target = pattern + split + 1;
    targetLength = patternLength - split - 1;
    patternLength = split;
    Trim(&target, &targetLength);
    if (targetLength == 0) return true;
  }
  Trim(&pattern, &patternLength);
  if (patternLength == 0) return true;
  return AddRule(rules, action, pattern, patternLength, target, targetLength);
}

void LoadFilePropFile(const wchar_t *path, FilePropRules *rules) {
  rules->rules = nullptr;
  rules->count = 0;
  char *bytes;
  int size;
  if (ReadFileBytes(path, &bytes, &size) != 0) return;
  Text text;
  TextInit(&text);
  if (DecodeDataFile(bytes, size, CP_ACP, &text)) {
    int position = 0;
    const wchar_t *line;
    int lineLength;
    while (NextLine(TextString(&text), text.length, &position, &line, &lineLength))
      if (!ParseRule(line, lineLength, rules)) break;
  }
  TextFree(&text);
  free(bytes);
}

void FreeFilePropRules(FilePropRules *rules) {
  for (int i = 0; i < rules->count; i++) {
    free(rules->rules[i].pattern);
    free(rules->rules[i].target);
  }
  free(rules->rules);
  rules->rules = nullptr;
  rules->count = 0;
}

// Wildcard match of upper-cased texts: on a mismatch the last "*" takes one more unit.
static bool MatchWildcards(const wchar_t *pattern, const wchar_t *text) {
  const wchar_t *star = nullptr, *resume = nullptr;
  while (*text != 0) {
    if (*pattern == L'*') {
      star = pattern++;
      resume = text;
    } else if (*pattern != 0 && (*pattern == L'?' || *pattern == *text)) {
      pattern++;
      text++;
    } else if (star != nullptr) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == L'*') pattern++;
  return *pattern == 0;
}

static void UpperCase(Text *text) {
  if (text->length > 0) CharUpperBuffW(text->data, (DWORD)text->length);
}

// Whether the rule's evaluated pattern matches the path; the caller holds the lock. A
// pattern cut short (too long, or out of steps) matches nothing.
static bool RuleMatches(Evaluation *evaluation, const FilePropRule &rule, const wchar_t *path) {
  Text evaluated, pattern, upperPath;
  TextInit(&evaluated);
  TextInit(&pattern);
  TextInit(&upperPath);
  EvaluateAt(evaluation, rule.pattern, StringLength(rule.pattern), kEvalVariablesOnly, 0, &evaluated);
  const wchar_t *p = TextString(&evaluated);
  bool anchored = (p[0] != 0 && p[1] == L':') || (p[0] == L'\\' && p[1] == L'\\');
  int skip = 0;
  if (!anchored) {
    TextAppend(&pattern, L"*\\", 2);
    if (p[0] == L'\\') skip = 1; // "\name" reads as "name" at a folder boundary
  }
  TextAppend(&pattern, p + skip, evaluated.length - skip);
  TextAppendString(&upperPath, path);
  UpperCase(&pattern);
  UpperCase(&upperPath);
  bool matches = !evaluated.cut && !pattern.cut && !upperPath.cut &&
                 MatchWildcards(TextString(&pattern), TextString(&upperPath));
  TextFree(&upperPath);
  TextFree(&pattern);
  TextFree(&evaluated);
  return matches;
}

// Puts the rule's evaluated new path into the caller's buffer. Returns false, leaving
// the buffer alone, when it does not fit.
static bool RedirectPath(Evaluation *evaluation, const FilePropRule &rule, wchar_t *path, int units) {
  Text target;
  TextInit(&target);
  EvaluateAt(evaluation, rule.target, StringLength(rule.target), kEvalVariablesOnly, 0, &target);
  if (target.length > 0 && target.data[target.length - 1] == L'\\') {
    int name = StringLength(path);
    while (name > 0 && path[name - 1] != L'\\' && path[name - 1] != L'/') name--;
    TextAppendString(&target, path + name);
  }
  bool fits = !target.cut && target.length > 0 && target.length < units;
  if (fits) {
    for (int i = 0; i < target.length; i++) path[i] = target.data[i];
    path[target.length] = 0;
  }
  TextFree(&target);
  return fits;
}

extern "C" int WINAPI CheckFileProp(int mode, wchar_t *path, int sizeInBytes) {
  if (mode != 0 || path == nullptr || sizeInBytes < 2) return QV_FILEPROP_GO_ON;
  int units = sizeInBytes / 2;
  int length = 0;
  while (length < units && path[length] != 0) length++;
  if (length == units) return QV_FILEPROP_GO_ON; // not a terminated text: touch nothing
  LibraryLock lock;
  // One evaluation for all the rules: their steps bound the whole check, however many
  // rules there are. A rule's own text costs none, so rules without references still
  // decide after a runaway one.
  Evaluation evaluation;
  EvaluationBegin(&evaluation, kEvalStepBudget);
  const FilePropRules &rules = g_library.fileRules;
  for (int i = 0; i < rules.count; i++) {
    const FilePropRule &rule = rules.rules[i];
    if (!RuleMatches(&evaluation, rule, path)) continue;
    if (rule.action == kRuleSkip) return QV_FILEPROP_SKIP;
    // A new path that does not fit is not worth losing the file over: it stays put.
    if (rule.action == kRuleRedirect && RedirectPath(&evaluation, rule, path, units))
      return QV_FILEPROP_REDIRECTED;
    return QV_FILEPROP_GO_ON;
  }
  return QV_FILEPROP_GO_ON;
}
