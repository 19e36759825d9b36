// testsupport.cpp: helpers for the packer's tests.
#include "testsupport.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "hostfiles.h"

static void PutLe16(std::vector<uint8_t> *bytes, size_t offset, uint16_t value) {
  (*bytes)[offset] = (uint8_t)value;
  (*bytes)[offset + 1] = (uint8_t)(value >> 8);
}

static void PutLe32(std::vector<uint8_t> *bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = (uint8_t)(value >> (8 * i));
}

std::vector<uint8_t> CraftPeHead(const std::vector<CraftedSection> &sections) {
  const size_t lfanew = 0x80;
  std::vector<uint8_t> head(4096, 0);
  head[0] = 'M';
  head[1] = 'Z';
  PutLe32(&head, 60, lfanew);
  memcpy(&head[lfanew], "PE\0\0", 4);
  PutLe16(&head, lfanew + 4, 0x14C);
  PutLe16(&head, lfanew + 6, (uint16_t)sections.size());
  PutLe16(&head, lfanew + 20, 224);
  PutLe16(&head, lfanew + 24, 0x10B);
  for (size_t i = 0; i < sections.size(); ++i) {
    size_t entry = lfanew + 248 + i * 40;
    memcpy(&head[entry], ".sect", 5);
    PutLe32(&head, entry + 16, sections[i].rawSize);
    PutLe32(&head, entry + 20, sections[i].rawPointer);
  }
  return head;
}

std::vector<uint8_t> CraftStubImage(const std::vector<CraftedSection> &sections, size_t length) {
  std::vector<uint8_t> image = CraftPeHead(sections);
  image.resize(length, 0xCC);
  return image;
}

ScratchFolder::ScratchFolder() {
  if (MakeTempFolder(&path) != 0) ADD_FAILURE() << "cannot create a temporary folder";
}

ScratchFolder::~ScratchFolder() {
  if (!path.empty()) RemoveFolderTree(path);
}

std::string ScratchFolder::operator/(const std::string &name) const { return JoinPath(path, name); }

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void WriteText(const std::string &path, const std::string &text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

static void ReadAll(int fd, std::string *text) {
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, (size_t)got);
}

int RunProgram(const std::string &program, const std::vector<std::string> &arguments, std::string *output,
               std::string *errorOutput) {
  output->clear();
  if (errorOutput) errorOutput->clear();
  // Both go to files: reading two pipes one after the other could dead-lock.
  ScratchFolder scratch;
  std::string outPath = scratch / "stdout", errPath = scratch / "stderr";
  pid_t child = fork();
  if (child == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = errorOutput ? open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : out;
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  int fd = open(outPath.c_str(), O_RDONLY);
  if (fd >= 0) {
    ReadAll(fd, output);
    close(fd);
  }
  if (errorOutput) {
    fd = open(errPath.c_str(), O_RDONLY);
    if (fd >= 0) {
      ReadAll(fd, errorOutput);
      close(fd);
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunSevenZipCommand(const std::vector<std::string> &arguments, std::string *output) {
  return RunProgram("7zz", arguments, output);
}

std::string ListedEntry::Get(const std::string &key) const {
  for (const auto &field : fields)
    if (field.first == key) return field.second;
  return "<missing " + key + ">";
}

std::vector<ListedEntry> ListArchive(const std::string &archivePath, std::string *archiveInfo) {
  std::string output;
  std::vector<ListedEntry> entries;
  if (RunSevenZipCommand({"l", "-slt", archivePath}, &output) != 0) {
    ADD_FAILURE() << "7zz l -slt " << archivePath << " failed:\n" << output;
    return entries;
  }
  size_t dashes = output.find("\n----------\n");
  if (archiveInfo) *archiveInfo = output.substr(0, dashes);
  if (dashes == std::string::npos) return entries;
  std::istringstream lines(output.substr(dashes + 12));
  std::string line;
  bool inEntry = false;
  while (std::getline(lines, line)) {
    size_t equals = line.find(" = ");
    if (line.empty() || equals == std::string::npos) {
      inEntry = false;
      continue;
    }
    if (!inEntry) entries.emplace_back();
    inEntry = true;
    entries.back().fields.emplace_back(line.substr(0, equals), line.substr(equals + 3));
  }
  return entries;
}
