// The version resources of zubo.exe and UNLHA32.DLL as Windows reads them
// (Explorer's Properties > Details goes through the same calls): the Japanese
// block 041103A4, its translation, the fields, and numbers that match them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The folder of the build's programs: this test lives one below it.
std::string ProgramFolder() {
  // Each erase cuts the path at its last separator: "build\tests\t.exe" loses "\t.exe" and then
  // "\tests", leaving "build", to which a backslash is added.
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
  std::string folder(path, n);
  for (int up = 0; up < 2; ++up) folder.erase(folder.find_last_of("\\/"));
  return folder + "\\";
}

// The size is asked first and the buffer is sized to it. A size of zero, or a failed read, gives
// an empty vector, which the tests take to mean no version resource.
std::vector<char> ReadVersionInfo(const std::string& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, block.data())) block.clear();
  return block;
}

struct Expected {
  const char* file;
  DWORD fileType;
  DWORD versionMS, versionLS;
  std::vector<std::pair<const char*, const char*>> fields;
};

// MAKELONG(low, high) puts the first argument in the low word. So zubo.exe expects 0.4 (MS) and
// 1.0 (LS), and UNLHA32.DLL expects 1.0 and 0.0.
const Expected kFiles[] = {
    {"zubo.exe",
     VFT_APP,
     MAKELONG(4, 0),
     MAKELONG(0, 1),
     {{"ProductName", "Zubo"},
      {"FileDescription", "Zubo - ファイルとフォルダを LZH 書庫に纏めるツール"},
      {"FileVersion", "0.04A"},
      {"ProductVersion", "0.04A"},
      {"InternalName", "zubo"},
      {"OriginalFilename", "zubo.exe"}}},
    {"UNLHA32.DLL",
     VFT_DLL,
     MAKELONG(0, 1),
     0,
     {{"ProductName", "UNLHA32.DLL"},
      {"FileDescription", "LZH 書庫ライブラリ"},
      {"FileVersion", "1.00"},
      {"ProductVersion", "1.00"},
      {"InternalName", "UNLHA32"},
      {"OriginalFilename", "UNLHA32.DLL"}}},
};

// The same checks run for each row of kFiles. SCOPED_TRACE labels each failure with the file, and
// the first failed ASSERT ends the whole test.
TEST(VersionResource, JapaneseBlockWithEveryField) {
  for (const Expected& e : kFiles) {
    SCOPED_TRACE(e.file);
    std::vector<char> info = ReadVersionInfo(ProgramFolder() + e.file);
    ASSERT_FALSE(info.empty()) << "no version resource, error " << GetLastError();

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    // The root query "\\" returns the fixed part. Its size is checked before any field is read
    // through the pointer.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &size));
    ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, e.versionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, e.versionLS);
    // The product version must equal the file version, so one pair of numbers serves both.
    EXPECT_EQ(fixed->dwProductVersionMS, e.versionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, e.versionLS);
    EXPECT_EQ(fixed->dwFileType, e.fileType);

    // The translation value is a list of WORD pairs (language, code page). Four bytes is exactly
    // one pair: 0x0411 (Japanese) and 932, which is 0x03A4 and makes up the block name 041103A4.
    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size));
    ASSERT_EQ(size, 4u) << "one translation";
    EXPECT_EQ(translation[0], 0x0411);
    EXPECT_EQ(translation[1], 932);

    for (const auto& [field, value] : e.fields) {
      SCOPED_TRACE(field);
      char* text = nullptr;
      // The string block is named by that same language and code page in hex, followed by the
      // field's name.
      const std::string query = std::string("\\StringFileInfo\\041103A4\\") + field;
      ASSERT_TRUE(VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &size));
      EXPECT_STREQ(text, value);
    }
  }
}

// The library's version resource tells what UnlhaGetVersion answers (100 = 1.00).
TEST(VersionResource, LibraryNumbersMatchUnlhaGetVersion) {
  const std::string path = ProgramFolder() + "UNLHA32.DLL";
  std::vector<char> info = ReadVersionInfo(path);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &size));
  HMODULE library = LoadLibraryA(path.c_str());
  ASSERT_NE(library, nullptr);
  // WINAPI here must match the export's calling convention, or the call would unbalance the stack.
  typedef WORD(WINAPI * GetVersionProc)(void);
  // The FARPROC passes through void* so the cast to the typed pointer compiles cleanly.
  GetVersionProc getVersion =
      reinterpret_cast<GetVersionProc>(reinterpret_cast<void*>(GetProcAddress(library, "UnlhaGetVersion")));
  ASSERT_NE(getVersion, nullptr);
  // A file version whose MS word holds 1 (high) and 0 (low) gives 1 * 100 + 0 = 100, which is how
  // 1.00 is written.
  EXPECT_EQ(getVersion(), HIWORD(fixed->dwFileVersionMS) * 100 + LOWORD(fixed->dwFileVersionMS));
  FreeLibrary(library);
}

}  // namespace
