// The compression list control and its text model.
//
// The list is the text of a multi-line edit control of the private class
// "CUSTEDIT": one item per line, each followed by "\r\n". The control is a
// display with two mouse gestures (right click deletes the line under the
// pointer, left double-click compresses and closes); it never keeps the focus.
#include "list/list.h"

#include <commctrl.h>

#include "app/errors.h"
#include "app/startup.h"
#include "compress/run.h"
#include "res/resource.h"
#include "ui/toolbar.h"

HWND g_hList = NULL;
WNDPROC g_pfnEditProc = NULL;
int g_listModified = 0;
int g_itemCount = 0;

namespace {

const char kListClass[] = "CUSTEDIT";
const WPARAM kListTextLimit = 0xFFFF;
const char kLineEnd[] = "\r\n";
const int kLineEndLength = 2;

// Left double-click, also what IDM_COMPRESS_EXIT delivers: compress, and
// close the program when the run went through.
void CompressThenClose(HWND list) {
  if (SendMessageA(list, WM_GETTEXTLENGTH, 0, 0) == 0) return;
  HWND main = GetParent(list);
  SendMessageA(main, WM_COMMAND, IDM_COMPRESS, 0);
  if (g_runFailed == 0) SendMessageA(main, WM_USER, 0, 0);
}

// Right click: deletes the line under the pointer with its line end; the
// empty last line (and anything below it) is left alone.
void DeleteLineAt(HWND list, LPARAM point) {
  const LRESULT hit = SendMessageA(list, EM_CHARFROMPOS, 0, point);
  const WPARAM line = HIWORD(hit);
  const LRESULT start = SendMessageA(list, EM_LINEINDEX, line, 0);
  if (start < 0) return;
  const LRESULT length = SendMessageA(list, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
  if (length <= 0) return;
  SendMessageA(list, EM_SETSEL, static_cast<WPARAM>(start), start + length + kLineEndLength);
  SendMessageA(list, WM_CLEAR, 0, 0);
}

// Shows the item count in part 0 of the status window; 0 when that failed
// (after the fatal report and the fatal stop).
int ShowItemCount(HWND hwndMain, int count) {
  char text[16];
  wsprintfA(text, "%u", static_cast<unsigned>(count));
  if (SendMessageA(g_hStatus, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text)) != 0) return 1;
  FatalErrorStop(hwndMain, "ステータスウィンドウ 表示エラー");
  return 0;
}

}  // namespace

int CreateListControl(HWND hwndMain) {
  WNDCLASSEXA wc;
  ZeroMemory(&wc, sizeof wc);
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExA(NULL, "EDIT", &wc)) {
    ReportApiFailure("GetClassInfoEx");
    return 0;
  }
  // An arrow over the list: it is a display, not a place to type.
  wc.hCursor = g_hArrowCursor;
  wc.lpszClassName = kListClass;
  if (RegisterClassExA(&wc) == 0) {
    ReportApiFailure("RegisterClassEx");
    return 0;
  }

  // No ES_AUTOHSCROLL/ES_AUTOVSCROLL: lines never wrap, so a line is an item.
  g_hList = CreateWindowExA(WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY, kListClass, "",
                            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE, 0, 0, 0,
                            0, hwndMain, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LIST)), g_hInstance, NULL);
  if (g_hList == NULL) {
    ReportApiFailure("CreateWindowEx");
    return 0;
  }

  g_pfnEditProc =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrA(g_hList, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListWndProc)));
  if (g_pfnEditProc == NULL) {
    ReportApiFailure("SetWindowLong");
    return 0;
  }

  SendMessageA(g_hList, EM_LIMITTEXT, kListTextLimit, 0);
  return 1;
}

LRESULT CALLBACK ListWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETFOCUS:
      // Straight back to the main window: no caret, and the keyboard keeps
      // reaching the menus and accelerators.
      SetFocus(GetParent(hwnd));
      return 0;
    case WM_KILLFOCUS:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      return 0;
    case WM_LBUTTONDBLCLK:
      CompressThenClose(hwnd);
      return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      DeleteLineAt(hwnd, lParam);
      return 0;
    default:
      return CallWindowProcA(g_pfnEditProc, hwnd, message, wParam, lParam);
  }
}

void OnListNotify(HWND hwndMain, WORD code) {
  switch (code) {
    case EN_CHANGE: {
      const int count = ListItemCount(g_hList);
      if (count != g_itemCount && !ShowItemCount(hwndMain, count)) return;
      g_listModified = 1;
      g_itemCount = count;
      return;
    }
    case EN_ERRSPACE:
      FatalErrorStop(hwndMain, "エディットコントロール メモリエラー");
      return;
    default:
      return;
  }
}

int ListHasRoomFor(HWND list, LPCSTR item) {
  const LRESULT length = SendMessageA(list, WM_GETTEXTLENGTH, 0, 0);
  const LRESULT limit = SendMessageA(list, EM_GETLIMITTEXT, 0, 0);
  // Byte lengths: never fewer than the control's characters, so a
  // double-byte item is judged on the safe side.
  return length + lstrlenA(item) + kLineEndLength <= limit;
}

void AppendListItem(HWND list, LPCSTR item) {
  // An item that does not fit whole is not added at all: a cut line, or
  // one without its line end, would merge with the next item.
  if (!ListHasRoomFor(list, item)) return;
  const LRESULT length = SendMessageA(list, WM_GETTEXTLENGTH, 0, 0);
  SendMessageA(list, EM_SETSEL, static_cast<WPARAM>(length), length);
  SendMessageA(list, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(item));
  SendMessageA(list, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(kLineEnd));
}

void ReadListItem(HWND list, int index, LPSTR buffer) {
  // EM_GETLINE takes the room it may fill from the buffer's first word.
  const WORD room = MAX_PATH - 1;
  CopyMemory(buffer, &room, sizeof room);
  LRESULT copied = SendMessageA(list, EM_GETLINE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
  if (copied < 0 || copied > room) copied = 0;
  buffer[copied] = '\0';
}

int ListItemCount(HWND list) { return static_cast<int>(SendMessageA(list, EM_GETLINECOUNT, 0, 0)) - 1; }
