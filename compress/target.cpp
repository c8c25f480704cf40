// Where the archive goes: the Save As dialog and the folder it opens in.
#include "compress/target.h"

#include <commdlg.h>

#include "list/list.h"

namespace {

const char kDefaultArchiveName[] = "新しい書庫";
const char kDialogTitle[] = "圧縮して保存";
// Pairs of description and pattern; the literal's own NUL closes the block
// with the double NUL the dialog looks for.
const char kFilter[] = "ＬＨＡ書庫 (*.LZH)\0*.LZH\0すべてのファイル (*.*)\0*.*\0";

// A run of consecutive error codes and the names of their constants.
struct ErrorNameRange {
  int firstCode;
  int count;
  const char* const* names;
};

const char* const kGeneralNames[] = {
    "CDERR_GENERALCODES",    "CDERR_STRUCTSIZE",      "CDERR_INITIALIZATION", "CDERR_NOTEMPLATE",
    "CDERR_NOHINSTANCE",     "CDERR_LOADSTRFAILURE",  "CDERR_FINDRESFAILURE", "CDERR_LOADRESFAILURE",
    "CDERR_LOCKRESFAILURE",  "CDERR_MEMALLOCFAILURE", "CDERR_MEMLOCKFAILURE", "CDERR_NOHOOK",
    "CDERR_REGISTERMSGFAIL",
};
const char* const kPrintNames[] = {
    "PDERR_PRINTERCODES",     "PDERR_SETUPFAILURE",   "PDERR_PARSEFAILURE",    "PDERR_RETDEFFAILURE",
    "PDERR_LOADDRVFAILURE",   "PDERR_GETDEVMODEFAIL", "PDERR_INITFAILURE",     "PDERR_NODEVICES",
    "PDERR_NODEFAULTPRN",     "PDERR_DNDMMISMATCH",   "PDERR_CREATEICFAILURE", "PDERR_PRINTERNOTFOUND",
    "PDERR_DEFAULTDIFFERENT",
};
const char* const kFontNames[] = {
    "CFERR_CHOOSEFONTCODES",
    "CFERR_NOFONTS",
    "CFERR_MAXLESSTHANMIN",
};
const char* const kFileNames[] = {
    "FNERR_FILENAMECODES",
    "FNERR_SUBCLASSFAILURE",
    "FNERR_INVALIDFILENAME",
    "FNERR_BUFFERTOOSMALL",
};
const char* const kFindReplaceNames[] = {
    "FRERR_FINDREPLACECODES",
    "FRERR_BUFFERLENGTHZERO",
};
const char* const kColorNames[] = {"CCERR_CHOOSECOLORCODES"};
const char* const kDialogFailureNames[] = {"CDERR_DIALOGFAILURE"};

#define NAME_RANGE(first, names) \
  { first, static_cast<int>(sizeof names / sizeof names[0]), names }
const ErrorNameRange kErrorNames[] = {
    NAME_RANGE(0x0000, kGeneralNames),       NAME_RANGE(0x1000, kPrintNames),       NAME_RANGE(0x2000, kFontNames),
    NAME_RANGE(0x3000, kFileNames),          NAME_RANGE(0x4000, kFindReplaceNames), NAME_RANGE(0x5000, kColorNames),
    NAME_RANGE(0xFFFF, kDialogFailureNames),
};
#undef NAME_RANGE

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

int ChooseArchivePath(HWND owner, LPSTR path, int* errorCode) {
  char initialDir[MAX_PATH];
  lstrcpynA(initialDir, path, MAX_PATH);
  lstrcpynA(path, kDefaultArchiveName, MAX_PATH);

  OPENFILENAMEA dialog;
  ZeroMemory(&dialog, sizeof dialog);
  // The record as Windows 95 and NT 4 knew it, without the later fields.
  dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = kFilter;
  dialog.nFilterIndex = 0;
  dialog.lpstrFile = path;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrInitialDir = initialDir;
  dialog.lpstrTitle = kDialogTitle;
  dialog.Flags = OFN_LONGNAMES | OFN_NONETWORKBUTTON | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;

  if (GetSaveFileNameA(&dialog)) {
    *errorCode = 0;
    return 1;
  }
  *errorCode = static_cast<int>(CommDlgExtendedError());
  path[0] = '\0';
  return 0;
}

LPCSTR CommDlgErrorName(int code) {
  for (const ErrorNameRange& range : kErrorNames) {
    if (code >= range.firstCode && code < range.firstCode + range.count) return range.names[code - range.firstCode];
  }
  return NULL;
}

void ParentDirectory(LPSTR path) {
  const int length = lstrlenA(path);
  if (length == 3) return;  // a drive root such as "E:\"

  // Everything up to the drive stays even without a separator ("C:x" -> "C:").
  int keep = (length >= 2 && path[1] == ':') ? 2 : 0;
  for (int i = keep; path[i] != '\0'; ++i) {
    if (IsDBCSLeadByte(static_cast<BYTE>(path[i]))) {
      if (path[i + 1] == '\0') break;  // a lone lead byte at the end
      ++i;                             // the trail byte belongs to the character
    } else if (IsSeparator(path[i])) {
      keep = i + 1;
    }
  }
  path[keep] = '\0';
}

void ReadFirstItemDirectory(HWND list, LPSTR buffer) {
  ReadListItem(list, 0, buffer);
  ParentDirectory(buffer);
}
