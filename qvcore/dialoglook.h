// dialoglook.h: what the letters and colours of qvdlg.dat mean, and the few measures of the
// wizard's look that the file does not give. Every decision about how a dialog looks that
// is not written in qvdlg.dat is made here, in one place.
//
// Dialog flag (the line after "[name]"):
//   N   a wizard page: a window of its own with the package's icon and a taskbar button.
//       The first page is centred on the screen's work area; each later page opens where
//       the previous one stood, so that the pages of the wizard replace each other in
//       place even after the user moved one.
//   C   a question asked while a page is on screen (dlgoverwrite during the extraction):
//       owned by the library's page that is on screen, so that it stays in front of it,
//       and centred on it, without a taskbar button. The page is not disabled: the
//       progress page's Cancel keeps working behind the question. Without a page on
//       screen (a silent run) it is centred on the work area and gets a taskbar button.
//
// Item flags (the last field of an item; a letter that means nothing for an item's kind
// leaves the item normal):
//   N   normal: the item as its kind shows it. A rich text with N has a thin frame.
//   D   (button) the default button: drawn as such and the first to get the focus.
//   C   (container) a plain panel in its colour; (label) plain text.
//   CB  (label) bold: the title in a page's header band.
//   CH  (label) a heading: the message font a third larger, in kHeadingColour.
//   CR  (container) a rule across the page, drawn as an etched line: its upper half in
//       the container's colour (COLOR_3DSHADOW for colour 0), its lower half in the
//       highlight colour (COLOR_3DHILIGHT); around the line it shows its parent's colour.
//   ND  (label) a footnote under the page (label 12, %QVWIZLABEL%, the maker's line):
//       grey text (COLOR_GRAYTEXT) straight on its parent, whose colour it takes.
//   RF  (rich text) flat: no frame, the document lies on its container's colour.
//
// Colours are decimal 0xRRGGBB values as written (16777215 white, 4342338 dark grey).
// Colour 0 is not black: it means "no colour of its own", and the item shows the colour
// of what it lies on, its container's or the dialog's face colour (COLOR_BTNFACE). A
// footnote (ND) always takes its parent's colour.
//
// Text is the system's message font (SPI_GETNONCLIENTMETRICS) in COLOR_WINDOWTEXT. Labels
// show their text as it is, "&" included (they carry file names); buttons and check boxes
// take their access key from "&". A label whose box holds a single line shows a text too
// long for it cut with "..."; a taller label wraps its text.
#pragma once

#include <windows.h>

// The letters, parsed.
enum DialogFlag {
  kFlagNormal,   // N
  kFlagDefault,  // D
  kFlagPlain,    // C
  kFlagBold,     // CB
  kFlagHeading,  // CH
  kFlagRule,     // CR
  kFlagFootnote, // ND
  kFlagFlat      // RF
};

// The dialog flag letters, parsed.
enum DialogKind {
  kDialogPage,    // N
  kDialogQuestion // C
};

// Colour of CH headings: the dark blue of the system's own main instructions.
const COLORREF kHeadingColour = RGB(0, 51, 153);
// CH headings are the message font scaled by this fraction.
enum { kHeadingScaleNum = 4, kHeadingScaleDen = 3 };

// Sizes in qvdlg.dat are pixels at this many dots per inch; they grow with the screen's.
enum { kDesignDpi = 96 };

// A label or check box whose box runs past the right edge of its parent is shortened to
// end this far (in 96-DPI pixels) inside it, so that no text is cut at a window's edge.
enum { kTextRightMargin = 15 };

// Push buttons side by side on a row (same parent, top and height) that overlap their
// right-hand neighbour by at most this many 96-DPI pixels are shortened to meet it, so
// that the wizard's Back and Next touch as a pair instead of covering each other's edge.
enum { kButtonOverlapMaximum = 2 };

// Images keep their own size (scaled with the DPI) and sit centred in their box; an image
// at least this many percent of its box in both directions fills the box instead, so that
// a side image meant for its box does not leave a thin seam beside it.
enum { kImageFillPercent = 90 };

// Converts a colour of qvdlg.dat (0xRRGGBB) to a COLORREF (0x00BBGGRR).
inline COLORREF ColourFromFile(unsigned value) {
  return RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}
