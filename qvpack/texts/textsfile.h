// textsfile.h: the file of texts a package author gives with --texts: one "#key=text"
// line per text, in UTF-8.
//
//   ; the package's own words (a line that starts with ";" is a comment)
//   #WizDirTitle=Where Varnel goes
//   #DefTaskDesc=Start the Varnel installer now
//
// Lines end in LF or CR LF; a UTF-8 byte order mark may open the file. A line that is
// empty or holds only blanks and tabs is passed over, as is one whose first character
// other than blanks and tabs is ";". Every other line is an entry: "#" at the line's
// start, the key (the letters A to Z and a to z, letter case aside, as in qvlng.dat),
// "=", and the text up to the end of the line, blanks included. A text cannot hold a
// line break or another control character; "\n" stands for one in #usage only (the usage
// box turns it into a line break), and shows as it is in every other text.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

struct AuthorText {
  std::string key;  // as written, without "#"
  std::string text; // UTF-8
  size_t line;      // from 1
};

// Parses the bytes of the texts file named fileName (for the messages). Returns 0, or 1
// with *message "FILE:LINE: why" for the first line that is no entry, comment or blank
// line, is not UTF-8, holds a control character, or gives a key a second time.
int ParseTextsFile(const std::string &fileName, const std::string &bytes, std::vector<AuthorText> *texts,
                   std::string *message);

// "FILE:LINE: what", the form of every message about a line of a texts file.
std::string TextsLineMessage(const std::string &fileName, size_t line, const std::string &what);
