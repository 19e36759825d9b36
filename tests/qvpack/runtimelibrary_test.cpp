// runtimelibrary_test.cpp: the export directory read with every table and name inside the
// file, and the runtime library judged by the names the stub binds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "packageformat.h"
#include "pe/peimage.h"
#include "pe/runtimelibrary.h"
#include "testsupport.h"

namespace {

// Where CraftLibrary puts things: the section header, the export directory (file 0x400,
// address 0x1000) and its fields.
enum : size_t {
  kSection = 0x80 + 248,
  kDirectoryEntry = 0x80 + 24 + 96,
  kExports = 0x400,
  kFunctionCount = kExports + 20,
  kNameCount = kExports + 24,
  kFunctionTable = kExports + 28,
  kNameTable = kExports + 32,
  kOrdinalTable = kExports + 36
};

// The file offset of an address in the crafted export section.
size_t At(const std::vector<uint8_t> &image, size_t tableField, size_t index, size_t width) {
  return ReadLe32(image.data() + tableField) - 0x1000 + kExports + index * width;
}

TEST(RuntimeLibrary, ExportTablesAreReadWithinTheFile) {
  const std::vector<uint8_t> library = CraftCoreLibrary();
  const uint32_t raw = ReadLe32(library.data() + kSection + 16);
  std::vector<std::string> sorted = CoreOperationNames();
  std::sort(sorted.begin(), sorted.end()); // "AddUninstLog" first, "SetVar" ninth
  struct {
    const char *name;
    std::function<void(std::vector<uint8_t> *)> change;
    std::string fault;   // of ReadPeExportNames; empty: it reads the names
    std::string missing; // the operations CheckRuntimeLibrary then names
  } cases[] = {
      {"Sound", [](std::vector<uint8_t> *) {}, "", ""},
      {"DirectoryOutsideTheSections", [](std::vector<uint8_t> *i) { PutLe32(i, kDirectoryEntry, 0x5000); },
       "the export directory lies outside the file's sections", ""},
      {"DirectoryRunsOffItsSection", [&](std::vector<uint8_t> *i) { PutLe32(i, kDirectoryEntry, 0x1000 + raw - 20); },
       "the export directory lies outside the file's sections", ""},
      {"NameCountBeyondTheFile", [](std::vector<uint8_t> *i) { PutLe32(i, kNameCount, 0x40000000); },
       "the export tables exceed the file", ""},
      {"NameTableRunsOffItsSection", [&](std::vector<uint8_t> *i) { PutLe32(i, kNameTable, 0x1000 + raw - 8); },
       "the export name tables lie outside the file's sections", ""},
      {"AddressTableOutside", [](std::vector<uint8_t> *i) { PutLe32(i, kFunctionTable, 0x7FFFFFF0); },
       "the export address table lies outside the file's sections", ""},
      {"NameWithoutItsEnd",
       [&](std::vector<uint8_t> *i) { PutLe32(i, At(*i, kNameTable, 0, 4), 0x1000 + raw - 1); }, // the "ret"
       "export name 0 lies outside the file's sections", ""},
      {"NameInTheZeroFill", // bytes the loader zeroes are none the file holds
       [&](std::vector<uint8_t> *i) {
         PutLe32(i, kSection + 8, raw + 0x1000);
         PutLe32(i, At(*i, kNameTable, 0, 4), 0x1000 + raw + 4);
       },
       "export name 0 lies outside the file's sections", ""},
      {"OrdinalWithoutAnAddress",
       [](std::vector<uint8_t> *i) {
         PutLe16(i, At(*i, kOrdinalTable, 0, 2), (uint16_t)ReadLe32(i->data() + kFunctionCount));
       },
       "", "AddUninstLog"},
      {"AddressZero", [](std::vector<uint8_t> *i) { PutLe32(i, At(*i, kFunctionTable, 8, 4), 0); }, "", "SetVar"},
      {"NameInAnotherCase", // GetProcAddress matches names exactly
       [](std::vector<uint8_t> *i) { (*i)[ReadLe32(i->data() + At(*i, kNameTable, 8, 4)) - 0x1000 + kExports] = 's'; },
       "", "SetVar"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = library;
    c.change(&image);
    PeHeaders headers;
    std::string message;
    ASSERT_EQ(ReadPeHeaders(image.data(), image.size(), &headers, &message), 0) << message;
    std::vector<std::string> names;
    EXPECT_EQ(ReadPeExportNames(image.data(), image.size(), headers, &names, &message), c.fault.empty() ? 0 : 1);
    std::string why;
    EXPECT_EQ(CheckRuntimeLibrary(image.data(), image.size(), &why), c.fault.empty() && c.missing.empty() ? 0 : 1);
    if (!c.fault.empty()) {
      EXPECT_EQ(message, c.fault);
      EXPECT_EQ(why, c.fault);
      continue;
    }
    if (c.missing.empty()) {
      EXPECT_EQ(names, sorted);
      continue;
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), c.missing), 0);
    EXPECT_EQ(why, "it does not export " + c.missing + ", which the stub binds by name");
  }
}

} // namespace
