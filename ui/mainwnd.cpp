// The main window procedure: creation of the children, command routing,
// the close and shutdown questions and the destroy latch.
#include "ui/mainwnd.h"

#include <shellapi.h>

#include "app/errors.h"
#include "app/help.h"
#include "app/startup.h"
#include "compress/run.h"
#include "list/items.h"
#include "list/list.h"
#include "res/resource.h"
#include "ui/about.h"
#include "ui/layout.h"
#include "ui/menuhelp.h"
#include "ui/toolbar.h"

// Read and set only by RunDestroyLatch; once it is set, later close requests do nothing.
int g_destroyRequested = 0;

namespace {

const char kCompressQuestion[] = "圧縮リストが更新されています．圧縮しますか？";

// Builds the children in a fixed order; -1 when a required one cannot be
// made (its creator has shown the fatal box already).
LRESULT OnCreate(HWND hwnd, const CREATESTRUCTA* create) {
  // The order matters: RegisterListTooltip needs both g_hToolbar and g_hList. Returning -1 from
  // WM_CREATE makes window creation fail.
  if (!CreateToolbar(hwnd)) return -1;
  if (!CreateStatusBar(hwnd)) return -1;
  BuildMenuHelpTable(hwnd);
  if (!CreateListControl(hwnd)) return -1;
  RegisterListTooltip(hwnd);
  // lpCreateParams carries the wide-character items passed at start-up. Failing to add them only
  // warns; the window is still created.
  if (!AddStartupItems(g_hList, static_cast<LPCWSTR>(create->lpCreateParams))) {
    MessageBoxA(hwnd,
                "起動時にドロップされたファイル又はフォルダ（の一部）を\n"
                "圧縮リストに登録出来ませんでした．",
                ZUBO_ERROR_CAPTION, ZUBO_MB_WARNING);
  }
  return 0;
}

// The only place the main window is destroyed; runs at most once.
LRESULT RunDestroyLatch(HWND hwnd) {
  if (g_destroyRequested) return 0;
  // The flag is set before DestroyWindow so that a close or WM_USER arriving during destruction
  // returns at once. It stays set even if DestroyWindow fails.
  g_destroyRequested = 1;
  if (DestroyWindow(hwnd)) return 0;
  LPSTR text = GetSystemErrorText();
  MessageBoxF(NULL, "ウィンドウの破棄に失敗しました．\n[DestroyWindow API エラー]\n%s", ZUBO_ERROR_CAPTION,
              ZUBO_MB_SYSTEM_STOP, text ? text : "");
  if (text) LocalFree(text);
  return 0;
}

// True when the list changed and holds at least one item.
bool ListNeedsCompressing(void) {
  const LRESULT lines = SendMessageA(g_hList, EM_GETLINECOUNT, 0, 0);
  // lines != 1 is used as the test for a non-empty list.
  return g_listModified != 0 && lines != 1;
}

// Runs a whole compression run before it returns.
void SendCompressCommand(HWND hwnd) { SendMessageA(hwnd, WM_COMMAND, IDM_COMPRESS, 0); }

LRESULT OnClose(HWND hwnd) {
  if (ListNeedsCompressing()) {
    // Cancel keeps the window. Yes compresses synchronously and then destroys. No, and a failed
    // message box (0), destroy without compressing.
    switch (MessageBoxA(hwnd, kCompressQuestion, ZUBO_CAPTION, MB_YESNOCANCEL | MB_ICONQUESTION)) {
      case IDCANCEL:
        return 0;
      case IDYES:
        SendCompressCommand(hwnd);
        break;
      case 0:
        ReportMessageBoxFailure();
        break;
      default:
        break;
    }
  }
  return RunDestroyLatch(hwnd);
}

LRESULT OnEndSession(HWND hwnd, WPARAM ending) {
  const bool ask = ListNeedsCompressing();
  // The question is asked only when the session really ends. There is no Cancel here, and a
  // message box failure stops the program at once.
  if (ending && ask) {
    switch (MessageBoxA(hwnd, kCompressQuestion, ZUBO_CAPTION, MB_YESNO | MB_ICONQUESTION)) {
      case IDYES:
        SendCompressCommand(hwnd);
        break;
      case 0:
        ReportMessageBoxFailure();
        FatalStop(hwnd);
        break;
      default:
        break;
    }
  }
  return 0;
}

LRESULT OnDestroy(HWND hwnd) {
  // Closes any help window opened with HELP_FINDER before the message loop is told to end.
  WinHelpA(hwnd, ZUBO_HELP_FILE, HELP_QUIT, 0);
  PostQuitMessage(0);
  return 0;
}

// Grays the commands that need items while the list is empty.
LRESULT OnInitMenuPopup(HWND hwnd, WPARAM wParam, LPARAM lParam) {
  const bool empty = SendMessageA(g_hList, WM_GETTEXTLENGTH, 0, 0) == 0;
  const UINT flag = MF_BYCOMMAND | (empty ? MF_GRAYED : MF_ENABLED);
  // A nonzero high word marks the window menu, which is left to the default handling.
  if (HIWORD(lParam) != 0) return DefWindowProcA(hwnd, WM_INITMENUPOPUP, wParam, lParam);
  HMENU popup = reinterpret_cast<HMENU>(wParam);
  // The low word is the popup's position in the menu bar: 0 holds the compress commands and 1
  // holds list clearing.
  switch (LOWORD(lParam)) {
    case 0:
      EnableMenuItem(popup, IDM_COMPRESS, flag);
      EnableMenuItem(popup, IDM_COMPRESS_EXIT, flag);
      return 0;
    case 1:
      EnableMenuItem(popup, IDM_CLEAR_LIST, flag);
      return 0;
    default:
      return DefWindowProcA(hwnd, WM_INITMENUPOPUP, wParam, lParam);
  }
}

LRESULT OnMenuSelect(HWND hwnd, WPARAM wParam, LPARAM lParam) {
  if (ShowMenuHelp(wParam, reinterpret_cast<HMENU>(lParam), g_hInstance, g_hStatus, g_menuHelpTable) < 0) {
    MessageBoxA(hwnd, "ステータスウィンドウへのメッセージ出力に失敗しました．", ZUBO_ERROR_CAPTION, ZUBO_MB_WARNING);
  }
  return 0;
}

// Routed by the low word alone: a menu item, its accelerator and the
// toolbar button with the same identifier act alike.
LRESULT OnCommand(HWND hwnd, WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    case IDM_COMPRESS:
      RunCompression(hwnd);
      return 0;
    case IDM_COMPRESS_EXIT:
      CompressThenExit(hwnd);
      return 0;
    case IDM_LHD_OPTION:
      ReadLhdOption(hwnd);
      return 0;
    case IDM_ABOUT:
      ShowAboutBox(hwnd);
      return 0;
    case IDC_LIST:
      if (HIWORD(wParam) == EN_CHANGE || HIWORD(wParam) == EN_ERRSPACE) {
        OnListNotify(hwnd, HIWORD(wParam));
        return 0;
      }
      return DefWindowProcA(hwnd, WM_COMMAND, wParam, lParam);
    case IDM_EXIT:
      // Exit goes through WM_CLOSE so that it asks the same compress question as the close box.
      SendMessageA(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case IDM_CLEAR_LIST:
      // Selecting all text and clearing the selection removes the whole list through the edit
      // control.
      SendMessageA(g_hList, EM_SETSEL, 0, -1);
      SendMessageA(g_hList, WM_CLEAR, 0, 0);
      return 0;
    case IDM_HELP_TOPICS:
      WinHelpA(hwnd, ZUBO_HELP_FILE, HELP_FINDER, 0);
      return 0;
    default:
      return DefWindowProcA(hwnd, WM_COMMAND, wParam, lParam);
  }
}

}  // namespace

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate(hwnd, reinterpret_cast<const CREATESTRUCTA*>(lParam));
    case WM_SIZE:
      LayoutClientArea(hwnd, wParam, lParam);
      return 0;
    case WM_CLOSE:
      return OnClose(hwnd);
    case WM_ENDSESSION:
      return OnEndSession(hwnd, wParam);
    // WM_USER is another way into the destroy latch, besides WM_CLOSE.
    case WM_USER:
      return RunDestroyLatch(hwnd);
    case WM_DESTROY:
      return OnDestroy(hwnd);
    case WM_COMMAND:
      return OnCommand(hwnd, wParam, lParam);
    case WM_INITMENUPOPUP:
      return OnInitMenuPopup(hwnd, wParam, lParam);
    case WM_MENUSELECT:
      return OnMenuSelect(hwnd, wParam, lParam);
    case WM_NOTIFY:
      return OnNotify(hwnd, message, wParam, lParam);
    case WM_DROPFILES:
      OnDropFiles(hwnd, reinterpret_cast<HDROP>(wParam));
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}
