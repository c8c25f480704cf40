// The toolbar, its tooltips and the status window.
#include "ui/toolbar.h"

#include <commctrl.h>

#include "app/errors.h"
#include "app/startup.h"
#include "list/list.h"
#include "res/resource.h"

// Set by CreateToolbar and CreateStatusBar, and read by the layout, menu help and window procedure
// code.
HWND g_hToolbar = NULL;
HWND g_hStatus = NULL;

namespace {

// The number of images in IDB_TOOLBAR; the buttons use image indices 0 to 2.
const int kToolbarImages = 3;
const int kImageSize = 24;

const char kStatusSetupError[] =
    "回復出来ないエラーが発生しました．\nプログラムを終了します．\n"
    "[ステータスウィンドウ 初期設定エラー]";

void SetButton(TBBUTTON& button, int image, int command, BYTE style) {
  // Zeroing leaves the button with no string and no data.
  ZeroMemory(&button, sizeof button);
  button.iBitmap = image;
  button.idCommand = command;
  button.fsState = TBSTATE_ENABLED;
  button.fsStyle = style;
}

// TTN_NEEDTEXTA: the buttons' texts are the string-table entries that
// carry the buttons' command numbers.
LRESULT SupplyButtonTip(NMTTDISPINFOA* info) {
  // Notifications whose flags are exactly TTF_IDISHWND are skipped, so idFrom is read as a command
  // identifier only for the buttons.
  if (info->uFlags == TTF_IDISHWND) return 0;
  switch (info->hdr.idFrom) {
    case IDM_COMPRESS_EXIT:
    case IDM_CLEAR_LIST:
    case IDM_LHD_OPTION:
      // Passing the identifier through MAKEINTRESOURCEA with hinst makes the tooltip load that
      // string resource itself.
      info->lpszText = MAKEINTRESOURCEA(info->hdr.idFrom);
      info->hinst = g_hInstance;
      return 0;
    default:
      return 0;
  }
}

LRESULT WarnOutOfMemory(HWND hwnd, UINT_PTR control) {
  LPCSTR name;
  switch (control) {
    case IDC_TOOLBAR:
      name = "ツールバー";
      break;
    case IDC_STATUS:
      name = "ステータスウィンドウ";
      break;
    default:
      // Any control other than the toolbar or status window is reported as the tooltip.
      name = "ツールチップ";
      break;
  }
  MessageBoxF(hwnd, "メモリ不足の為、%sが処理を完了出来ませんでした．", ZUBO_ERROR_CAPTION, ZUBO_MB_WARNING, name);
  return 0;
}

}  // namespace

int CreateToolbar(HWND hwndMain) {
  TBBUTTON buttons[4];
  SetButton(buttons[0], 0, IDM_COMPRESS_EXIT, TBSTYLE_BUTTON);
  SetButton(buttons[1], 1, IDM_CLEAR_LIST, TBSTYLE_BUTTON);
  // A separator has no command; its image number sets its width, and 0 gives the default width.
  SetButton(buttons[2], 0, 0, TBSTYLE_SEP);  // image 0: the default separator width
  SetButton(buttons[3], 2, IDM_LHD_OPTION, TBSTYLE_CHECK);

  // The two zeros leave the button size to the toolbar, while the bitmap images are 24 by 24.
  g_hToolbar = CreateToolbarEx(hwndMain, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | TBSTYLE_TOOLTIPS | CCS_TOP,
                               IDC_TOOLBAR, kToolbarImages, g_hInstance, IDB_TOOLBAR, buttons,
                               sizeof buttons / sizeof buttons[0], 0, 0, kImageSize, kImageSize, sizeof(TBBUTTON));
  if (g_hToolbar == NULL) {
    ReportApiFailureText("CreateToolbarEx", "ツールバーの作成に失敗しました．");
    return 0;
  }
  return 1;
}

int CreateStatusBar(HWND hwndMain) {
  g_hStatus = CreateStatusWindowA(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SBARS_SIZEGRIP | CCS_BOTTOM, "", hwndMain,
                                  IDC_STATUS);
  if (g_hStatus == NULL) {
    ReportApiFailureText("CreateStatusWindow", "ステータスウィンドウの作成に失敗しました．");
    return 0;
  }
  // A single part whose right edge of -1 reaches to the window's right edge.
  int rightEdges[1] = {-1};
  if (SendMessageA(g_hStatus, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(rightEdges)) == 0 ||
      SendMessageA(g_hStatus, SB_SETTEXTA, 0 | SBT_NOBORDERS,
                   reinterpret_cast<LPARAM>("圧縮するファイル又はフォルダをウィンドウにドラッグ＆ドロップ！")) == 0) {
    // Setup failures are fatal with no owner window; the window itself exists but is left for the
    // caller to deal with.
    FatalMessageBoxF(NULL, kStatusSetupError, ZUBO_ERROR_CAPTION, ZUBO_MB_FATAL);
    return 0;
  }
  return 1;
}

void RegisterListTooltip(HWND hwndMain) {
  TOOLINFOA tool;
  ZeroMemory(&tool, sizeof tool);
  // TTF_IDISHWND makes uId the list's handle. TTF_SUBCLASS lets the tooltip watch the list's mouse
  // messages itself.
  tool.cbSize = TTTOOLINFOA_V1_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_CENTERTIP | TTF_SUBCLASS;
  tool.uId = reinterpret_cast<UINT_PTR>(g_hList);
  tool.lpszText = const_cast<LPSTR>("左ダブルクリック＝圧縮⇒終了，右クリック＝クリック項目削除");

  // The toolbar made this tooltip control for its own buttons.
  HWND tip = reinterpret_cast<HWND>(SendMessageA(g_hToolbar, TB_GETTOOLTIPS, 0, 0));
  // Failure only warns; the list then simply has no tooltip.
  if (tip == NULL || SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)) == 0) {
    MessageBoxA(hwndMain, "ツールチップの初期化に失敗しました\n一部(又は全て)のツールチップが表示されません．",
                ZUBO_ERROR_CAPTION, ZUBO_MB_WARNING);
  }
}

LRESULT OnNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
  switch (header->code) {
    case TTN_NEEDTEXTA:
      return SupplyButtonTip(reinterpret_cast<NMTTDISPINFOA*>(lParam));
    case NM_OUTOFMEMORY:
      return WarnOutOfMemory(hwnd, header->idFrom);
    default:
      // Any other notification goes to the default handling.
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}
