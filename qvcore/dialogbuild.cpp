// dialogbuild.cpp: building a dialog of qvdlg.dat as real windows (the frame, its
// controls and containers) and releasing everything that took.
//
// The frame and every container are windows with WS_EX_CONTROLPARENT, and the controls
// are created in file order, so that the system's dialog navigation tabs through them in
// file order and finds access keys inside containers. Items inside a container are child
// windows of it, placed relative to it. Every measure of the file is scaled from 96 DPI
// to the screen's, edge by edge, so that items that touch at 96 DPI still touch.
#include "dialogwindow.h"

#include <commctrl.h>
#include <richedit.h>
#include <stdlib.h>

#include "datafile.h"
#include "library.h"

void DialogWindowInit(DialogWindow *dialog, DialogCallback callback, bool progress) {
  ZeroMemory(dialog, sizeof *dialog);
  DialogDefinitionInit(&dialog->definition);
  dialog->callback = callback;
  dialog->progress = progress;
  dialog->defaultButton = -1;
  dialog->dpi = kDesignDpi;
}

// The window classes are registered while any dialog of the process needs them and
// unregistered after the last one, so that unloading the library leaves no class behind
// that points into it.
static bool AcquireDialogClasses() {
  LibraryLock lock;
  if (g_library.dialogClassUsers == 0) {
    WNDCLASSEXW frame = {sizeof frame};
    frame.lpfnWndProc = DialogFrameProc;
    frame.hInstance = g_library.self;
    frame.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    frame.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    frame.lpszClassName = kDialogFrameClass;
    WNDCLASSEXW panel = frame;
    panel.lpfnWndProc = DialogPanelProc;
    panel.hbrBackground = nullptr; // painted in the container's colour
    panel.lpszClassName = kDialogPanelClass;
    WNDCLASSEXW image = panel;
    image.lpfnWndProc = DialogImageProc;
    image.lpszClassName = kDialogImageClass;
    if (!RegisterClassExW(&frame)) return false;
    if (!RegisterClassExW(&panel)) {
      UnregisterClassW(kDialogFrameClass, g_library.self);
      return false;
    }
    if (!RegisterClassExW(&image)) {
      UnregisterClassW(kDialogPanelClass, g_library.self);
      UnregisterClassW(kDialogFrameClass, g_library.self);
      return false;
    }
  }
  g_library.dialogClassUsers++;
  return true;
}

static void ReleaseDialogClasses() {
  LibraryLock lock;
  if (--g_library.dialogClassUsers > 0) return;
  UnregisterClassW(kDialogImageClass, g_library.self);
  UnregisterClassW(kDialogPanelClass, g_library.self);
  UnregisterClassW(kDialogFrameClass, g_library.self);
}

static int FontLineHeight(HFONT font) {
  HDC screen = GetDC(nullptr);
  TEXTMETRICW metrics = {};
  HGDIOBJ old = SelectObject(screen, font);
  GetTextMetricsW(screen, &metrics);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return metrics.tmHeight > 0 ? metrics.tmHeight : 13;
}

// The message font of the system, for the screen's DPI, and its bold and heading forms.
static bool CreateDialogFonts(DialogWindow *dialog) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  LOGFONTW font;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    font = metrics.lfMessageFont;
  else
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
  LOGFONTW bold = font;
  bold.lfWeight = FW_BOLD;
  LOGFONTW heading = font;
  heading.lfHeight = MulDiv(font.lfHeight, kHeadingScaleNum, kHeadingScaleDen);
  dialog->font = CreateFontIndirectW(&font);
  dialog->boldFont = CreateFontIndirectW(&bold);
  dialog->headingFont = CreateFontIndirectW(&heading);
  if (dialog->font == nullptr || dialog->boldFont == nullptr || dialog->headingFont == nullptr) return false;
  dialog->lineHeight = FontLineHeight(dialog->font);
  dialog->headingLineHeight = FontLineHeight(dialog->headingFont);
  return true;
}

// One brush per colour, shared by the items of that colour; the face colour is the
// system's own brush.
static HBRUSH BrushOfColour(DialogWindow *dialog, COLORREF colour) {
  if (colour == GetSysColor(COLOR_BTNFACE)) return GetSysColorBrush(COLOR_BTNFACE);
  for (int i = 0; i < dialog->brushCount; i++)
    if (dialog->brushes[i].colour == colour) return dialog->brushes[i].brush;
  if (dialog->brushCount == kMaxDialogBrushes) return GetSysColorBrush(COLOR_BTNFACE);
  HBRUSH brush = CreateSolidBrush(colour);
  if (brush == nullptr) return GetSysColorBrush(COLOR_BTNFACE);
  dialog->brushes[dialog->brushCount].colour = colour;
  dialog->brushes[dialog->brushCount].brush = brush;
  dialog->brushCount++;
  return brush;
}

// Whether an item shows a colour of its own on its background; all others show their
// parent's (see dialoglook.h).
static bool HasOwnColour(const DialogItem &item) {
  if (item.colour == 0) return false;
  if (item.kind == kItemLabel) return item.flag != kFlagFootnote;
  return item.kind == kItemContainer && item.flag != kFlagRule;
}

// The package's icon: the first icon group of the stub's image.
struct IconName {
  UINT_PTR id; // a numbered resource, or 0 for a named one
  wchar_t text[64];
};

static BOOL CALLBACK TakeFirstIconName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
  IconName *first = (IconName *)found;
  if (IS_INTRESOURCE(name)) first->id = (UINT_PTR)name;
  else lstrcpynW(first->text, name, 64);
  return FALSE;
}

static void LoadPackageIcons(DialogWindow *dialog) {
  HMODULE module = g_library.stub != nullptr ? (HMODULE)g_library.stub : GetModuleHandleW(nullptr);
  IconName first = {0, L""};
  EnumResourceNamesW(module, RT_GROUP_ICON, TakeFirstIconName, (LONG_PTR)&first);
  const wchar_t *name = first.id != 0 ? MAKEINTRESOURCEW(first.id) : first.text;
  if (first.id == 0 && first.text[0] == 0) return;
  dialog->bigIcon = (HICON)LoadImageW(module, name, IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                      GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR);
  dialog->smallIcon = (HICON)LoadImageW(module, name, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                        GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR);
}

// The rich edit control, from the system folder only: the process limits the library
// search, and a full path leaves nothing to a search at all. Newer control first.
static DWORD LoadRichEdit(DialogWindow *dialog) {
  if (dialog->richEdit != nullptr) return 0;
  static const struct {
    const wchar_t *file;
    const wchar_t *windowClass;
  } kChoices[] = {{L"\\msftedit.dll", MSFTEDIT_CLASS}, {L"\\riched20.dll", RICHEDIT_CLASSW}};
  wchar_t path[MAX_PATH + 16];
  UINT folder = GetSystemDirectoryW(path, MAX_PATH);
  if (folder == 0 || folder >= MAX_PATH) return ERROR_PATH_NOT_FOUND;
  DWORD error = ERROR_MOD_NOT_FOUND;
  for (const auto &choice : kChoices) {
    lstrcpyW(path + folder, choice.file);
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    dialog->richEdit = LoadLibraryW(path);
    if (dialog->richEdit != nullptr) {
      dialog->richClass = choice.windowClass;
      return 0;
    }
    error = GetLastError();
  }
  return error;
}

struct RtfSource {
  const char *bytes;
  int size;
  int position;
};

static DWORD CALLBACK ReadRtfChunk(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG *got) {
  RtfSource *source = (RtfSource *)cookie;
  LONG left = source->size - source->position;
  LONG count = wanted < left ? wanted : left;
  CopyMemory(buffer, source->bytes + source->position, (SIZE_T)count);
  source->position += count;
  *got = count;
  return 0;
}

// The document of a rich text; a file that cannot be read leaves the control empty, as
// the page is still worth showing without it.
static void StreamRichText(HWND control, const wchar_t *path) {
  char *bytes;
  int size;
  if (path[0] == 0 || ReadFileBytes(path, &bytes, &size) != 0) return;
  RtfSource source = {bytes, size, 0};
  EDITSTREAM stream = {(DWORD_PTR)&source, 0, ReadRtfChunk};
  SendMessageW(control, EM_STREAMIN, SF_RTF, (LPARAM)&stream);
  free(bytes);
}

static HWND CreateControl(DialogWindow *dialog, int index, HWND parent, const RECT &box,
                          const wchar_t *text) {
  const DialogItem &item = dialog->definition.items[index];
  DialogControl &control = dialog->controls[index];
  DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  DWORD exStyle = 0;
  const wchar_t *windowClass = L"STATIC";
  HFONT font = dialog->font;
  switch (item.kind) {
  case kItemButton:
    windowClass = L"BUTTON";
    style |= WS_TABSTOP | (item.flag == kFlagDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    break;
  case kItemCheckBox:
    windowClass = L"BUTTON";
    style |= WS_TABSTOP | BS_AUTOCHECKBOX;
    break;
  case kItemEdit:
    windowClass = L"EDIT";
    style |= WS_TABSTOP | ES_AUTOHSCROLL;
    exStyle = WS_EX_CLIENTEDGE;
    break;
  case kItemLabel: {
    if (item.flag == kFlagBold) font = dialog->boldFont;
    if (item.flag == kFlagHeading) font = dialog->headingFont;
    int line = item.flag == kFlagHeading ? dialog->headingLineHeight : dialog->lineHeight;
    // A box for one line cuts a long text with "..."; a taller one wraps it and shows
    // only whole lines.
    style |= SS_LEFT | SS_NOPREFIX | (box.bottom - box.top < 2 * line ? SS_ENDELLIPSIS : SS_EDITCONTROL);
    break;
  }
  case kItemContainer:
    windowClass = kDialogPanelClass;
    style |= WS_CLIPCHILDREN;
    exStyle = WS_EX_CONTROLPARENT;
    font = nullptr;
    break;
  case kItemImage:
    windowClass = kDialogImageClass;
    font = nullptr;
    if (text[0] != 0)
      control.bitmap = (HBITMAP)LoadImageW(nullptr, text, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION);
    text = L"";
    break;
  case kItemRichText: {
    DWORD error = LoadRichEdit(dialog);
    if (error != 0) {
      SetLastError(error);
      return nullptr;
    }
    windowClass = dialog->richClass;
    style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL;
    if (item.flag != kFlagFlat) exStyle = WS_EX_CLIENTEDGE;
    font = nullptr; // the document brings its own
    break;
  }
  case kItemProgress:
    windowClass = PROGRESS_CLASSW;
    style |= PBS_SMOOTH;
    font = nullptr;
    break;
  }
  const bool rich = item.kind == kItemRichText;
  HWND window = CreateWindowExW(exStyle, windowClass, rich ? L"" : text, style, box.left, box.top,
                                box.right - box.left, box.bottom - box.top, parent,
                                (HMENU)(INT_PTR)item.id, g_library.self, dialog);
  if (window == nullptr) return nullptr;
  control.window = window;
  if (font != nullptr) SendMessageW(window, WM_SETFONT, (WPARAM)font, FALSE);
  if (item.kind == kItemProgress) {
    SendMessageW(window, PBM_SETRANGE32, 0, 100);
    SendMessageW(window, PBM_SETPOS, 0, 0);
  }
  if (rich) {
    SendMessageW(window, EM_SETBKGNDCOLOR, 0, (LPARAM)control.background);
    SendMessageW(window, EM_SETEVENTMASK, 0, 0);
    StreamRichText(window, text);
    control.richProc = (WNDPROC)SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)DialogRichTextProc);
  }
  return window;
}

// See kButtonOverlapMaximum.
static void MakeButtonPairsMeet(DialogDefinition *definition) {
  for (int i = 0; i < definition->count; i++) {
    DialogItem &left = definition->items[i];
    if (left.kind != kItemButton) continue;
    for (int j = 0; j < definition->count; j++) {
      const DialogItem &right = definition->items[j];
      int overlap = left.x + left.width - right.x;
      if (j != i && right.kind == kItemButton && right.parent == left.parent && right.y == left.y &&
          right.height == left.height && right.x > left.x && overlap > 0 && overlap <= kButtonOverlapMaximum)
        left.width -= overlap;
    }
  }
}

// The item's box in the dialog's pixels, relative to its parent.
static RECT ItemBox(const DialogWindow *dialog, const DialogItem &item) {
  int width = item.width;
  if (item.kind == kItemLabel || item.kind == kItemCheckBox) {
    int parentWidth = item.parent >= 0 ? dialog->definition.items[item.parent].width : dialog->definition.width;
    if (item.x + width > parentWidth) {
      width = parentWidth - kTextRightMargin - item.x;
      if (width < 0) width = 0;
    }
  }
  RECT box;
  box.left = ScaleToDpi(dialog, item.x);
  box.top = ScaleToDpi(dialog, item.y);
  box.right = ScaleToDpi(dialog, item.x + width);
  box.bottom = ScaleToDpi(dialog, item.y + item.height);
  return box;
}

DWORD BuildDialogWindow(DialogWindow *dialog) {
  const DialogDefinition &definition = dialog->definition;
  MakeButtonPairsMeet(&dialog->definition);
  INITCOMMONCONTROLSEX common = {sizeof common, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&common);
  if (!AcquireDialogClasses()) return GetLastError();
  dialog->holdsClasses = true;
  dialog->controls = (DialogControl *)calloc(definition.count > 0 ? (size_t)definition.count : 1, sizeof(DialogControl));
  if (dialog->controls == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  // Sizes follow the system DPI, which is the DPI of every window of a process that
  // declares itself DPI-aware (the stub's manifest does); a process that does not is
  // told 96 and the system scales its windows.
  HDC screen = GetDC(nullptr);
  dialog->dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : kDesignDpi;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  if (dialog->dpi <= 0) dialog->dpi = kDesignDpi;
  if (!CreateDialogFonts(dialog)) return ERROR_NOT_ENOUGH_MEMORY;
  LoadPackageIcons(dialog);

  const bool page = definition.kind == kDialogPage;
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  DWORD exStyle = WS_EX_CONTROLPARENT | (page ? WS_EX_APPWINDOW : WS_EX_DLGMODALFRAME);
  RECT outer = {0, 0, ScaleToDpi(dialog, definition.width), ScaleToDpi(dialog, definition.height)};
  AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  HWND owner = nullptr;
  POINT topLeft;
  PlaceDialogFrame(dialog, outer.right - outer.left, outer.bottom - outer.top, &owner, &topLeft);
  if (owner == nullptr) exStyle |= WS_EX_APPWINDOW;
  Text caption;
  TextInit(&caption);
  EvaluateLocked(definition.caption, &caption);
  dialog->frame = CreateWindowExW(exStyle, kDialogFrameClass, TextString(&caption), style, topLeft.x,
                                  topLeft.y, outer.right - outer.left, outer.bottom - outer.top, owner,
                                  nullptr, g_library.self, dialog);
  TextFree(&caption);
  if (dialog->frame == nullptr) return GetLastError();
  if (dialog->bigIcon != nullptr) SendMessageW(dialog->frame, WM_SETICON, ICON_BIG, (LPARAM)dialog->bigIcon);
  if (dialog->smallIcon != nullptr) SendMessageW(dialog->frame, WM_SETICON, ICON_SMALL, (LPARAM)dialog->smallIcon);

  DWORD result = 0;
  Text text;
  TextInit(&text);
  for (int i = 0; i < definition.count && result == 0; i++) {
    const DialogItem &item = definition.items[i];
    DialogControl &control = dialog->controls[i];
    COLORREF parentColour = item.parent >= 0 ? dialog->controls[item.parent].background : GetSysColor(COLOR_BTNFACE);
    control.background = HasOwnColour(item) ? ColourFromFile(item.colour) : parentColour;
    control.brush = BrushOfColour(dialog, control.background);
    if (item.kind == kItemButton && item.flag == kFlagDefault && dialog->defaultButton < 0) dialog->defaultButton = i;
    TextClear(&text);
    EvaluateLocked(item.text, &text);
    HWND parent = item.parent >= 0 ? dialog->controls[item.parent].window : dialog->frame;
    if (CreateControl(dialog, i, parent, ItemBox(dialog, item), TextString(&text)) == nullptr) {
      result = GetLastError();
      if (result == 0) result = ERROR_CANNOT_MAKE;
    }
  }
  TextFree(&text);
  return result;
}

void ReleaseDialogWindow(DialogWindow *dialog) {
  if (dialog->frame != nullptr && IsWindow(dialog->frame)) {
    RememberPagePlace(dialog);
    DestroyWindow(dialog->frame);
  }
  dialog->frame = nullptr;
  if (dialog->controls != nullptr) {
    for (int i = 0; i < dialog->definition.count; i++)
      if (dialog->controls[i].bitmap != nullptr) DeleteObject(dialog->controls[i].bitmap);
    free(dialog->controls);
    dialog->controls = nullptr;
  }
  if (dialog->richEdit != nullptr) FreeLibrary(dialog->richEdit);
  dialog->richEdit = nullptr;
  for (int i = 0; i < dialog->brushCount; i++) DeleteObject(dialog->brushes[i].brush);
  dialog->brushCount = 0;
  if (dialog->smallIcon != nullptr) DestroyIcon(dialog->smallIcon);
  if (dialog->bigIcon != nullptr) DestroyIcon(dialog->bigIcon);
  dialog->smallIcon = dialog->bigIcon = nullptr;
  if (dialog->headingFont != nullptr) DeleteObject(dialog->headingFont);
  if (dialog->boldFont != nullptr) DeleteObject(dialog->boldFont);
  if (dialog->font != nullptr) DeleteObject(dialog->font);
  dialog->headingFont = dialog->boldFont = dialog->font = nullptr;
  if (dialog->holdsClasses) ReleaseDialogClasses();
  dialog->holdsClasses = false;
  DialogDefinitionFree(&dialog->definition);
}
