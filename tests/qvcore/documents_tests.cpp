// documents_tests.cpp: ReplaceVarInFile on RTF and plain text documents, and the
// uninstall log of AddUninstLog.
#include <gtest/gtest.h>
#include <richedit.h>

#include "qvcoretest.h"

// Read cursor over an RTF string that is being streamed into a rich edit control. ShowRtf keeps
// one on its stack and ReadRtfSource moves offset forward through it. The string is borrowed, so
// it has to outlive the EM_STREAMIN call. offset never passes rtf->size(), otherwise the unsigned
// subtraction in the callback would wrap.
struct RtfSource {
  const std::string *rtf;
  size_t offset;
};

// The control calls this repeatedly until it reports zero bytes. With a 10-byte document and a
// count of 4, the calls hand over 4, 4, 2 and then 0 bytes, and the last one ends the stream.
// Returning 0 means no error; another value would abort the load.
static DWORD CALLBACK ReadRtfSource(DWORD_PTR cookie, LPBYTE buffer, LONG count, LONG *got) {
  RtfSource *source = (RtfSource *)cookie;
  size_t left = source->rtf->size() - source->offset;
  size_t taken = left < (size_t)count ? left : (size_t)count;
  memcpy(buffer, source->rtf->data() + source->offset, taken);
  source->offset += taken;
  *got = (LONG)taken;
  return 0;
}

// What a rich edit control, the final page's control, shows for an RTF document; null
// when no control could be created.
static bool ShowRtf(const std::string &rtf, std::wstring *shown) {
  // Loading the library registers the RICHEDIT_CLASSW window class, so it has to happen before
  // CreateWindowExW. Being static, the load runs once per process and the module stays loaded.
  static HMODULE richEdit = LoadLibraryW(L"riched20.dll");
  HWND edit = CreateWindowExW(0, RICHEDIT_CLASSW, L"", ES_MULTILINE, 0, 0, 400, 300, nullptr,
                              nullptr, nullptr, nullptr);
  if (richEdit == nullptr || edit == nullptr) return false;
  RtfSource source = {&rtf, 0};
  EDITSTREAM stream = {};
  stream.dwCookie = (DWORD_PTR)&source;
  stream.pfnCallback = ReadRtfSource;
  // SendMessageW returns only after the whole stream has been read, which is why source and stream
  // can live on this stack frame.
  SendMessageW(edit, EM_STREAMIN, SF_RTF, (LPARAM)&stream);
  int length = GetWindowTextLengthW(edit);
  // One unit more than the text, for the terminator that GetWindowTextW writes; the resize below
  // drops it again.
  std::wstring text(length + 1, L'\0');
  GetWindowTextW(edit, &text[0], length + 1);
  text.resize(length);
  DestroyWindow(edit);
  *shown = text;
  return true;
}

static const char kRtfHead[] =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 MS Sans "
    "Serif;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs17 ";

TEST(ReplaceVarInFile, RtfValuesShowAsTheirText) {
  std::wstring folder = MakeScratchFolder(L"rtf");
  g_core.setVar(L"DOCDIR", folder.c_str());
  // Only %RTFVALUE% is to be replaced. The key #Next, the unset %RTFUNSET% and the lone percent
  // sign after 100 must come through as they stand.
  std::string source = std::string(kRtfHead) +
                       "Extracted to [%RTFVALUE%]. #Next %RTFUNSET% 100%\\par\r\n}\r\n";
  ASSERT_TRUE(WriteBytes(folder + L"\\in.rtf", source));

  g_core.setVar(L"RTFVALUE", L"C:\\Users\\Zoë\\{x}");
  ASSERT_EQ(g_core.replaceVarInFile(L"%DOCDIR%\\in.rtf", L"%DOCDIR%\\out.rtf", 1), 0);
  EXPECT_EQ(ReadBytes(folder + L"\\out.rtf"),
            std::string(kRtfHead) +
                "Extracted to [{\\uc1 C:\\\\Users\\\\Zo\\u235?\\\\\\{x\\}}]. #Next %RTFUNSET% "
                "100%\\par\r\n}\r\n");

  const wchar_t *values[] = {L"C:\\Users\\Zoë\\{x}", L"50% {braces} \\back\\slash\\",
                             L"Ünïcødé ΑΒΓ \U0001F600 end", L"plain"};
  for (const wchar_t *value : values) {
    g_core.setVar(L"RTFVALUE", value);
    ASSERT_EQ(g_core.replaceVarInFile(L"%DOCDIR%\\in.rtf", L"%DOCDIR%\\out.rtf", 1), 0);
    std::wstring shown;
    if (!ShowRtf(ReadBytes(folder + L"\\out.rtf"), &shown)) GTEST_SKIP() << "no rich edit control";
    EXPECT_NE(shown.find(std::wstring(L"Extracted to [") + value + L"]. #Next %RTFUNSET% 100%"),
              std::wstring::npos)
        << "shown: " << shown;
  }

  // A document that sets \uc0 itself keeps its own \u characters intact after ours.
  ASSERT_TRUE(WriteBytes(folder + L"\\uc0.rtf", "{\\rtf1\\ansi\\uc0 [%RTFVALUE%]\\u233 y\\par}"));
  g_core.setVar(L"RTFVALUE", L"Zoë");
  ASSERT_EQ(g_core.replaceVarInFile(L"%DOCDIR%\\uc0.rtf", L"%DOCDIR%\\uc0out.rtf", 1), 0);
  std::wstring shown;
  ASSERT_TRUE(ShowRtf(ReadBytes(folder + L"\\uc0out.rtf"), &shown));
  EXPECT_NE(shown.find(L"[Zoë]éy"), std::wstring::npos) << "shown: " << shown;
}

// The final page of each language as the runtime archive carries it goes through
// ReplaceVarInFile unchanged and shows its sentence: the \uN escapes once, without the
// code page's fallback beside them.
TEST(ReplaceVarInFile, ShippedFinalPagesShowTheirLanguage) {
  wchar_t source[MAX_PATH];
  if (GetEnvironmentVariableW(L"QV_SOURCE", source, MAX_PATH) == 0) GTEST_SKIP() << "QV_SOURCE not set";
  // QV_SOURCE is taken as a path from the root of drive Z:, with forward slashes allowed: /src/qv
  // becomes Z:\src\qv\runtimedata.
  std::wstring data = std::wstring(L"Z:") + source + L"\\runtimedata";
  for (wchar_t &unit : data)
    if (unit == L'/') unit = L'\\';
  static const struct {
    const wchar_t *language, *text;
  } kPages[] = {
      {L"English", L"Installation files have been successfully extracted to your computer."},
      {L"German", L"Die Installationsdateien wurden erfolgreich auf Ihren Computer extrahiert."},
      {L"French", L"Les fichiers d'installation ont bien été extraits sur votre ordinateur."},
      {L"Spanish", L"Los archivos de instalación se han extraído correctamente en el equipo."},
      {L"Italian", L"I file di installazione sono stati estratti correttamente nel computer."},
      {L"PortugueseBrazil", L"Os arquivos de instalação foram extraídos com êxito para o computador."},
      {L"Dutch", L"De installatiebestanden zijn met succes op uw computer uitgepakt."},
      {L"Polish", L"Pliki instalacyjne zostały pomyślnie wyodrębnione na komputer."},
      {L"Japanese", L"インストール用のファイルは、コンピューターに正常に展開されました。"},
      {L"SimpChinese", L"安装文件已成功解压到您的计算机。"},
  };
  std::wstring folder = MakeScratchFolder(L"pages");
  g_core.setVar(L"DOCDIR", folder.c_str());
  // Stored literally, so that a # or % in the source path is not evaluated when the file name is
  // built from it.
  g_core.setVarLiteral(L"PAGEDATA", data.c_str());
  for (const auto &page : kPages) {
    g_core.setVarLiteral(L"PAGELANG", page.language);
    std::string original = ReadBytes(data + L"\\qvfin" + page.language + L".rtf");
    // Stops here because two empty strings would pass the equality check below.
    ASSERT_FALSE(original.empty()) << ToUtf8(page.language);
    ASSERT_EQ(g_core.replaceVarInFile(L"%PAGEDATA%\\qvfin%PAGELANG%.rtf", L"%DOCDIR%\\qvfin%PAGELANG%srv.rtf", 1), 0);
    std::string written = ReadBytes(folder + L"\\qvfin" + page.language + L"srv.rtf");
    EXPECT_EQ(written, original) << ToUtf8(page.language);
    std::wstring shown;
    if (!ShowRtf(written, &shown)) GTEST_SKIP() << "no rich edit control";
    while (!shown.empty() && (shown.back() == L'\r' || shown.back() == L'\n')) shown.pop_back();
    EXPECT_EQ(shown, page.text) << ToUtf8(page.language);
  }
}

TEST(ReplaceVarInFile, PlainTextInBothEncodings) {
  std::wstring folder = MakeScratchFolder(L"text");
  g_core.setVar(L"DOCDIR", folder.c_str());
  g_core.setVar(L"TEXTVALUE", L"C:\\Users\\Zoë\\{x}");
  // Mode 0 inserts the value without RTF escaping, so its backslashes and braces stay single.
  ASSERT_TRUE(WriteBytes(folder + L"\\in.txt", "Path=%TEXTVALUE%\r\n# comment #Next %NOPE% 100%\r\n"));
  ASSERT_EQ(g_core.replaceVarInFile(L"%DOCDIR%\\in.txt", L"%DOCDIR%\\out.txt", 0), 0);
  EXPECT_EQ(FromUtf8(ReadBytes(folder + L"\\out.txt")),
            L"Path=C:\\Users\\Zoë\\{x}\r\n# comment #Next %NOPE% 100%\r\n");

  // The leading U+FEFF is the UTF-16 byte order mark, and the output must keep it. A hex escape
  // takes in every hex digit that follows, so the text after it must not begin with 0-9 or A-F; P
  // ends it.
  std::wstring wide = L"\xFEFFPfad=%TEXTVALUE% #Next Größe\r\n";
  ASSERT_TRUE(WriteBytes(folder + L"\\in16.txt",
                         std::string((const char *)wide.data(), wide.size() * 2)));
  ASSERT_EQ(g_core.replaceVarInFile(L"%DOCDIR%\\in16.txt", L"%DOCDIR%\\out16.txt", 0), 0);
  std::string out = ReadBytes(folder + L"\\out16.txt");
  EXPECT_EQ(std::wstring((const wchar_t *)out.data(), out.size() / 2),
            L"\xFEFFPfad=C:\\Users\\Zoë\\{x} #Next Größe\r\n");
}

TEST(ReplaceVarInFile, FailuresAreReportedAndWriteNothing) {
  std::wstring folder = MakeScratchFolder(L"fail");
  g_core.setVar(L"DOCDIR", folder.c_str());
  EXPECT_EQ(g_core.replaceVarInFile(L"%DOCDIR%\\missing.rtf", L"%DOCDIR%\\out.rtf", 1),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW((folder + L"\\out.rtf").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(WriteBytes(folder + L"\\in.rtf", "{\\rtf1 x}"));
  EXPECT_EQ(g_core.replaceVarInFile(L"%DOCDIR%\\in.rtf", L"%DOCDIR%\\no\\such\\out.rtf", 1),
            ERROR_PATH_NOT_FOUND);
  // in.rtf exists by now and the target folder is valid, so the error can only come from the mode
  // 7.
  EXPECT_EQ(g_core.replaceVarInFile(L"%DOCDIR%\\in.rtf", L"%DOCDIR%\\out.rtf", 7),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetFileAttributesW((folder + L"\\out.rtf").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(UninstallLog, RecordsFoldersInCallOrderWhileNamed) {
  // g_core is shared between tests, so this relies on no earlier test leaving QVUNINSTLOG set.
  EXPECT_EQ(g_core.addUninstLog(1, L"C:\\nowhere"), 0); // QVUNINSTLOG not set: no log
  std::wstring folder = MakeScratchFolder(L"uninst");
  std::wstring log = folder + L"\\uninst.log";
  g_core.setVar(L"UNINSTDIR", folder.c_str());
  g_core.setVar(L"QVUNINSTLOG", L"%UNINSTDIR%\\uninst.log");
  EXPECT_EQ(g_core.addUninstLog(1, L"C:\\dest\\Varnel 3.2"), 0);
  EXPECT_EQ(g_core.addUninstLog(1, L"C:\\dest\\Varnel 3.2\\Zoë"), 0);
  EXPECT_EQ(g_core.addUninstLog(1, L"C:\\dest\\Varnel 3.2\\Varnelpkg"), 0);
  // Each record is the number passed in, a tab, the folder and CRLF, encoded as UTF-8.
  const std::wstring expected = L"1\tC:\\dest\\Varnel 3.2\r\n"
                                L"1\tC:\\dest\\Varnel 3.2\\Zoë\r\n"
                                L"1\tC:\\dest\\Varnel 3.2\\Varnelpkg\r\n";
  EXPECT_EQ(FromUtf8(ReadBytes(log)), expected);
  g_core.setVar(L"QVUNINSTLOG", L"%UNINSTDIR%\\no\\such\\folder.log");
  EXPECT_EQ(g_core.addUninstLog(1, L"C:\\x"), ERROR_PATH_NOT_FOUND);
  // An empty name switches logging off like an unset one, and also keeps later tests from
  // inheriting the unusable path.
  g_core.setVar(L"QVUNINSTLOG", L"");
  EXPECT_EQ(g_core.addUninstLog(1, L"C:\\y"), 0);
  EXPECT_EQ(FromUtf8(ReadBytes(log)), expected); // nothing added since
}
