// dialogdata.h: the dialog definitions of qvdlg.dat, parsed one dialog at a time.
#pragma once

#include "dialoglook.h"
#include "text.h"

enum DialogItemKind {
  kItemButton,    // #QV.But
  kItemCheckBox,  // #QV.Chk
  kItemEdit,      // #QV.Edit
  kItemLabel,     // #QV.Lab
  kItemContainer, // #QV.Cont
  kItemImage,     // #QV.Img
  kItemRichText,  // #QV.Rich
  kItemProgress   // #QV.Prog
};

// One item as the file gives it, in 96-DPI pixels relative to its container. text is the
// caption, the edit box's text or the file name, not yet evaluated; "" when the item has
// none. colour is 0xRRGGBB (0 where the item has no colour field).
struct DialogItem {
  DialogItemKind kind;
  int x, y, width, height;
  int id;
  unsigned colour;
  DialogFlag flag;
  wchar_t *text;
  int parent; // index of the container that holds the item, or -1
};

struct DialogDefinition {
  DialogKind kind;
  int width, height; // of the client area
  wchar_t *caption;  // not yet evaluated
  DialogItem *items; // in file order, each container before the items it holds
  int count;
};

// Why a dialog cannot be had.
enum DialogDataResult {
  kDialogDataOk = 0,
  kDialogDataMissing,   // no dialog of that name
  kDialogDataMalformed, // the dialog's lines do not follow the format
  kDialogDataNoMemory
};

// Where and why parsing stopped: the 1-based line and a sentence about it.
struct DialogDataError {
  int line;
  wchar_t reason[160];
};

// Limits that keep a damaged file from costing much.
enum { kMaxDialogItems = 512, kMaxContainerDepth = 16, kMaxDialogCoordinate = 10000 };

void DialogDefinitionInit(DialogDefinition *definition);
void DialogDefinitionFree(DialogDefinition *definition);

// Finds the dialog called name (letter case ignored) in the text of qvdlg.dat and parses
// it; only that dialog's lines are read, so a damaged dialog does not cost the others.
// A dialog starts at a "[name]" line at the file's start or after an "#EndDlg" line.
// Returns a DialogDataResult; on failure definition is empty and error says why.
int ParseDialogDefinition(const wchar_t *text, int length, const wchar_t *name,
                          DialogDefinition *definition, DialogDataError *error);
