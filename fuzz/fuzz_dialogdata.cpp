// fuzz_dialogdata.cpp: qvdlg.dat from arbitrary bytes, decoded as the runtime library
// decodes it and parsed for each of the four dialogs: a definition either comes out
// whole and within the format's limits, or empty with the line that stopped it.
#include <stdlib.h>

#include "../qvcore/datafile.h"
#include "../qvcore/dialogdata.h"

namespace {

const wchar_t *const kDialogs[] = {L"dlgoverwrite", L"dlgwizseldir", L"dlgprogress", L"dlgwizfinal"};

void CheckDefinition(int result, const DialogDefinition &d, const DialogDataError &error, int lines) {
  if (result != kDialogDataOk) {
    if (d.count != 0 || d.items != nullptr || d.caption != nullptr) abort();
    if (error.line < 0 || error.line > lines + 1) abort();
    return;
  }
  if (d.caption == nullptr || d.count < 0 || d.count > kMaxDialogItems) abort();
  if (d.width < 1 || d.height < 1 || d.width > kMaxDialogCoordinate || d.height > kMaxDialogCoordinate) abort();
  for (int i = 0; i < d.count; i++) {
    const DialogItem &item = d.items[i];
    if (item.text == nullptr || item.id < 0 || item.id > 65535 || item.colour > 0xFFFFFF) abort();
    if (item.width < 0 || item.height < 0 || item.width > kMaxDialogCoordinate || item.height > kMaxDialogCoordinate)
      abort();
    if (item.x < -kMaxDialogCoordinate || item.x > kMaxDialogCoordinate || item.y < -kMaxDialogCoordinate ||
        item.y > kMaxDialogCoordinate)
      abort();
    if (item.parent != -1 && (item.parent < 0 || item.parent >= i || d.items[item.parent].kind != kItemContainer))
      abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Text text;
  TextInit(&text);
  if (DecodeDataFile((const char *)data, (int)size, CP_ACP, &text)) {
    int lines = 0, position = 0, lineLength;
    const wchar_t *line;
    while (NextLine(TextString(&text), text.length, &position, &line, &lineLength)) lines++;
    for (const wchar_t *name : kDialogs) {
      DialogDefinition definition;
      DialogDataError error;
      int result = ParseDialogDefinition(TextString(&text), text.length, name, &definition, &error);
      CheckDefinition(result, definition, error, lines);
      DialogDefinitionFree(&definition);
    }
  }
  TextFree(&text);
  return 0;
}
