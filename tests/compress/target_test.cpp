// The archive target: the parent directory of an item, the Save As dialog
// record and the names of the dialog's error codes.
#include <gtest/gtest.h>

#include <cderr.h>

#include <string>

#include "compress/target.h"
#include "tests/compress/save_as_fake.h"

namespace {

std::string Parent(const std::string& path) {
  char buffer[MAX_PATH];
  lstrcpynA(buffer, path.c_str(), MAX_PATH);
  ParentDirectory(buffer);
  return buffer;
}

TEST(ParentDirectory, CodePageOfTheTestIs932) {
  // The double-byte cases below mean nothing in another code page.
  ASSERT_EQ(932u, GetACP());
  EXPECT_EQ(std::string("\x83\x5c"), "ソ");
  EXPECT_EQ(std::string("\x95\x5c"), "表");
}

TEST(ParentDirectory, KeepsTheTextUpToTheLastSeparator) {
  struct Case {
    const char* path;
    const char* parent;
  } cases[] = {
      {"C:\\data\\a.txt", "C:\\data\\"},
      {"C:\\data\\photos", "C:\\data\\"},
      {"C:\\a.txt", "C:\\"},
      {"C:\\data\\", "C:\\data\\"},
      {"", ""},
      // Drive roots stay as they are.
      {"E:\\", "E:\\"},
      {"E:/", "E:/"},
      {"C:", "C:"},
      {"C:a.txt", "C:"},
      {"a.txt", ""},
      // Forward slashes separate too, also mixed with backslashes.
      {"C:/data/a.txt", "C:/data/"},
      {"C:\\data/sub\\a.txt", "C:\\data/sub\\"},
      {"C:\\data\\sub/a.txt", "C:\\data\\sub/"},
      {"\\\\server\\share\\a.txt", "\\\\server\\share\\"},
      // Double-byte characters whose trail byte is 0x5C, at the end and in the middle.
      {"C:\\データ\\表", "C:\\データ\\"},
      {"C:\\表", "C:\\"},
      {"C:\\ソ", "C:\\"},
      {"C:\\ソフト\\readme.txt", "C:\\ソフト\\"},
      {"C:\\表示\\ソース\\一覧表", "C:\\表示\\ソース\\"},
      {"C:\\data\\表ソ表", "C:\\data\\"},
      {"C:\\表\\", "C:\\表\\"},
      {"C:\\表/ソ", "C:\\表/"},
      // A lead byte cut off at the end of the text is a character of its own.
      {"C:\\a\x83", "C:\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.parent, Parent(c.path)) << "path: " << c.path;
}

TEST(ParentDirectory, LongPathsStayInTheirBuffer) {
  // Items reach 259 characters, so a directory or a name can be longer
  // than 255 characters; the result is still the path up to its last
  // separator, and nothing is written past the 260-byte buffer.
  const std::string longDirectory = "C:\\" + std::string(254, 'd') + "\\";  // 258 characters
  std::string doubleByteName = "C:\\";
  for (int i = 0; i < 128; ++i) doubleByteName += "表";  // 256 bytes, every second one 0x5C
  struct Case {
    std::string path;
    std::string parent;
  } cases[] = {
      {longDirectory + "x", longDirectory},
      {longDirectory, longDirectory},
      {"C:\\" + std::string(256, 'n'), "C:\\"},
      {doubleByteName, "C:\\"},
      {"C:\\" + std::string(128, 'a') + "\\" + std::string(127, 'b'), "C:\\" + std::string(128, 'a') + "\\"},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.path.size(), 259u);
    char buffer[MAX_PATH + 16];
    memset(buffer, 'G', sizeof buffer);  // guard bytes past the path buffer
    memcpy(buffer, c.path.c_str(), c.path.size() + 1);
    ParentDirectory(buffer);
    EXPECT_EQ(c.parent, std::string(buffer)) << c.path.substr(0, 8);
    EXPECT_EQ(std::string(16, 'G'), std::string(buffer + MAX_PATH, 16));
  }
}

TEST(CommDlgErrorName, NamesEveryConstantOfTheErrorHeader) {
#define ROW(constant) \
  { constant, #constant }
  struct Row {
    int code;
    const char* name;
  } rows[] = {
      ROW(CDERR_GENERALCODES),    ROW(CDERR_STRUCTSIZE),       ROW(CDERR_INITIALIZATION),   ROW(CDERR_NOTEMPLATE),
      ROW(CDERR_NOHINSTANCE),     ROW(CDERR_LOADSTRFAILURE),   ROW(CDERR_FINDRESFAILURE),   ROW(CDERR_LOADRESFAILURE),
      ROW(CDERR_LOCKRESFAILURE),  ROW(CDERR_MEMALLOCFAILURE),  ROW(CDERR_MEMLOCKFAILURE),   ROW(CDERR_NOHOOK),
      ROW(CDERR_REGISTERMSGFAIL), ROW(PDERR_PRINTERCODES),     ROW(PDERR_SETUPFAILURE),     ROW(PDERR_PARSEFAILURE),
      ROW(PDERR_RETDEFFAILURE),   ROW(PDERR_LOADDRVFAILURE),   ROW(PDERR_GETDEVMODEFAIL),   ROW(PDERR_INITFAILURE),
      ROW(PDERR_NODEVICES),       ROW(PDERR_NODEFAULTPRN),     ROW(PDERR_DNDMMISMATCH),     ROW(PDERR_CREATEICFAILURE),
      ROW(PDERR_PRINTERNOTFOUND), ROW(PDERR_DEFAULTDIFFERENT), ROW(CFERR_CHOOSEFONTCODES),  ROW(CFERR_NOFONTS),
      ROW(CFERR_MAXLESSTHANMIN),  ROW(FNERR_FILENAMECODES),    ROW(FNERR_SUBCLASSFAILURE),  ROW(FNERR_INVALIDFILENAME),
      ROW(FNERR_BUFFERTOOSMALL),  ROW(FRERR_FINDREPLACECODES), ROW(FRERR_BUFFERLENGTHZERO), ROW(CCERR_CHOOSECOLORCODES),
      ROW(CDERR_DIALOGFAILURE),
  };
#undef ROW
  for (const Row& row : rows) {
    const char* name = CommDlgErrorName(row.code);
    ASSERT_NE(nullptr, name) << row.name;
    EXPECT_STREQ(row.name, name) << std::hex << row.code;
  }
  EXPECT_EQ(37u, sizeof rows / sizeof rows[0]);
  EXPECT_STREQ("CDERR_GENERALCODES", CommDlgErrorName(0));
  EXPECT_STREQ("CDERR_DIALOGFAILURE", CommDlgErrorName(0xFFFF));
  EXPECT_STREQ("FNERR_BUFFERTOOSMALL", CommDlgErrorName(0x3003));
}

TEST(CommDlgErrorName, CodesBetweenAndBeyondTheConstantsHaveNoName) {
  const int codes[] = {0x000D, 0x0FFF, 0x100D,  0x1FFF,  0x2003, 0x3004,  0x4002,    0x5001,
                       0x6000, 0xFFFE, 0x10000, 0x1FFFF, -1,     -0xFFFF, 0x7FFFFFFF};
  for (int code : codes) EXPECT_EQ(nullptr, CommDlgErrorName(code)) << std::hex << code;
}

TEST(ChooseArchivePath, TheDialogRecordAsTheDialogReceivesIt) {
  SaveAsDialog dialog;
  dialog.choose = "D:\\out\\x.lzh";
  const HWND owner = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x1234));
  char path[MAX_PATH] = "C:\\data\\";
  int errorCode = -1;
  ASSERT_EQ(1, ChooseArchivePath(owner, path, &errorCode));
  ASSERT_EQ(1, dialog.calls);

  const OPENFILENAMEA& r = dialog.record;
  EXPECT_EQ(static_cast<DWORD>(OPENFILENAME_SIZE_VERSION_400A), r.lStructSize);
  EXPECT_LT(r.lStructSize, sizeof(OPENFILENAMEA));
  if (sizeof(void*) == 4) {
    EXPECT_EQ(76u, r.lStructSize);
  }
  EXPECT_EQ(owner, r.hwndOwner);
  EXPECT_EQ(nullptr, r.hInstance);
  // Four strings, each with its NUL, and one more NUL.
  const char filter[] = "ＬＨＡ書庫 (*.LZH)\0*.LZH\0すべてのファイル (*.*)\0*.*\0";
  EXPECT_EQ(std::string(filter, sizeof filter), dialog.filterBlock);
  // Full-width "ＬＨＡ" and "書庫" in code page 932, then the half-width rest.
  EXPECT_EQ(0, dialog.filterBlock.compare(0, 10, "\x82\x6b\x82\x67\x82\x60\x8f\x91\x8c\xc9"));
  EXPECT_EQ(nullptr, r.lpstrCustomFilter);
  EXPECT_EQ(0u, r.nMaxCustFilter);
  EXPECT_EQ(0u, r.nFilterIndex);
  EXPECT_EQ(path, r.lpstrFile) << "the caller's buffer is the dialog's file buffer";
  EXPECT_EQ("新しい書庫", dialog.presetName);
  EXPECT_EQ(static_cast<DWORD>(MAX_PATH), r.nMaxFile);
  EXPECT_EQ(nullptr, r.lpstrFileTitle);
  EXPECT_EQ(0u, r.nMaxFileTitle);
  EXPECT_EQ("C:\\data\\", dialog.initialDir);
  EXPECT_NE(static_cast<LPCSTR>(path), r.lpstrInitialDir) << "a private copy of the folder";
  EXPECT_EQ("圧縮して保存", dialog.title);
  EXPECT_EQ(static_cast<DWORD>(OFN_LONGNAMES | OFN_NONETWORKBUTTON | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY), r.Flags);
  EXPECT_EQ(0x220804u, r.Flags);
  EXPECT_EQ(0u, r.nFileOffset);
  EXPECT_EQ(0u, r.nFileExtension);
  EXPECT_EQ(nullptr, r.lpstrDefExt);
  EXPECT_EQ(0, r.lCustData);
  EXPECT_EQ(nullptr, reinterpret_cast<void*>(r.lpfnHook));
  EXPECT_EQ(nullptr, r.lpTemplateName);
  // The fields Windows 2000 added stay zero.
  EXPECT_EQ(nullptr, r.pvReserved);
  EXPECT_EQ(0u, r.dwReserved);
  EXPECT_EQ(0u, r.FlagsEx);

  EXPECT_STREQ("D:\\out\\x.lzh", path);
  EXPECT_EQ(0, errorCode);
}

TEST(ChooseArchivePath, StartingFoldersAndOutcomes) {
  struct Case {
    const char* startingFolder;
    const char* choose;  // nullptr: the dialog returns no path
    DWORD extendedError;
    int result;
    const char* path;  // the buffer afterwards
  } cases[] = {
      // The preset name accepted as it stands: no extension is added.
      {"C:\\data\\", "C:\\data\\新しい書庫", 0, 1, "C:\\data\\新しい書庫"},
      {"E:\\", "E:\\b.LZH", 0, 1, "E:\\b.LZH"},
      {"", "C:\\x.lzh", 0, 1, "C:\\x.lzh"},
      {"C:\\データ\\", nullptr, 0, 0, ""},                    // cancelled
      {"C:\\data\\", nullptr, FNERR_INVALIDFILENAME, 0, ""},  // failed
      {"C:\\data\\", nullptr, CDERR_DIALOGFAILURE, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startingFolder);
    SaveAsDialog dialog;
    dialog.choose = c.choose;
    dialog.extendedError = c.extendedError;
    char path[MAX_PATH];
    lstrcpyA(path, c.startingFolder);
    int errorCode = -1;
    EXPECT_EQ(c.result, ChooseArchivePath(NULL, path, &errorCode));
    EXPECT_EQ(static_cast<int>(c.extendedError), errorCode);
    EXPECT_STREQ(c.path, path);
    EXPECT_EQ(c.startingFolder, dialog.initialDir);
    EXPECT_EQ("新しい書庫", dialog.presetName);
  }
}

TEST(ReadFirstItemDirectory, TheFolderOfTheFirstItem) {
  struct Case {
    const char* text;
    const char* folder;
  } cases[] = {
      {"C:\\data\\a.txt\r\nD:\\other\\b.txt\r\n", "C:\\data\\"},
      {"E:\\\r\nC:\\data\\a.txt\r\n", "E:\\"},
      {"C:\\データ\\表\r\n", "C:\\データ\\"},
      {"", ""},
  };
  const HWND list =
      CreateWindowExA(0, "EDIT", "", ES_MULTILINE | WS_HSCROLL | WS_VSCROLL, 0, 0, 400, 200, NULL, NULL, NULL, NULL);
  ASSERT_NE(nullptr, list);
  for (const Case& c : cases) {
    SetWindowTextA(list, c.text);
    char buffer[MAX_PATH];
    memset(buffer, 'x', sizeof buffer);
    ReadFirstItemDirectory(list, buffer);
    EXPECT_STREQ(c.folder, buffer) << c.text;
  }
  DestroyWindow(list);
}

}  // namespace
