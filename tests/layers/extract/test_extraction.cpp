// test_extraction.cpp: the progress arithmetic, the per-file decision without a dialog,
// the overwrite dialog's file descriptions, folder facts, and extractions past MAX_PATH.
#include <gtest/gtest.h>

#include <string>

#include "archivesession.h"
#include "corebinding.h"
#include "entryname.h"
#include "entrywrite.h"
#include "errortext.h"
#include "extractpayload.h"
#include "overwrite.h"
#include "pathhelpers.h"
#include "runreport.h"
#include "testutil.h"

TEST(Extraction, ProgressPositionTruncates) {
  struct Case {
    uint64_t done, total;
    int position;
  } cases[] = {{0, 5, 0}, {2, 3, 66}, {999, 1000, 99}, {1000, 1000, 100},
               {4939212801ull, 4939212827ull, 99}, {1ull << 40, 1ull << 41, 50},
               {(1ull << 57) - 1, 1ull << 57, 99}};
  for (const Case &c : cases) EXPECT_EQ(c.position, ProgressPosition(c.done, c.total)) << c.done;
}

TEST(Extraction, ExistingFilesFollowTheOverwriteMode) {
  ScratchFolder scratch;
  std::wstring existing = scratch / L"existing.txt";
  ASSERT_TRUE(WriteBytes(existing, {'o', 'l', 'd'}));
  SetFileAttributesW(existing.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  DWORD high = 0, low = 0;
  wchar_t path[kWholePathUnits];

  // Keep every existing file: skipped, not counted, untouched.
  g_overwrite = {kOverwriteNone, 0};
  lstrcpyW(path, existing.c_str());
  EXPECT_EQ(kFileSkip, PrepareTargetFile(path, 3, 0, &high, &low));
  EXPECT_EQ(0, g_overwrite.extractedFiles);
  EXPECT_EQ(DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            GetFileAttributesW(existing.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

  // A file that does not exist yet is written in that mode too, its folder created.
  std::wstring fresh = scratch / L"new\\folder\\fresh.txt";
  lstrcpyW(path, fresh.c_str());
  EXPECT_EQ(kFileWrite, PrepareTargetFile(path, 1, 0, &high, &low));
  EXPECT_EQ(1, g_overwrite.extractedFiles);
  EXPECT_TRUE(IsFolder((scratch / L"new\\folder").c_str()));

  // Replace every existing file: released and counted; the file itself is left to the
  // write, which replaces it (ReplacedFilesAreNewFiles).
  g_overwrite = {kOverwriteAll, 0};
  lstrcpyW(path, existing.c_str());
  EXPECT_EQ(kFileWrite, PrepareTargetFile(path, 3, 0, &high, &low));
  EXPECT_EQ(1, g_overwrite.extractedFiles);
  EXPECT_EQ(std::vector<unsigned char>({'o', 'l', 'd'}), ReadBytes(existing));
  EXPECT_EQ(existing, std::wstring(path));
  g_overwrite = {kOverwriteAsk, 0};
}

// The stub_ tests run with TZ two hours ahead of UTC and the formats of en-US: 19:44 UTC
// on 20 October 2023 is the user's short date and time, the size grouped as the user's.
TEST(Extraction, FileDescriptionsShowLocalTimeAndLiteralNames) {
  SYSTEMTIME utc = {2023, 10, 5, 20, 19, 44, 31, 0};
  FILETIME time;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &time));
  wchar_t text[kWholePathUnits];
  FormatFileDescription(L"Data1.cab", 60000000, &time, text, kWholePathUnits);
  EXPECT_STREQ(L"Data1.cab (60,000,000 bytes), modified: 10/20/2023 9:44 PM", text);
  FormatFileDescription(L"disk.img", 4939212800ull, &time, text, kWholePathUnits);
  EXPECT_STREQ(L"disk.img (4,939,212,800 bytes), modified: 10/20/2023 9:44 PM", text);

  // A name that looks like format directives or keys is shown as it is.
  FormatFileDescription(L"100%d %s #Next.txt", 5, &time, text, kWholePathUnits);
  EXPECT_STREQ(L"100%d %s #Next.txt (5 bytes), modified: 10/20/2023 9:44 PM", text);

  // A description longer than its buffer is cut, never overrun.
  wchar_t small[24];
  small[23] = L'#';
  FormatFileDescription(L"a-rather-long-file-name.txt", 5, &time, small, 23);
  EXPECT_EQ(22u, TextLength(small));
  EXPECT_EQ(L'#', small[23]);
}

// The texts that carry an entry's or a file's name hold it literally, also where a
// template refers to them later (QVEXTTEXT, QVDLGOVERFILE2).
TEST(Extraction, NamesInTheVariablesStayAsTheyAre) {
  const wchar_t *name = L"#Next 100%TEMPDIR% %EXTNAME%.txt";
  SetVar(L"QVEXTTEXT", L"#Extracting");
  ShowExtractName(name);
  EXPECT_STREQ(name, EvalVar(L"%EXTNAME%"));
  EXPECT_EQ(std::wstring(L"Extracting ") + name + L"...", std::wstring(EvalVar(L"%QVEXTTEXT%")));

  ScratchFolder scratch;
  std::wstring existing = scratch / name;
  ASSERT_TRUE(WriteBytes(existing, {'o', 'l', 'd'}));
  SYSTEMTIME utc = {2023, 10, 5, 20, 19, 44, 31, 0};
  FILETIME time;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &time));
  SetOverwriteTexts(existing.c_str(), 5, 0, &time.dwHighDateTime, &time.dwLowDateTime);
  EXPECT_STREQ(name, EvalVar(L"%CURFILENAME%"));
  std::wstring first = EvalVar(L"%QVDLGOVERFILE1%");
  EXPECT_EQ(0u, first.find(std::wstring(name) + L" (3 bytes), modified: ")) << first;
  EXPECT_EQ(std::wstring(name) + L" (5 bytes), modified: 10/20/2023 9:44 PM",
            std::wstring(EvalVar(L"%QVDLGOVERFILE3%")));
  // The archive's size comes in two halves: 1 * 2^32 + 5.
  SetOverwriteTexts(existing.c_str(), 5, 1, &time.dwHighDateTime, &time.dwLowDateTime);
  EXPECT_EQ(std::wstring(name) + L" (4294967301 bytes), modified: 10/20/2023 21:44",
            std::wstring(EvalVar(L"%QVDLGOVERFILE3%")));
}

// The question's texts always describe the file asked about: after another file's, one
// whose facts cannot be read is named without facts, never with the other's; a folder
// where a file goes is not asked about (the write names it), but kept under /o:skip.
TEST(Extraction, TheQuestionDescribesTheFileItAsksAbout) {
  ScratchFolder scratch;
  std::wstring existing = scratch / L"first.txt", gone = scratch / L"second.txt", folder = scratch / L"third.txt";
  ASSERT_TRUE(WriteBytes(existing, {'o', 'l', 'd'}));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  FILETIME time = {0x1d9d0a4u, 0x1d9d0a4u};
  SetOverwriteTexts(existing.c_str(), 5, 0, &time.dwHighDateTime, &time.dwLowDateTime);
  EXPECT_EQ(0u, std::wstring(EvalVar(L"%QVDLGOVERFILE1%")).find(L"first.txt (3 bytes)"));
  SetOverwriteTexts(gone.c_str(), 7, 0, &time.dwHighDateTime, &time.dwLowDateTime);
  EXPECT_STREQ(L"second.txt", EvalVar(L"%QVDLGOVERFILE1%"));
  EXPECT_EQ(0u, std::wstring(EvalVar(L"%QVDLGOVERFILE3%")).find(L"second.txt (7 bytes)"));

  const struct {
    int mode, answer;
  } cases[] = {{kOverwriteAsk, kFileWrite}, {kOverwriteAll, kFileWrite}, {kOverwriteNone, kFileSkip}};
  for (const auto &c : cases) {
    g_overwrite = {c.mode, 0};
    wchar_t path[kWholePathUnits];
    lstrcpyW(path, folder.c_str());
    // Asking would show the dialog and wait: a write comes back at once.
    EXPECT_EQ(c.answer, PrepareTargetFile(path, 3, 0, &time.dwHighDateTime, &time.dwLowDateTime)) << c.mode;
    EXPECT_TRUE(IsFolder(folder.c_str()));
  }
  g_overwrite = {kOverwriteAsk, 0};
}

namespace {

// path + parts of 100 units until it has at least units: a folder far past MAX_PATH.
std::wstring DeepFolder(std::wstring path, size_t units, wchar_t letter) {
  while (path.size() < units) path += std::wstring(100, letter) + L"\\";
  return path;
}

DWORD AttributesOf(const std::wstring &path) {
  wchar_t form[kSystemPathUnits];
  return GetFileAttributesW(SystemPathForm(path.c_str(), form));
}

bool ModifiedTime(const std::wstring &path, FILETIME *time) {
  wchar_t form[kSystemPathUnits];
  HANDLE handle = CreateFileW(SystemPathForm(path.c_str(), form), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool got = GetFileTime(handle, nullptr, nullptr, time) != 0;
  CloseHandle(handle);
  return got;
}

} // namespace

// A folder gets the stored time, and the stored attributes when the archive has its own;
// otherwise it keeps its own, an existing one too. (Wine keeps no read-only folders.)
TEST(Extraction, FolderFactsAreTheArchivesWhereItHasThem) {
  ScratchFolder scratch;
  std::wstring deep = DeepFolder(scratch.path, 400, L'd');
  SYSTEMTIME utc = {2004, 2, 0, 29, 12, 30, 15, 250};
  FILETIME stored;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &stored));
  const DWORD kHidden = FILE_ATTRIBUTE_HIDDEN, kSystem = FILE_ATTRIBUTE_SYSTEM, kFolder = FILE_ATTRIBUTE_DIRECTORY;
  struct Case {
    DWORD existing; // set on the folder before, 0 for none
    DWORD archived;
    DWORD expected;
  } cases[] = {
      {0, kFolder, kFolder},
      {kHidden, kFolder, kFolder | kHidden},                      // the folder's own kept
      {0, kFolder | kHidden | kSystem, kFolder | kHidden | kSystem},
      {kHidden, kFolder | kSystem, kFolder | kSystem},            // the archive's replace them
      {kHidden, 0x41ED8000 | kFolder, kFolder | kHidden},         // 7zz's unix mode says nothing
  };
  int number = 0;
  for (const Case &c : cases) {
    // Every other case past MAX_PATH.
    std::wstring folder = (number % 2 ? deep : scratch.path) + L"case" + std::to_wstring(number);
    ++number;
    CreateFolderPath(folder.c_str());
    wchar_t form[kSystemPathUnits];
    if (c.existing != 0) SetFileAttributesW(SystemPathForm(folder.c_str(), form), c.existing);
    SetFolderFacts(folder.c_str(), &stored, c.archived);
    EXPECT_EQ(c.expected, AttributesOf(folder)) << folder;
    FILETIME now = {};
    ASSERT_TRUE(ModifiedTime(folder, &now)) << folder;
    EXPECT_EQ(0, CompareFileTime(&stored, &now)) << folder;
  }
}

// Past MAX_PATH the per-file decision still sees the file, states its facts for the
// question, clears its read-only attribute to replace it and creates a missing folder.
TEST(Extraction, TargetsPastMaxPathAreDecidedAsAnyOther) {
  ScratchFolder scratch;
  std::wstring folder = DeepFolder(scratch.path, 500, L'w');
  std::wstring existing = folder + L"existing.txt";
  CreateFolderPath(folder.c_str());
  wchar_t form[kSystemPathUnits];
  ASSERT_TRUE(WriteBytes(SystemPathForm(existing.c_str(), form), {'o', 'l', 'd'}));
  SetFileAttributesW(SystemPathForm(existing.c_str(), form), FILE_ATTRIBUTE_READONLY);

  SYSTEMTIME utc = {2023, 10, 5, 20, 19, 44, 31, 0};
  FILETIME time;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &time));
  SetOverwriteTexts(existing.c_str(), 5, 0, &time.dwHighDateTime, &time.dwLowDateTime);
  EXPECT_EQ(0u, std::wstring(EvalVar(L"%QVDLGOVERFILE1%")).find(L"existing.txt (3 bytes), modified: "));

  g_overwrite = {kOverwriteAll, 0};
  wchar_t path[kWholePathUnits];
  lstrcpyW(path, existing.c_str());
  EXPECT_EQ(kFileWrite, PrepareTargetFile(path, 3, 0, &time.dwHighDateTime, &time.dwLowDateTime));
  std::wstring fresh = DeepFolder(folder, 700, L'n') + L"fresh.txt";
  lstrcpyW(path, fresh.c_str());
  EXPECT_EQ(kFileWrite, PrepareTargetFile(path, 1, 0, &time.dwHighDateTime, &time.dwLowDateTime));
  EXPECT_TRUE(IsFolder(DeepFolder(folder, 700, L'n').c_str()));
  g_overwrite = {kOverwriteAsk, 0};
}

namespace {

// The block-stream tests' archive: first.txt, empty.txt, noise.bin, folder/,
// folder/second.txt, last.txt, large.txt.
const wchar_t kArchive[] = L"stream-lzma2.7z";

struct UnattendedRun {
  int result;
  std::string log;
};

// ExtractPayload of the archive into destination, unattended (/s /o:replace), with a log.
UnattendedRun ExtractUnattended(const std::wstring &archive, const std::wstring &destination,
                                const std::wstring &logPath) {
  g_report.unattended = true;
  EXPECT_EQ(0u, ReportOpenLog(logPath.c_str()));
  g_overwrite = {kOverwriteAll, 0};
  ExtractionJob job = {archive.c_str(), 0, destination.c_str(), L"Test", true, true, false, nullptr,
                       PrepareTargetFile};
  UnattendedRun run = {ExtractPayload(&job), ""};
  ReportCloseLog();
  g_report.unattended = false;
  g_overwrite = {kOverwriteAsk, 0};
  std::vector<unsigned char> bytes = ReadBytes(logPath);
  run.log.assign(bytes.begin(), bytes.end());
  return run;
}

std::wstring FullName(const wchar_t *name) {
  wchar_t path[MAX_PATH];
  GetFullPathNameW(name, MAX_PATH, path, nullptr);
  return path;
}

} // namespace

// A destination of 600 units: every entry lands, the folder entry with its stored time,
// set after its file was written into it.
TEST(Extraction, PayloadExtractsPastMaxPath) {
  ScratchFolder scratch;
  std::wstring destination = DeepFolder(scratch.path, 600, L'p');
  destination.pop_back();
  std::wstring archive = FullName(kArchive);
  UnattendedRun run = ExtractUnattended(archive, destination, scratch / L"log.txt");
  EXPECT_EQ(0, run.result) << run.log;

  ArchiveSession session;
  ArchiveBuildCrcTables();
  ArchivePrepare(&session);
  ASSERT_EQ(kArchiveOk, ArchiveOpenAt(&session, archive.c_str(), 0));
  int folders = 0;
  for (UInt32 index = 0; index < ArchiveEntryCount(&session); ++index) {
    wchar_t name[kEntryNameLimit];
    ArchiveCopyName(&session, index, name);
    std::wstring target = destination + L"\\" + name;
    for (wchar_t &unit : target)
      if (unit == L'/') unit = L'\\';
    DWORD attributes = AttributesOf(target);
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes) << target;
    EXPECT_EQ(ArchiveIsFolder(&session, index), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) << target;
    if (!ArchiveIsFolder(&session, index)) continue;
    ++folders;
    FILETIME archived, now;
    ASSERT_TRUE(ArchiveModificationTime(&session, index, &archived));
    ASSERT_TRUE(ModifiedTime(target, &now));
    EXPECT_EQ(0, CompareFileTime(&archived, &now)) << target;
  }
  ArchiveCleanUp(&session);
  EXPECT_EQ(1, folders);
}

// What stands where a file goes is replaced by a new file: a read-only, hidden one, and a
// hard link, whose other name outside keeps its bytes.
TEST(Extraction, ReplacedFilesAreNewFiles) {
  ScratchFolder scratch;
  std::wstring destination = scratch / L"dest";
  CreateFolderPath(destination.c_str());
  std::wstring protectedFile = destination + L"\\first.txt", linked = destination + L"\\last.txt";
  std::wstring outside = scratch / L"outside.txt";
  ASSERT_TRUE(WriteBytes(protectedFile, {'o', 'l', 'd'}));
  SetFileAttributesW(protectedFile.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(WriteBytes(outside, {'k', 'e', 'e', 'p'}));
  ASSERT_TRUE(CreateHardLinkW(linked.c_str(), outside.c_str(), nullptr));
  UnattendedRun run = ExtractUnattended(FullName(kArchive), destination, scratch / L"log.txt");
  EXPECT_EQ(0, run.result) << run.log;
  EXPECT_NE(std::vector<unsigned char>({'o', 'l', 'd'}), ReadBytes(protectedFile));
  EXPECT_NE(std::vector<unsigned char>({'k', 'e', 'e', 'p'}), ReadBytes(linked));
  EXPECT_EQ(std::vector<unsigned char>({'k', 'e', 'e', 'p'}), ReadBytes(outside));
}

// A target longer than the buffers is named as too long in the log, and nothing of it, or
// of the entries behind it, is written.
TEST(Extraction, TargetBeyondTheBuffersIsNamedTooLong) {
  ScratchFolder scratch;
  std::wstring destination = DeepFolder(scratch.path, 700, L'q');
  destination += std::wstring(775 - destination.size(), L'r');
  std::wstring archive = FullName(kArchive);
  UnattendedRun run = ExtractUnattended(archive, destination, scratch / L"log.txt");
  EXPECT_EQ(kExtractFailed, run.result);
  // The first entry, whatever it is (7zz puts the folder first).
  ArchiveSession session;
  ArchivePrepare(&session);
  ASSERT_EQ(kArchiveOk, ArchiveOpenAt(&session, archive.c_str(), 0));
  wchar_t name[kEntryNameLimit];
  ArchiveCopyName(&session, 0, name);
  ArchiveCleanUp(&session);
  std::wstring path = destination + L"\\" + name;
  std::string expected = "Error: The path is too long to be extracted: " + std::string(path.begin(), path.end()) +
                         "\r\n";
  EXPECT_EQ(0u, run.log.find(expected)) << run.log;
  EXPECT_TRUE(IsFolder(destination.c_str()));
  for (const wchar_t *first : {L"f", L"e", L"n", L"l"})
    EXPECT_FALSE(PathExists((destination + L"\\" + first + L"*").c_str())) << first;
}

// What a written entry's outcome makes of the run, and what the package then says: a
// close that fails is the file's write failure with the system's error beside it (a Win32
// error 2 is not the archive layer's memory error, which is 2 as well).
TEST(Extraction, AFailedWriteOrCloseIsReportedAsTheFilesFailure) {
  ScratchFolder scratch;
  std::wstring target = scratch / L"written.txt";
  std::string shown(target.begin(), target.end());
  struct Case {
    EntryWriteOutcome outcome;
    int result;
    int number; // published as QVEXTERR
    std::string log;
  } cases[] = {
      {{false, false, 0}, kExtractOk, 0, "Extracted: " + shown + "\r\n"},
      {{false, true, 0}, kExtractFailed, 11,
       "Error: Cannot write data to file:" + shown + "\r\nError: Error while unpacking archive\r\n"},
      {{false, false, ERROR_FILE_NOT_FOUND}, kExtractCloseFailed, 2,
       "Error: Cannot write data to file:" + shown + "\r\nError: Error while unpacking archive\r\n"},
      {{false, false, ERROR_DISK_FULL}, kExtractCloseFailed, 112,
       "Error: Cannot write data to file:" + shown + "\r\nError: Error while unpacking archive\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.outcome.closeError);
    std::wstring logPath = scratch / L"log.txt";
    g_report.unattended = true;
    ASSERT_EQ(0u, ReportOpenLog(logPath.c_str()));
    g_extraction.failure = {kArchiveOk, 0};
    wchar_t message[kExtractMessageUnits];
    int result = SettleWrittenEntry(&c.outcome, target.c_str(), message);
    if (result != kExtractOk) ShowExtractionFailure(result);
    ReportCloseLog();
    g_report.unattended = false;
    EXPECT_EQ(c.result, result);
    if (result != kExtractOk) {
      EXPECT_EQ(c.number, ExtractionErrorNumber(result));
    }
    std::vector<unsigned char> bytes = ReadBytes(logPath);
    EXPECT_EQ(c.log, std::string(bytes.begin(), bytes.end()));
  }
}
