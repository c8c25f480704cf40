// Where items come from: dropped files and folders, and the command line.
#include "list/items.h"

#include <shellapi.h>

#include "app/errors.h"
#include "list/list.h"

namespace {

const char kListFullWarning[] =
    "圧縮リストが一杯の為，ドロップされたファイル又はフォルダ（の一部）を\n"
    "圧縮リストに登録出来ませんでした．";

// Longest path a MAX_PATH buffer holds with its NUL.
const int kMaxPathLength = MAX_PATH - 1;

// The next component of a path: skips a run of backslashes, then takes
// everything up to the next backslash or the end. A 0x5C that is the second
// byte of a double-byte character belongs to the component.
LPSTR NextComponent(LPSTR* cursor, int* length) {
  LPSTR p = *cursor;
  while (*p == '\\') ++p;
  LPSTR start = p;
  while (*p != '\0' && *p != '\\') {
    if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] != '\0') ++p;
    ++p;
  }
  *cursor = p;
  *length = static_cast<int>(p - start);
  return start;
}

// Appends "\" and `length` bytes of `text` to `path` (a MAX_PATH buffer
// holding `*used` bytes); false when that would not fit.
bool AppendComponent(LPSTR path, int* used, LPCSTR text, int length) {
  if (*used + 1 + length > kMaxPathLength) return false;
  path[(*used)++] = '\\';
  CopyMemory(path + *used, text, length);
  *used += length;
  path[*used] = '\0';
  return true;
}

// Turns one absolute path of the tail into its long form and appends it.
bool AddOnePath(HWND list, LPSTR path) {
  char search[MAX_PATH];
  char longPath[MAX_PATH];
  LPSTR cursor = path;
  int length;
  LPSTR drive = NextComponent(&cursor, &length);
  if (length != 2 || !IsCharAlphaA(drive[0]) || drive[1] != ':') return false;
  CopyMemory(search, drive, 2);
  search[2] = '\0';
  lstrcpyA(longPath, search);
  int searchUsed = 2, longUsed = 2;

  for (;;) {
    LPSTR component = NextComponent(&cursor, &length);
    if (length == 0) break;
    if (!AppendComponent(search, &searchUsed, component, length)) return false;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(search, &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    if (!FindClose(find)) return false;
    found.cFileName[MAX_PATH - 1] = '\0';
    if (!AppendComponent(longPath, &longUsed, found.cFileName, lstrlenA(found.cFileName))) return false;
  }
  if (longUsed == 2) {
    longPath[2] = '\\';
    longPath[3] = '\0';
  }
  if (!ListHasRoomFor(list, longPath)) return false;
  AppendListItem(list, longPath);
  return true;
}

// Cuts the tail into paths in place: every blank separates, runs of blanks
// count as one. Fills `paths` and closes it with an empty entry.
void SplitAtBlanks(LPSTR text, LPSTR* paths) {
  int count = 0;
  LPSTR p = text;
  for (;;) {
    while (*p == ' ') *p++ = '\0';
    if (*p == '\0') break;
    paths[count++] = p;
    while (*p != '\0' && *p != ' ') ++p;
  }
  paths[count] = NULL;
}

}  // namespace

void OnDropFiles(HWND hwndMain, HDROP hDrop) {
  SetForegroundWindow(hwndMain);
  const UINT count = DragQueryFileA(hDrop, 0xFFFFFFFF, NULL, 0);
  EnableWindow(g_hList, FALSE);
  bool full = false;
  for (UINT i = 0; i < count; ++i) {
    char path[MAX_PATH];
    path[0] = '\0';
    DragQueryFileA(hDrop, i, path, MAX_PATH);
    // The rest of the drop is refused rather than added out of order.
    if (!ListHasRoomFor(g_hList, path)) {
      full = true;
      break;
    }
    AppendListItem(g_hList, path);
  }
  EnableWindow(g_hList, TRUE);
  DragFinish(hDrop);
  if (full) MessageBoxA(hwndMain, kListFullWarning, ZUBO_ERROR_CAPTION, ZUBO_MB_WARNING);
}

int AddStartupItems(HWND list, LPCSTR tail) {
  const int length = tail != NULL ? lstrlenA(tail) : 0;
  if (length == 0) return 1;

  HANDLE heap = GetProcessHeap();
  LPSTR text = static_cast<LPSTR>(HeapAlloc(heap, 0, length + 1));
  if (text == NULL) return 0;
  // (length + 1) / 2 paths at most, and the closing empty entry.
  LPSTR* paths = static_cast<LPSTR*>(HeapAlloc(heap, 0, (length + 3) / 2 * sizeof(LPSTR)));
  if (paths == NULL) {
    HeapFree(heap, 0, text);
    return 0;
  }
  CopyMemory(text, tail, length + 1);
  SplitAtBlanks(text, paths);

  int result = 1;
  for (LPSTR* path = paths; *path != NULL; ++path) {
    if (!AddOnePath(list, *path)) {
      result = 0;
      break;
    }
  }
  HeapFree(heap, 0, paths);
  HeapFree(heap, 0, text);
  return result;
}
