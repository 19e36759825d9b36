// payloadscan.cpp: the payload folder's walk and its checks.
#include "payloadscan.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "entryname.h"
#include "hostfiles.h"
#include "packagenames.h"
#include "textcodec.h"

struct ScanState {
  std::string root;
  PayloadListing *listing;
  std::string *message;
  std::vector<std::pair<dev_t, ino_t>> openFolders; // the folders from the root down
};

static int Refuse(ScanState *state, const std::string &path, const std::string &why) {
  *state->message = JoinPath(state->root, path) + ": " + why;
  return 1;
}

static int ScanFolder(ScanState *state, const std::string &relative) {
  std::string folder = relative.empty() ? state->root : JoinPath(state->root, relative);
  DIR *directory = opendir(folder.c_str());
  if (!directory) return Refuse(state, relative, std::string("cannot read the folder: ") + strerror(errno));
  std::vector<std::string> names;
  for (struct dirent *entry = readdir(directory); entry; entry = readdir(directory))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  closedir(directory);
  std::sort(names.begin(), names.end());

  std::vector<std::u16string> folded;
  for (const std::string &name : names) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    std::u16string wide;
    if (!Utf8ToUtf16(name, &wide)) return Refuse(state, path, "the name is not valid UTF-8: rename it");
    // Not the stub's rule but the packer's: inside the archive a backslash would part the
    // name into folders.
    if (wide.find(u'\\') != std::u16string::npos)
      return Refuse(state, path, "the name holds a backslash, which Windows reads as a folder separator (and "
                                 "\"..\\\" would climb out of the destination): rename it");
    std::u16string windowsPath;
    if (!Utf8ToUtf16(path, &windowsPath)) return Refuse(state, path, "the name is not valid UTF-8");
    std::replace(windowsPath.begin(), windowsPath.end(), u'/', u'\\');
    int rule = CheckEntryName(windowsPath.c_str());
    if (rule != kEntryNameOk) return Refuse(state, path, PayloadPathAdvice(rule, windowsPath));
    std::u16string key = FoldNameCase(wide);
    if (std::find(folded.begin(), folded.end(), key) != folded.end())
      return Refuse(state, path, "another name in its folder differs from it only in letter case, and Windows "
                                 "would take both for one file: rename one of them");
    folded.push_back(key);

    struct stat info;
    std::string full = JoinPath(state->root, path);
    if (stat(full.c_str(), &info) != 0)
      return Refuse(state, path, errno == ENOENT ? "a symbolic link to nothing" : strerror(errno));
    if (S_ISDIR(info.st_mode)) {
      for (const auto &open : state->openFolders)
        if (open.first == info.st_dev && open.second == info.st_ino)
          return Refuse(state, path, "a symbolic link to a folder that holds it (a loop)");
      state->listing->entries.push_back(PayloadEntry{path, windowsPath, true, 0});
      state->openFolders.push_back({info.st_dev, info.st_ino});
      int failed = ScanFolder(state, path);
      state->openFolders.pop_back();
      if (failed) return 1;
      continue;
    }
    if (!S_ISREG(info.st_mode)) return Refuse(state, path, "neither a file nor a folder (a device, pipe or socket)");
    if (access(full.c_str(), R_OK) != 0) return Refuse(state, path, "cannot be read: " + std::string(strerror(errno)));
    state->listing->entries.push_back(PayloadEntry{path, windowsPath, false, (uint64_t)info.st_size});
    state->listing->fileBytes += (uint64_t)info.st_size;
  }
  return 0;
}

int ScanPayload(const std::string &folder, PayloadListing *listing, std::string *message) {
  *listing = PayloadListing();
  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *message = folder + ": the payload folder is missing or not a folder";
    return 1;
  }
  ScanState state{folder, listing, message, {{info.st_dev, info.st_ino}}};
  if (ScanFolder(&state, "") != 0) return 1;
  if (listing->entries.empty()) {
    *message = folder + ": the payload folder is empty: put the files the package delivers into it";
    return 1;
  }
  if (listing->fileBytes > kMaxPayloadBlockBytes) {
    *message = folder + ": the payload's files add up to " + std::to_string(listing->fileBytes) +
               " bytes, 4 GiB or more; packages are made for payloads below that (the stub streams a block "
               "too large for memory, and is tested with 3 GiB): make the payload smaller";
    return 1;
  }
  return 0;
}

// The result points into listing.entries and is valid only while that vector stays unchanged.
const PayloadEntry *FindPayloadFile(const PayloadListing &listing, const std::u16string &path) {
  std::u16string wanted = FoldNameCase(path);
  for (const PayloadEntry &entry : listing.entries)
    if (!entry.isFolder && FoldNameCase(entry.windowsPath) == wanted) return &entry;
  return nullptr;
}
