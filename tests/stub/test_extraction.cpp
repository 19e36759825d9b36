// test_extraction.cpp: the progress arithmetic, the per-file decision without a dialog,
// and the overwrite dialog's file descriptions.
#include <gtest/gtest.h>

#include "extractpayload.h"
#include "overwrite.h"
#include "corebinding.h"
#include "pathhelpers.h"
#include "testutil.h"

TEST(Extraction, ProgressPositionTruncates) {
  struct Case {
    uint64_t done, total;
    int position;
  } cases[] = {{0, 5, 0}, {2, 3, 66}, {999, 1000, 99}, {1000, 1000, 100},
               {1ull << 40, 1ull << 41, 50}, {(1ull << 57) - 1, 1ull << 57, 99}};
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

  // Replace every existing file: released, counted, and no longer read-only.
  g_overwrite = {kOverwriteAll, 0};
  lstrcpyW(path, existing.c_str());
  EXPECT_EQ(kFileWrite, PrepareTargetFile(path, 3, 0, &high, &low));
  EXPECT_EQ(1, g_overwrite.extractedFiles);
  DWORD attributes = GetFileAttributesW(existing.c_str());
  EXPECT_EQ(0u, attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(existing, std::wstring(path));
  g_overwrite = {kOverwriteAsk, 0};
}

// The stub_ tests run with TZ two hours ahead of UTC on 20 October 2023.
TEST(Extraction, FileDescriptionsShowLocalTimeAndLiteralNames) {
  SYSTEMTIME utc = {2023, 10, 5, 20, 19, 44, 31, 0};
  FILETIME time;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &time));
  wchar_t text[kWholePathUnits];
  FormatFileDescription(L"Data1.cab", 60000000, &time, text, kWholePathUnits);
  EXPECT_STREQ(L"Data1.cab (60000000 bytes), modified: 10/20/2023 21:44", text);

  // A name that looks like format directives or keys is shown as it is.
  FormatFileDescription(L"100%d %s #Next.txt", 5, &time, text, kWholePathUnits);
  EXPECT_STREQ(L"100%d %s #Next.txt (5 bytes), modified: 10/20/2023 21:44", text);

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
  EXPECT_EQ(std::wstring(name) + L" (5 bytes), modified: 10/20/2023 21:44",
            std::wstring(EvalVar(L"%QVDLGOVERFILE3%")));
}
