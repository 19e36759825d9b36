// payloadscan.cpp: the payload folder's walk and its checks.
#include "sevenzip/payloadscan.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "entryname.h"
#include "host/hostfiles.h"
#include "texts/packagenames.h"
#include "texts/textcodec.h"

namespace fs = std::filesystem;

struct ScanState {
  std::string root;
  PayloadListing *listing;
  std::vector<std::string> faults;   // one line per refused entry, in the walk's order
  std::vector<fs::path> openFolders; // the folders from the root down
};

// Notes an entry the package cannot hold; the walk goes on past it (not into a refused
// folder), so that one run names every entry to change.
static void Refuse(ScanState *state, const std::string &path, const std::string &why) {
  state->faults.push_back((fs::path(state->root) / path).string() + ": " + why);
}

static void ScanFolder(ScanState *state, const std::string &relative) {
  fs::path folder = relative.empty() ? fs::path(state->root) : fs::path(state->root) / relative;
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    names.push_back(entry->path().filename().string());
  if (error) {
    Refuse(state, relative, "cannot read the folder: " + error.message());
    return;
  }
  std::sort(names.begin(), names.end());

  std::vector<std::u16string> folded;
  for (const std::string &name : names) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    std::u16string wide;
    if (!Utf8ToUtf16(name, &wide)) {
      Refuse(state, path, "the name is not valid UTF-8: rename it");
      continue;
    }
    // Not the stub's rule but the packer's: inside the archive a backslash would part the
    // name into folders.
    if (wide.find(u'\\') != std::u16string::npos) {
      Refuse(state, path, "the name holds a backslash, which Windows reads as a folder separator (and "
                          "\"..\\\" would climb out of the destination): rename it");
      continue;
    }
    std::u16string windowsPath;
    if (!Utf8ToUtf16(path, &windowsPath)) {
      Refuse(state, path, "the name is not valid UTF-8");
      continue;
    }
    std::replace(windowsPath.begin(), windowsPath.end(), u'/', u'\\');
    int rule = CheckEntryName(windowsPath.c_str());
    if (rule != kEntryNameOk) {
      Refuse(state, path, PayloadPathAdvice(rule, windowsPath));
      continue;
    }
    std::u16string key = FoldNameCase(wide);
    auto same = std::find(folded.begin(), folded.end(), key);
    if (same != folded.end()) {
      std::string other = relative.empty() ? names[same - folded.begin()]
                                           : relative + "/" + names[same - folded.begin()];
      Refuse(state, path, "\"" + other + "\" in the same folder differs from it only in letter case, and "
                          "Windows would take both for one: rename one of them");
      continue;
    }
    folded.push_back(key);

    // fs::status follows symbolic links, as 7zz does.
    fs::path full = fs::path(state->root) / path;
    fs::file_status status = fs::status(full, error);
    if (error) {
      Refuse(state, path, error == std::errc::no_such_file_or_directory ? "a symbolic link to nothing"
                                                                         : error.message());
      continue;
    }
    if (fs::is_directory(status)) {
      // The same device and inode as a folder above it (fs::equivalent compares those).
      bool loop = false;
      for (const fs::path &open : state->openFolders)
        if (fs::equivalent(open, full, error)) loop = true;
      if (loop) {
        Refuse(state, path, "a symbolic link to a folder that holds it (a loop)");
        continue;
      }
      state->listing->entries.push_back(PayloadEntry{path, windowsPath, true, 0});
      state->openFolders.push_back(full);
      ScanFolder(state, path);
      state->openFolders.pop_back();
      continue;
    }
    if (!fs::is_regular_file(status)) {
      Refuse(state, path, "neither a file nor a folder (a device, pipe or socket)");
      continue;
    }
    if (access(full.c_str(), R_OK) != 0) {
      Refuse(state, path, "cannot be read: " + std::string(strerror(errno)));
      continue;
    }
    uint64_t size = fs::file_size(full, error);
    if (error) {
      Refuse(state, path, "cannot be read: " + error.message());
      continue;
    }
    state->listing->entries.push_back(PayloadEntry{path, windowsPath, false, size});
    state->listing->fileBytes += size;
  }
}

int ScanPayload(const std::string &folder, PayloadListing *listing, std::string *message) {
  *listing = PayloadListing();
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    *message = folder + ": the payload folder is missing or not a folder";
    return 1;
  }
  ScanState state{folder, listing, {}, {fs::path(folder)}};
  ScanFolder(&state, "");
  if (state.faults.size() == 1) {
    *message = state.faults[0];
    return 1;
  }
  if (!state.faults.empty()) {
    *message = std::to_string(state.faults.size()) + " entries of the payload cannot go into a package:";
    for (const std::string &fault : state.faults) *message += "\n  " + fault;
    return 1;
  }
  if (listing->entries.empty()) {
    *message = folder + ": the payload folder is empty: put the files the package delivers into it";
    return 1;
  }
  return 0;
}

const PayloadEntry *FindPayloadFile(const PayloadListing &listing, const std::u16string &path) {
  std::u16string wanted = FoldNameCase(path);
  for (const PayloadEntry &entry : listing.entries)
    if (!entry.isFolder && FoldNameCase(entry.windowsPath) == wanted) return &entry;
  return nullptr;
}
