// Layout of the main window's client area: toolbar, list, status window.
//
// The bars place themselves first; the list then fills what they leave,
// measured from their real rectangles.
#include "ui/layout.h"

#include <commctrl.h>

#include "app/errors.h"
#include "list/list.h"
#include "ui/toolbar.h"

namespace {

// 0 when the bar covers nothing (no bar, hidden bar, minimised parent),
// the parent when it is to be measured, NULL after a failed call (*failed set).
HWND MeasuredParent(HWND bar, bool* failed) {
  *failed = false;
  if (bar == NULL) return NULL;
  HWND parent = GetParent(bar);
  if (parent == NULL) {
    *failed = true;
    return NULL;
  }
  if (IsIconic(parent) || !IsWindowVisible(bar)) return NULL;
  return parent;
}

int ClampExtent(LONG d, LONG clientHeight) {
  if (d <= 0) return 0;
  if (d >= clientHeight) return clientHeight;
  return d;
}

}  // namespace

void LayoutClientArea(HWND hwndMain, WPARAM sizeType, LPARAM clientSize) {
  const int width = LOWORD(clientSize);
  const int height = HIWORD(clientSize);

  SendMessageA(g_hToolbar, TB_AUTOSIZE, 0, 0);
  SendMessageA(g_hStatus, WM_SIZE, sizeType, clientSize);

  const int top = ToolbarExtent(g_hToolbar);
  if (top < 0) {
    FatalErrorStop(hwndMain, "ツールバー サイズ取得エラー");
    return;
  }
  const int bottom = StatusBarExtent(g_hStatus);
  if (bottom < 0) {
    FatalErrorStop(hwndMain, "ステータスウィンドウ サイズ取得エラー");
    return;
  }
  int listHeight = height - (top + bottom);
  if (listHeight < 0) listHeight = 0;
  if (!MoveWindow(g_hList, 0, top, width, listHeight, TRUE)) {
    ReportApiFailure("MoveWindow");
    FatalStop(hwndMain);
  }
}

int ToolbarExtent(HWND bar) {
  bool failed;
  HWND parent = MeasuredParent(bar, &failed);
  if (failed) return -1;
  if (parent == NULL) return 0;
  POINT origin = {0, 0};
  if (!ClientToScreen(parent, &origin)) return -1;
  RECT client;
  if (!GetClientRect(parent, &client)) return -1;
  RECT barRect;
  if (!GetWindowRect(bar, &barRect)) return -1;
  return ClampExtent(barRect.bottom - origin.y, client.bottom);
}

int StatusBarExtent(HWND bar) {
  bool failed;
  HWND parent = MeasuredParent(bar, &failed);
  if (failed) return -1;
  if (parent == NULL) return 0;
  RECT client;
  if (!GetClientRect(parent, &client)) return -1;
  POINT corner = {0, client.bottom};
  if (!ClientToScreen(parent, &corner)) return -1;
  RECT barRect;
  if (!GetWindowRect(bar, &barRect)) return -1;
  return ClampExtent(corner.y - barRect.top, client.bottom);
}
