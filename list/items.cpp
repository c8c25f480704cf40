// Where items come from: dropped files and folders, and the command line.
#include "list/items.h"

#include <shellapi.h>

#include "app/errors.h"
#include "list/list.h"

namespace {

const char kListFullWarning[] =
    "圧縮リストが一杯の為，ドロップされたファイル又はフォルダ（の一部）を\n"
    "圧縮リストに登録出来ませんでした．";

// The code page of the list, the archiver's command line and the names it
// stores.
const UINT kListCodePage = 932;

// Longest path a MAX_PATH buffer holds with its NUL.
const int kMaxPathLength = MAX_PATH - 1;

// Why an item has no list form. The box names the item by its nearest
// form and says what to do instead.
enum Verdict { kAccepted, kNameNotInCodePage, kFolderNotInCodePage, kTooLong };

const char* const kRefusalTexts[] = {
    "",
    "%s\n"
    "このファイル(フォルダ)の名前には シフトJIS で表せない文字が有る為，\n"
    "圧縮リストに登録出来ませんでした．\n"
    "フォルダに入れて，そのフォルダをドロップして下さい．\n"
    "（フォルダの中の名前はそのまま書庫に格納されます．）",
    "%s\n"
    "このファイル(フォルダ)の在るフォルダの名前には シフトJIS で表せない文字が有る為，\n"
    "圧縮リストに登録出来ませんでした．\n"
    "名前が シフトJIS で表せるフォルダに移してから，ドロップして下さい．",
    "%s\n"
    "このファイル(フォルダ)のパスが長過ぎる為，圧縮リストに登録出来ませんでした．\n"
    "もっと浅いフォルダに移してから，ドロップして下さい．",
};

enum Form { kFormExact, kFormNotInCodePage, kFormTooLong };

// The exact CP932 form of `text` into `out` (MAX_PATH bytes): no best fit,
// no default character, and it reads back as the same text.
Form ListForm(LPCWSTR text, LPSTR out) {
  BOOL usedDefault = FALSE;
  const int needed = WideCharToMultiByte(kListCodePage, WC_NO_BEST_FIT_CHARS, text, -1, NULL, 0, NULL, &usedDefault);
  if (needed == 0 || usedDefault) return kFormNotInCodePage;
  if (needed > MAX_PATH) return kFormTooLong;
  WideCharToMultiByte(kListCodePage, WC_NO_BEST_FIT_CHARS, text, -1, out, MAX_PATH, NULL, &usedDefault);
  WCHAR back[MAX_PATH];
  if (MultiByteToWideChar(kListCodePage, MB_ERR_INVALID_CHARS, out, -1, back, MAX_PATH) == 0) {
    return kFormNotInCodePage;
  }
  // Unit by unit: lstrcmpW compares by the locale's rules, which may call
  // two different names equal.
  for (int i = 0; back[i] == text[i]; ++i) {
    if (text[i] == L'\0') return kFormExact;
  }
  return kFormNotInCodePage;
}

Verdict VerdictOf(Form form, Verdict notInCodePage) {
  if (form == kFormExact) return kAccepted;
  return form == kFormTooLong ? kTooLong : notInCodePage;
}

// The list form of one absolute path (no trailing backslash but the root's)
// into `out` (MAX_PATH bytes).
Verdict ItemForm(LPCWSTR path, LPSTR out) {
  const Form whole = ListForm(path, out);
  if (whole != kFormNotInCodePage) return VerdictOf(whole, kAccepted);

  // The item keeps its own name; only its folders may take their 8.3 forms.
  LPCWSTR slash = NULL;
  for (LPCWSTR p = path; *p != L'\0'; ++p) {
    if (*p == L'\\') slash = p;
  }
  if (slash == NULL || slash[1] == L'\0') return kFolderNotInCodePage;
  char name[MAX_PATH];
  const Verdict nameVerdict = VerdictOf(ListForm(slash + 1, name), kNameNotInCodePage);
  if (nameVerdict != kAccepted) return nameVerdict;

  // The root keeps its backslash: "C:" alone would be the current folder.
  int folderLength = static_cast<int>(slash - path);
  if (folderLength == 0 || path[folderLength - 1] == L':') ++folderLength;
  if (folderLength > kMaxPathLength) return kTooLong;
  WCHAR folder[MAX_PATH];
  lstrcpynW(folder, path, folderLength + 1);
  WCHAR shortFolder[MAX_PATH];
  const DWORD shortLength = GetShortPathNameW(folder, shortFolder, MAX_PATH);
  if (shortLength == 0) return kFolderNotInCodePage;
  if (shortLength >= MAX_PATH) return kTooLong;
  const Verdict folderVerdict = VerdictOf(ListForm(shortFolder, out), kFolderNotInCodePage);
  if (folderVerdict != kAccepted) return folderVerdict;

  // Whether the folder ends in a backslash is read from its UTF-16 form: a
  // double-byte character's second byte may be 0x5C.
  const bool separator = shortFolder[shortLength - 1] != L'\\';
  const int used = lstrlenA(out);
  const int nameLength = lstrlenA(name);
  if (used + (separator ? 1 : 0) + nameLength > kMaxPathLength) return kTooLong;
  if (separator) lstrcatA(out, "\\");
  lstrcatA(out, name);
  return kAccepted;
}

// The box for a refused item, naming it by its nearest CP932 form.
void RefuseItem(HWND owner, LPCWSTR path, Verdict verdict) {
  HANDLE heap = GetProcessHeap();
  const int size = WideCharToMultiByte(kListCodePage, 0, path, -1, NULL, 0, NULL, NULL);
  LPSTR nearest = size > 0 ? static_cast<LPSTR>(HeapAlloc(heap, 0, size)) : NULL;
  if (nearest != NULL) WideCharToMultiByte(kListCodePage, 0, path, -1, nearest, size, NULL, NULL);
  MessageBoxF(owner, kRefusalTexts[verdict], ZUBO_ERROR_CAPTION, ZUBO_MB_WARNING, nearest != NULL ? nearest : "");
  if (nearest != NULL) HeapFree(heap, 0, nearest);
}

// The next component of a path: skips a run of backslashes, then takes
// everything up to the next backslash or the end.
LPWSTR NextComponent(LPWSTR* cursor, int* length) {
  LPWSTR p = *cursor;
  while (*p == L'\\') ++p;
  LPWSTR start = p;
  while (*p != L'\0' && *p != L'\\') ++p;
  *cursor = p;
  *length = static_cast<int>(p - start);
  return start;
}

// Appends "\" and `length` characters of `text` to `path` (a MAX_PATH buffer
// holding `*used` characters); false when that would not fit.
bool AppendComponent(LPWSTR path, int* used, LPCWSTR text, int length) {
  if (*used + 1 + length > kMaxPathLength) return false;
  path[(*used)++] = L'\\';
  CopyMemory(path + *used, text, length * sizeof(WCHAR));
  *used += length;
  path[*used] = L'\0';
  return true;
}

enum Resolution { kResolved, kNotFound, kOverLong };

// The long form of one absolute path of the tail into `longPath` (MAX_PATH
// characters), component by component as the directory reports it. A
// UTF-16 form longer than a list line has no list form either.
Resolution LongForm(LPWSTR path, LPWSTR longPath) {
  WCHAR search[MAX_PATH];
  LPWSTR cursor = path;
  int length;
  LPWSTR drive = NextComponent(&cursor, &length);
  if (length != 2 || !IsCharAlphaW(drive[0]) || drive[1] != L':') return kNotFound;
  lstrcpynW(search, drive, 3);
  lstrcpyW(longPath, search);
  int searchUsed = 2, longUsed = 2;

  for (;;) {
    LPWSTR component = NextComponent(&cursor, &length);
    if (length == 0) break;
    if (!AppendComponent(search, &searchUsed, component, length)) return kOverLong;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(search, &found);
    if (find == INVALID_HANDLE_VALUE) return kNotFound;
    if (!FindClose(find)) return kNotFound;
    found.cFileName[MAX_PATH - 1] = L'\0';
    if (!AppendComponent(longPath, &longUsed, found.cFileName, lstrlenW(found.cFileName))) return kOverLong;
  }
  if (longUsed == 2) lstrcpyW(longPath + 2, L"\\");
  return kResolved;
}

// Resolves one path of the tail and appends it, or refuses it with its box;
// false when it cannot be resolved or the list is full.
bool AddOnePath(HWND list, LPWSTR path) {
  WCHAR longPath[MAX_PATH];
  const Resolution resolution = LongForm(path, longPath);
  if (resolution == kNotFound) return false;
  if (resolution == kOverLong) {
    RefuseItem(GetParent(list), path, kTooLong);
    return true;
  }
  char item[MAX_PATH];
  const Verdict verdict = ItemForm(longPath, item);
  if (verdict != kAccepted) {
    RefuseItem(GetParent(list), longPath, verdict);
    return true;
  }
  if (!ListHasRoomFor(list, item)) return false;
  AppendListItem(list, item);
  return true;
}

// Cuts the tail into paths in place: every blank separates, runs of blanks
// count as one. Fills `paths` and closes it with an empty entry.
void SplitAtBlanks(LPWSTR text, LPWSTR* paths) {
  int count = 0;
  LPWSTR p = text;
  for (;;) {
    while (*p == L' ') *p++ = L'\0';
    if (*p == L'\0') break;
    paths[count++] = p;
    while (*p != L'\0' && *p != L' ') ++p;
  }
  paths[count] = NULL;
}

}  // namespace

void OnDropFiles(HWND hwndMain, HDROP hDrop) {
  SetForegroundWindow(hwndMain);
  const UINT count = DragQueryFileW(hDrop, 0xFFFFFFFF, NULL, 0);
  EnableWindow(g_hList, FALSE);
  HANDLE heap = GetProcessHeap();
  bool full = false;
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(hDrop, i, NULL, 0);
    WCHAR buffer[MAX_PATH];
    LPWSTR path = buffer;
    UINT room = MAX_PATH;
    LPWSTR block = NULL;
    if (length >= MAX_PATH) {
      // Whole, so that the box names it; a path this long is refused anyway.
      block = static_cast<LPWSTR>(HeapAlloc(heap, 0, (length + 1) * sizeof(WCHAR)));
      if (block != NULL) {
        path = block;
        room = length + 1;
      }
    }
    path[0] = L'\0';
    DragQueryFileW(hDrop, i, path, room);
    char item[MAX_PATH];
    // A path cut by the buffer is never taken for the item.
    const Verdict verdict = length >= MAX_PATH ? kTooLong : ItemForm(path, item);
    if (verdict != kAccepted) {
      RefuseItem(hwndMain, path, verdict);
    } else if (!ListHasRoomFor(g_hList, item)) {
      // The rest of the drop is refused rather than added out of order.
      full = true;
    } else {
      AppendListItem(g_hList, item);
    }
    if (block != NULL) HeapFree(heap, 0, block);
    if (full) break;
  }
  EnableWindow(g_hList, TRUE);
  DragFinish(hDrop);
  if (full) MessageBoxA(hwndMain, kListFullWarning, ZUBO_ERROR_CAPTION, ZUBO_MB_WARNING);
}

int AddStartupItems(HWND list, LPCWSTR tail) {
  const int length = tail != NULL ? lstrlenW(tail) : 0;
  if (length == 0) return 1;

  HANDLE heap = GetProcessHeap();
  LPWSTR text = static_cast<LPWSTR>(HeapAlloc(heap, 0, (length + 1) * sizeof(WCHAR)));
  if (text == NULL) return 0;
  // (length + 1) / 2 paths at most, and the closing empty entry.
  LPWSTR* paths = static_cast<LPWSTR*>(HeapAlloc(heap, 0, (length + 3) / 2 * sizeof(LPWSTR)));
  if (paths == NULL) {
    HeapFree(heap, 0, text);
    return 0;
  }
  CopyMemory(text, tail, (length + 1) * sizeof(WCHAR));
  SplitAtBlanks(text, paths);

  int result = 1;
  for (LPWSTR* path = paths; *path != NULL; ++path) {
    if (!AddOnePath(list, *path)) {
      result = 0;
      break;
    }
  }
  HeapFree(heap, 0, paths);
  HeapFree(heap, 0, text);
  return result;
}
