// dialogdata.cpp: the parser of qvdlg.dat, which turns one dialog's lines into a
// definition.
//
// A dialog: "[name]", its flag letter, "#QV.Dlg", width, height and caption, then items,
// then "#EndDlg". An item is a keyword line and its fields, one per line, in a fixed order
// per keyword; "#QV.Cont" opens a container that holds the items up to its "#EndCont".
// Numbers are decimal and may be negative. Text fields are taken as they stand (an empty
// line is an empty caption); number, flag and keyword lines may carry blanks around them.
// Keywords, flags and the dialog's name match without regard to letter case. The parser
// is strict: a line out of place stops it with the line's number, because a field read
// into the wrong place would show a dialog that looks plausible and is wrong.
#include "dialogdata.h"

#include <stdlib.h>

#include "datafile.h"

// Turns the lines of one dialog into a DialogDefinition whose strings and item array live on the
// heap. ParseDialogDefinition sets up a Parser, FindDialog moves it past the dialog's header, and
// ParseBody reads on from there, handing each item keyword to ParseItem, which follows that
// keyword's row in kItemFormats. They all advance the same position and line number, so the order
// of the reads is the file format itself. Malformed input gets its sentence where it is found,
// while a lack of memory is only returned as a code and worded at the end. After a success the
// caller owns the definition and releases it with DialogDefinitionFree.
void DialogDefinitionInit(DialogDefinition *definition) {
  definition->kind = kDialogPage;
  definition->width = 0;
  definition->height = 0;
  definition->caption = nullptr;
  definition->items = nullptr;
  definition->count = 0;
}

// Frees the text of counted items only, so an item may be counted only once its text is set. The
// closing reset leaves null pointers and a count of 0, which makes a second call harmless.
void DialogDefinitionFree(DialogDefinition *definition) {
  for (int i = 0; i < definition->count; i++) free(definition->items[i].text);
  free(definition->items);
  free(definition->caption);
  DialogDefinitionInit(definition);
}

namespace {

// The fields an item keyword is followed by, in order.
enum FieldKind { kFieldEnd, kFieldX, kFieldY, kFieldWidth, kFieldHeight, kFieldText, kFieldId,
                 kFieldColour, kFieldFlags };

struct ItemFormat {
  const wchar_t *keyword;
  DialogItemKind kind;
  // ParseItem walks this list until kFieldEnd, so each row must end with it. #QV.Lab fills all
  // nine places with eight fields and the end mark; a longer row needs a larger array.
  FieldKind fields[9];
};

// The order of id and text differs between rows: buttons, check boxes, edits and labels have the
// text first, images and rich texts the id first. Containers have no text, and progress bars have
// neither text nor flags.
const ItemFormat kItemFormats[] = {
    {L"#QV.But", kItemButton,
     {kFieldX, kFieldY, kFieldWidth, kFieldHeight, kFieldText, kFieldId, kFieldFlags, kFieldEnd}},
    {L"#QV.Chk", kItemCheckBox,
     {kFieldX, kFieldY, kFieldWidth, kFieldHeight, kFieldText, kFieldId, kFieldFlags, kFieldEnd}},
    {L"#QV.Edit", kItemEdit,
     {kFieldX, kFieldY, kFieldWidth, kFieldHeight, kFieldText, kFieldId, kFieldFlags, kFieldEnd}},
    {L"#QV.Lab", kItemLabel,
     {kFieldX, kFieldY, kFieldWidth, kFieldHeight, kFieldText, kFieldId, kFieldColour, kFieldFlags,
      kFieldEnd}},
    {L"#QV.Cont", kItemContainer,
     {kFieldX, kFieldY, kFieldWidth, kFieldHeight, kFieldId, kFieldColour, kFieldFlags, kFieldEnd}},
    {L"#QV.Img", kItemImage,
     {kFieldX, kFieldY, kFieldWidth, kFieldHeight, kFieldId, kFieldText, kFieldFlags, kFieldEnd}},
    {L"#QV.Rich", kItemRichText,
     {kFieldX, kFieldY, kFieldWidth, kFieldHeight, kFieldId, kFieldText, kFieldFlags, kFieldEnd}},
    {L"#QV.Prog", kItemProgress, {kFieldX, kFieldY, kFieldWidth, kFieldHeight, kFieldId, kFieldEnd}},
};

struct FlagName {
  const wchar_t *letters;
  DialogFlag flag;
};

// Letters are compared as whole words, so "C" does not catch "CB" and the order of the rows does
// not matter.
const FlagName kFlagNames[] = {
    {L"N", kFlagNormal}, {L"D", kFlagDefault},  {L"C", kFlagPlain},    {L"CB", kFlagBold},
    {L"CH", kFlagHeading}, {L"CR", kFlagRule},  {L"ND", kFlagFootnote}, {L"RF", kFlagFlat},
};

// These phrases are put into error sentences, both before "is not a number" and after "the file
// ends where", so they must read well in either place.
const wchar_t *FieldName(FieldKind field) {
  switch (field) {
  case kFieldX: return L"the x";
  case kFieldY: return L"the y";
  case kFieldWidth: return L"the width";
  case kFieldHeight: return L"the height";
  case kFieldText: return L"the text";
  case kFieldId: return L"the id";
  case kFieldColour: return L"the colour";
  case kFieldFlags: return L"the flags";
  default: return L"a field";
  }
}

// Builds the error's sentence piece by piece, cut to its buffer.
struct Reason {
  DialogDataError *error;
  // Units written so far, without the closing zero.
  int length;
};

void ReasonStart(Reason *reason, DialogDataError *error, int line) {
  reason->error = error;
  reason->length = 0;
  error->line = line;
  error->reason[0] = 0;
}

// Whatever does not fit is dropped, and the zero is written after every piece, so the reason is a
// complete string at any moment. The 160-unit buffer leaves room for 159 units.
void ReasonAppend(Reason *reason, const wchar_t *units, int count) {
  const int room = (int)(sizeof reason->error->reason / sizeof(wchar_t)) - 1;
  for (int i = 0; i < count && reason->length < room; i++) reason->error->reason[reason->length++] = units[i];
  reason->error->reason[reason->length] = 0;
}

void ReasonText(Reason *reason, const wchar_t *text) { ReasonAppend(reason, text, StringLength(text)); }

// A line of the file quoted in the sentence, shortened when long.
void ReasonQuote(Reason *reason, const wchar_t *line, int length) {
  // A line of 41 units is shown as its first 40 and "...", so a quotation takes at most 45 units
  // of the sentence.
  enum { kQuoted = 40 };
  ReasonText(reason, L"\"");
  ReasonAppend(reason, line, length < kQuoted ? length : kQuoted);
  if (length > kQuoted) ReasonText(reason, L"...");
  ReasonText(reason, L"\"");
}

struct Parser {
  const wchar_t *text;
  int length;
  int position;
  int lineNumber; // of the line read last
  DialogDataError *error;
};

// The number grows only when a line was really read, so at the end of the text it still names the
// last line there was.
bool ReadLine(Parser *parser, const wchar_t **line, int *lineLength) {
  if (!NextLine(parser->text, parser->length, &parser->position, line, lineLength)) return false;
  parser->lineNumber++;
  return true;
}

// Narrows the caller's pointer and length and leaves the text itself alone. A line of blanks only
// ends with length 0, which callers must expect.
void Trim(const wchar_t **line, int *length) {
  while (*length > 0 && (**line == L' ' || **line == L'\t')) {
    (*line)++;
    (*length)--;
  }
  while (*length > 0 && ((*line)[*length - 1] == L' ' || (*line)[*length - 1] == L'\t')) (*length)--;
}

// The lengths are compared first, which keeps word[i] inside the word and stops a mere prefix from
// matching.
bool SameLetters(const wchar_t *line, int length, const wchar_t *word) {
  int wordLength = StringLength(word);
  if (length != wordLength) return false;
  for (int i = 0; i < length; i++)
    if (FoldAsciiCase(line[i]) != FoldAsciiCase(word[i])) return false;
  return true;
}

// The error carries the number of the line read last, so this must be called before another line
// is read.
int Fail(Parser *parser, const wchar_t *sentence) {
  Reason reason;
  ReasonStart(&reason, parser->error, parser->lineNumber);
  ReasonText(&reason, sentence);
  return kDialogDataMalformed;
}

// The next line, which must exist: what stands there is part of an item or the dialog.
int NeedLine(Parser *parser, const wchar_t *what, const wchar_t **line, int *length) {
  if (ReadLine(parser, line, length)) return kDialogDataOk;
  Reason reason;
  // The absent line has no number of its own, so the error names the last line that exists.
  ReasonStart(&reason, parser->error, parser->lineNumber);
  ReasonText(&reason, L"the file ends where ");
  ReasonText(&reason, what);
  ReasonText(&reason, L" should follow");
  return kDialogDataMalformed;
}

// A decimal number in [minimum, maximum] on the next line.
int NeedNumber(Parser *parser, const wchar_t *what, long minimum, long maximum, long *value) {
  const wchar_t *line;
  int length;
  int result = NeedLine(parser, what, &line, &length);
  if (result != kDialogDataOk) return result;
  Trim(&line, &length);
  int i = 0;
  bool negative = false;
  if (i < length && line[i] == L'-') {
    negative = true;
    i++;
  }
  long number = 0;
  // Starts false when nothing follows the optional sign, so an empty line and a lone "-" are both
  // reported as not a number.
  bool digits = i < length;
  bool huge = false;
  // For "2147483648" the first nine digits give 214748364, and the tenth sets huge instead of
  // overflowing a 32-bit long. The largest value reached is 1000000009. The loop still checks the
  // remaining units, so a long number with a letter in it is called not a number rather than out
  // of range.
  for (; i < length && digits; i++) {
    if (line[i] < L'0' || line[i] > L'9') digits = false;
    else if (number > 100000000L) huge = true; // far out of every range; stop growing
    else number = number * 10 + (line[i] - L'0');
  }
  if (negative) number = -number;
  // A width of "-5" has good digits but lies below the minimum of 0, so it is reported as out of
  // range. On failure *value is left untouched.
  if (!digits || huge || number < minimum || number > maximum) {
    Reason reason;
    ReasonStart(&reason, parser->error, parser->lineNumber);
    ReasonText(&reason, what);
    ReasonText(&reason, digits ? L" is out of range: " : L" is not a number: ");
    ReasonQuote(&reason, line, length);
    return kDialogDataMalformed;
  }
  *value = number;
  return kDialogDataOk;
}

// The line is copied without trimming, so blanks in a caption survive. The copy belongs to the
// caller, who releases it with free.
int NeedText(Parser *parser, const wchar_t *what, wchar_t **text) {
  const wchar_t *line;
  int length;
  int result = NeedLine(parser, what, &line, &length);
  if (result != kDialogDataOk) return result;
  *text = CopyUnits(line, length);
  return *text != nullptr ? kDialogDataOk : kDialogDataNoMemory;
}

// The line itself must exist even when it is empty. Whether the flag suits the item's kind is not
// checked here.
int NeedFlag(Parser *parser, DialogFlag *flag) {
  const wchar_t *line;
  int length;
  int result = NeedLine(parser, L"the flags", &line, &length);
  if (result != kDialogDataOk) return result;
  Trim(&line, &length);
  if (length == 0) { // no letter at all: nothing special
    *flag = kFlagNormal;
    return kDialogDataOk;
  }
  for (const FlagName &name : kFlagNames) {
    if (SameLetters(line, length, name.letters)) {
      *flag = name.flag;
      return kDialogDataOk;
    }
  }
  Reason reason;
  ReasonStart(&reason, parser->error, parser->lineNumber);
  ReasonText(&reason, L"unknown flags ");
  ReasonQuote(&reason, line, length);
  return kDialogDataMalformed;
}

// The item arrives as raw memory from realloc, so every member is set before a read can fail. The
// null text matters most, because ParseBody frees it when this returns an error.
int ParseItem(Parser *parser, const ItemFormat &format, int parent, DialogItem *item) {
  item->kind = format.kind;
  item->x = item->y = item->width = item->height = 0;
  item->id = 0;
  item->colour = 0;
  item->flag = kFlagNormal;
  item->text = nullptr;
  item->parent = parent;
  int result = kDialogDataOk;
  for (int f = 0; format.fields[f] != kFieldEnd && result == kDialogDataOk; f++) {
    FieldKind field = format.fields[f];
    // The number cases store value even when NeedNumber failed, so it must start with a defined
    // value.
    long value = 0;
    switch (field) {
    case kFieldX:
    case kFieldY:
      result = NeedNumber(parser, FieldName(field), -kMaxDialogCoordinate, kMaxDialogCoordinate, &value);
      (field == kFieldX ? item->x : item->y) = (int)value;
      break;
    case kFieldWidth:
    case kFieldHeight:
      result = NeedNumber(parser, FieldName(field), 0, kMaxDialogCoordinate, &value);
      (field == kFieldWidth ? item->width : item->height) = (int)value;
      break;
    case kFieldId:
      // Control ids travel in the low word of WM_COMMAND.
      result = NeedNumber(parser, L"the id", 0, 65535, &value);
      item->id = (int)value;
      break;
    case kFieldColour:
      // The upper limit is 16777215 in the file's decimal notation; 16777216 is refused.
      result = NeedNumber(parser, L"the colour", 0, 0xFFFFFF, &value);
      item->colour = (unsigned)value;
      break;
    case kFieldText:
      result = NeedText(parser, L"the text", &item->text);
      break;
    case kFieldFlags:
      result = NeedFlag(parser, &item->flag);
      break;
    case kFieldEnd:
      break;
    }
  }
  // Containers and progress bars have no text field. They get an allocated empty string, so a
  // finished item never has a null text and all items are freed alike.
  if (result == kDialogDataOk && item->text == nullptr) {
    item->text = CopyUnits(L"", 0);
    if (item->text == nullptr) result = kDialogDataNoMemory;
  }
  return result;
}

const ItemFormat *FindItemFormat(const wchar_t *line, int length) {
  for (const ItemFormat &format : kItemFormats)
    if (SameLetters(line, length, format.keyword)) return &format;
  return nullptr;
}

// Moves the parser to the line after "[name]".
bool FindDialog(Parser *parser, const wchar_t *name) {
  int nameLength = StringLength(name);
  bool atBoundary = true; // the file's start, or just after an "#EndDlg"
  const wchar_t *line;
  int length;
  while (ReadLine(parser, &line, &length)) {
    Trim(&line, &length);
    // Blank lines leave atBoundary as it is, so they may stand between "#EndDlg" and the next
    // header.
    if (length == 0) continue;
    // For the name "Main" the line must have 6 units; checking that first guarantees that both
    // brackets and the name lie inside the line. Blanks inside the brackets count, so "[ Main ]"
    // does not match.
    if (atBoundary && length == nameLength + 2 && line[0] == L'[' && line[length - 1] == L']' &&
        SameLetters(line + 1, nameLength, name))
      return true;
    // Any other line clears the mark, so a caption inside another dialog that happens to read
    // "[Main]" is not taken for a header.
    atBoundary = SameLetters(line, length, L"#EndDlg");
  }
  return false;
}

// Starts at the line after the header. On an error the definition may be half filled, and the
// caller releases it.
int ParseBody(Parser *parser, DialogDefinition *definition) {
  const wchar_t *line;
  int length;
  int result = NeedLine(parser, L"the dialog's flag", &line, &length);
  if (result != kDialogDataOk) return result;
  Trim(&line, &length);
  if (SameLetters(line, length, L"N")) definition->kind = kDialogPage;
  else if (SameLetters(line, length, L"C")) definition->kind = kDialogQuestion;
  else return Fail(parser, L"the dialog's flag is neither N nor C");

  result = NeedLine(parser, L"#QV.Dlg", &line, &length);
  if (result != kDialogDataOk) return result;
  Trim(&line, &length);
  if (!SameLetters(line, length, L"#QV.Dlg")) return Fail(parser, L"#QV.Dlg should stand here");
  long width, height;
  // The chain stops at the first failure and result keeps its code. The dialog's sides must be at
  // least 1, whereas an item's may be 0.
  if ((result = NeedNumber(parser, L"the dialog's width", 1, kMaxDialogCoordinate, &width)) != kDialogDataOk ||
      (result = NeedNumber(parser, L"the dialog's height", 1, kMaxDialogCoordinate, &height)) != kDialogDataOk ||
      (result = NeedText(parser, L"the dialog's caption", &definition->caption)) != kDialogDataOk)
    return result;
  definition->width = (int)width;
  definition->height = (int)height;

  // Holds indices rather than pointers, because growing the item array can move it.
  int open[kMaxContainerDepth]; // the containers not yet closed, innermost last
  int depth = 0;
  for (;;) {
    if ((result = NeedLine(parser, L"#EndDlg", &line, &length)) != kDialogDataOk) return result;
    Trim(&line, &length);
    if (SameLetters(line, length, L"#EndDlg")) {
      if (depth > 0) return Fail(parser, L"a container is not closed with #EndCont");
      return kDialogDataOk;
    }
    if (SameLetters(line, length, L"#EndCont")) {
      if (depth == 0) return Fail(parser, L"#EndCont closes no container");
      // Items that follow belong to the next container outwards again, or to the dialog itself at
      // depth 0.
      depth--;
      continue;
    }
    const ItemFormat *format = FindItemFormat(line, length);
    if (format == nullptr) {
      Reason reason;
      ReasonStart(&reason, parser->error, parser->lineNumber);
      ReasonText(&reason, length == 0 ? L"an empty line where a keyword should stand" : L"unknown keyword ");
      if (length > 0) ReasonQuote(&reason, line, length);
      return kDialogDataMalformed;
    }
    if (definition->count == kMaxDialogItems) return Fail(parser, L"the dialog has too many items");
    // The result goes into a separate pointer: if realloc fails, the old array is still held by
    // the definition and gets freed with it.
    DialogItem *items =
        (DialogItem *)realloc(definition->items, (size_t)(definition->count + 1) * sizeof(DialogItem));
    if (items == nullptr) return kDialogDataNoMemory;
    definition->items = items;
    DialogItem *item = &items[definition->count];
    result = ParseItem(parser, *format, depth > 0 ? open[depth - 1] : -1, item);
    if (result != kDialogDataOk) {
      // The failed item is not counted yet, so DialogDefinitionFree would pass over its text.
      free(item->text);
      return result;
    }
    definition->count++;
    if (format->kind == kItemContainer) {
      // Tested before the write to open, so a container inside sixteen open ones is refused even
      // if it would hold nothing.
      if (depth == kMaxContainerDepth) return Fail(parser, L"containers are nested too deeply");
      // The container is already counted, hence the minus one. If it is the dialog's first item, 0
      // is pushed and the items inside get parent 0; after its "#EndCont" new items get -1.
      open[depth++] = definition->count - 1;
    }
  }
}

} // namespace

int ParseDialogDefinition(const wchar_t *text, int length, const wchar_t *name,
                          DialogDefinition *definition, DialogDataError *error) {
  // Overwrites whatever the definition held without freeing it, so a filled one must be released
  // before it is passed in.
  DialogDefinitionInit(definition);
  error->line = 0;
  error->reason[0] = 0;
  Parser parser = {text, length, 0, 0, error};
  if (StringLength(name) == 0 || !FindDialog(&parser, name)) return kDialogDataMissing;
  int result = ParseBody(&parser, definition);
  // The allocating steps return this code without a sentence, so it is written here, with the
  // number of the last line read.
  if (result == kDialogDataNoMemory) {
    Reason reason;
    ReasonStart(&reason, error, parser.lineNumber);
    ReasonText(&reason, L"not enough memory");
  }
  if (result != kDialogDataOk) DialogDefinitionFree(definition);
  return result;
}
