// dialogids.h: the control ids of the dialogs in qvdlg.dat and the answers that end
// them, where the stub's pages and the runtime library that runs them meet. A test reads
// qvdlg.dat with the library's own parser and checks every id here against it.
#pragma once

// Results of ShowDialogBox besides the callback's own non-zero answers.
enum {
  QV_DIALOG_CLOSED = 2,     // the window's close box was used
  QV_DIALOG_NOT_CREATED = 4 // the dialog could not be created
};

// The buttons of every wizard page (dlgwizseldir, dlgprogress, dlgwizfinal, dlgwizwait).
// Next and Cancel carry the dialog manager's IDOK and IDCANCEL: the library presses
// Cancel for a progress window's close box.
enum {
  kPageNextButton = 1, // "Close" on the final page
  kPageCancelButton = 2,
  kPageBackButton = 3
};

// What a page's callback answers to end it, and so what ShowDialogBox gives back. Cancel
// is the close box's result, so that both end the run alike.
enum {
  kPageNext = 1,
  kPageCancelled = QV_DIALOG_CLOSED,
  kPageBack = 3
};

// dlgwizseldir.
enum { kDestinationEditBox = 20, kDestinationBrowseButton = 21, kDestinationSpaceLine = 23 };

// dlgprogress.
enum { kProgressBar = 20, kProgressLabel = 21 };

// dlgwizfinal: its rich text (the document) and the two launch tasks' check boxes.
enum { kFinalTextBox = 5, kFinalTaskBox1 = 6, kFinalTaskBox2 = 7 };

// dlgoverwrite: its Stop button has id 0.
enum {
  kOverwriteStopButton = 0,
  kOverwriteReplaceButton = 10,
  kOverwriteSkipButton = 11,
  kOverwriteForAllBox = 12, // "do this for all conflicts"
  kOverwriteExistingLine = 6 // the existing file's size and time
};

// dlgoverwrite's answers: kept apart from the library's own results, so that a dialog
// that could not be created or was closed reads as stop.
enum {
  kOverwriteStop = QV_DIALOG_CLOSED,
  kOverwriteReplace = 5,
  kOverwriteSkip = 6,
  kOverwriteReplaceAll = 7,
  kOverwriteSkipAll = 8
};
