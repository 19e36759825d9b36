// testsupport.h: small helpers shared by the packer's tests (files, crafted images, 7zz).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "craftedimage.h"

// A whole stub image of exactly length bytes that starts with CraftPeHead(sections).
std::vector<uint8_t> CraftStubImage(const std::vector<CraftedSection> &sections, size_t length);

// A stub image like the linker's: .text, .rsrc with the stub's resources (strings 0 to 4
// in language 1033, icon group MAINICON with images 1 and 2, version block, manifest
// with version 3.2.0.0 and level asInvoker), then .reloc behind it; sections aligned 0x1000, file 0x200.
std::vector<uint8_t> CraftResourceStub();
// The content of .reloc in CraftResourceStub, to find it again after a move.
std::vector<uint8_t> CraftedRelocations();
// A runtime library as the linker makes one, as small as it goes: a PE32 i386 DLL (a
// 64-bit one with wide) whose export directory names exports, sorted, each with an
// address; fileFlags are the file header's characteristics (0x2102: a 32-bit DLL).
std::vector<uint8_t> CraftLibrary(const std::vector<std::string> &exports, uint16_t fileFlags = 0x2102,
                                  bool wide = false);
// The operations the stub binds (coreoperations.h), in the binding's order.
std::vector<std::string> CoreOperationNames();
// CraftLibrary with every one of them.
std::vector<uint8_t> CraftCoreLibrary();

// A small .ico: a 16x16 32-bit DIB image and a PNG image of width pngWidth (0: 256)
// whose data is padded to pngBytes. The PNG is a whole one of a single colour when it fits
// in pngBytes, else only its head (which the icon parser reads, but no decoder).
std::vector<uint8_t> CraftIcon(size_t pngBytes = 300, uint8_t pngWidth = 32);

// Removes a file, or a folder with everything in it; a path with nothing there is fine.
void RemoveTree(const std::string &path);

// A temporary folder removed when the object goes away.
struct ScratchFolder {
  std::string path;
  ScratchFolder();
  ~ScratchFolder();
  std::string operator/(const std::string &name) const;
};

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);
void WriteText(const std::string &path, const std::string &text);

// The inputs of a small build: a crafted stub, a runtime library and the data files in
// the folder bin (which exists; runtime/ is made), and in the new folder payload an
// installer database of 3000 bytes and its cabinet of 5000 in Pkg/.
void WriteBuildInputs(const std::string &bin, const std::string &payload);
// The same in a new folder bin, with a copy of the qvpack under test beside them (*qvpack),
// so that a build finds them as its defaults.
void WritePackerFolder(const std::string &bin, const std::string &payload, std::string *qvpack);
std::vector<uint8_t> ReadBytes(const std::string &path);
bool PathExists(const std::string &path);

// Runs a program with arguments; gives its exit code (-1 if it did not exit) and output.
int RunProgram(const std::string &program, const std::vector<std::string> &arguments, std::string *output,
               std::string *errorOutput = nullptr);
// Runs 7zz; *output gets stdout and stderr together.
int RunSevenZipCommand(const std::vector<std::string> &arguments, std::string *output);

// "7zz l -slt" parsed into its entries (the part after the "----------" line), each a list
// of "Key = Value" pairs in order.
struct ListedEntry {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string Get(const std::string &key) const;
};
std::vector<ListedEntry> ListArchive(const std::string &archivePath, std::string *archiveInfo = nullptr);
