// The client area layout: toolbar on top, status window at the bottom,
// the list between them at full width.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/errors.h"
#include "tests/ui/main_window.h"
#include "ui/layout.h"

namespace {

// The client rectangle always has left and top at 0, so right and bottom are the width and height.
RECT Client(HWND hwnd) {
  RECT rect;
  GetClientRect(hwnd, &rect);
  return rect;
}

// Where the list must be, worked out from the bars' rectangles.
void ExpectListBetweenTheBars(HWND main, const char* what) {
  // Works out the expected list position from the bars. top is the toolbar's bottom edge, clamped
  // into [0, client height]. bottom is the status window's height measured from its top edge, also
  // clamped. The list gets what remains, never less than 0. For example, client height 300,
  // toolbar bottom 30 and status top 280 give top 30, bottom 20 and height 250.
  const RECT client = Client(main);
  const RECT toolbar = RectInParent(g_hToolbar);
  const RECT status = RectInParent(g_hStatus);
  const LONG top = std::clamp<LONG>(toolbar.bottom, 0, client.bottom);
  const LONG bottom = std::clamp<LONG>(client.bottom - status.top, 0, client.bottom);
  const LONG height = std::max<LONG>(0, client.bottom - top - bottom);
  const RECT list = RectInParent(g_hList);
  EXPECT_EQ(0, list.left) << what;
  EXPECT_EQ(client.right, list.right) << what;
  EXPECT_EQ(top, list.top) << what;
  EXPECT_EQ(height, list.bottom - list.top) << what;
  // The extent functions must report the same edges that the layout used.
  EXPECT_EQ(top, ToolbarExtent(g_hToolbar)) << what;
  EXPECT_EQ(bottom, StatusBarExtent(g_hStatus)) << what;
}

TEST(Layout, TheListFillsTheStripBetweenTheBarsAtFullWidth) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  BoxRecorder boxes;
  ExpectListBetweenTheBars(main, "first layout");
  // With 24-pixel images the toolbar is taller than 20 pixels.
  EXPECT_GT(ToolbarExtent(g_hToolbar), 20) << "24-pixel images";
  EXPECT_GT(StatusBarExtent(g_hStatus), 0);

  // The small sizes leave less room than the two bars need, so the clamping must hold the list's
  // height at 0.
  struct Size {
    const char* what;
    int width, height;
  } sizes[] = {
      {"wider", 900, 500},
      {"narrow and tall", 250, 700},
      {"lower than the two bars", 400, 90},
      {"hardly any client area", 200, 60},
      {"back to normal", 640, 480},
  };
  for (const Size& s : sizes) {
    SetWindowPos(main, NULL, 0, 0, s.width, s.height, SWP_NOZORDER | SWP_NOMOVE);
    ExpectListBetweenTheBars(main, s.what);
    EXPECT_GE(RectInParent(g_hList).bottom - RectInParent(g_hList).top, 0) << s.what;
  }
  SetWindowPos(main, NULL, 0, 0, 200, 60, SWP_NOZORDER | SWP_NOMOVE);
  // In a 200 by 60 window the client height is no more than both bars together, so the list's
  // height must be exactly 0.
  ASSERT_LT(Client(main).bottom, ToolbarExtent(g_hToolbar) + StatusBarExtent(g_hStatus) + 1);
  EXPECT_EQ(0, RectInParent(g_hList).bottom - RectInParent(g_hList).top) << "never negative";
  SetWindowPos(main, NULL, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOMOVE);
  EXPECT_TRUE(boxes.calls.empty());
  EXPECT_TRUE(IsWindow(main));
}

TEST(Layout, TheBarsPlaceThemselvesBeforeTheListIsMoved) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  // The size comes only from lParam, as 500 by 400, whatever the window's real size is.
  const LPARAM size = MAKELPARAM(500, 400);
  std::vector<Sent> relevant;
  {
    // The log records sent messages only while it is alive. Only the toolbar resize, the status
    // resize and the list's move are kept, in the order they were sent.
    MessageLog log;
    SendMessageA(main, WM_SIZE, SIZE_RESTORED, size);
    for (const Sent& s : log.sent) {
      if ((s.hwnd == g_hToolbar && s.message == TB_AUTOSIZE) || (s.hwnd == g_hStatus && s.message == WM_SIZE) ||
          (s.hwnd == g_hList && s.message == WM_WINDOWPOSCHANGING))
        relevant.push_back(s);
    }
  }
  struct Expected {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  } expected[] = {
      {g_hToolbar, TB_AUTOSIZE, 0, 0},
      {g_hStatus, WM_SIZE, SIZE_RESTORED, size},
      {g_hList, WM_WINDOWPOSCHANGING, 0, 0},
  };
  ASSERT_EQ(3u, relevant.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(expected[i].hwnd, relevant[i].hwnd) << i;
    EXPECT_EQ(expected[i].message, relevant[i].message) << i;
    // The wParam and lParam of WM_WINDOWPOSCHANGING are a pointer, so they are not compared.
    if (expected[i].message != WM_WINDOWPOSCHANGING) {
      EXPECT_EQ(expected[i].wParam, relevant[i].wParam) << i;
      EXPECT_EQ(expected[i].lParam, relevant[i].lParam) << i;
    }
  }
  const RECT list = RectInParent(g_hList);
  EXPECT_EQ(500, list.right - list.left) << "the width comes from the message";
}

TEST(Layout, MinimisedHiddenAndMissingBarsCoverNothing) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  BoxRecorder boxes;

  // While the window is minimised, both extents are 0.
  ShowWindow(main, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(main));
  EXPECT_EQ(0, ToolbarExtent(g_hToolbar));
  EXPECT_EQ(0, StatusBarExtent(g_hStatus));
  // SIZE_MINIMIZED with lParam 0 gives a height of 0, so the list sits at the top with no height.
  SendMessageA(main, WM_SIZE, SIZE_MINIMIZED, 0);
  RECT list = RectInParent(g_hList);
  EXPECT_EQ(0, list.top);
  EXPECT_EQ(0, list.bottom - list.top) << "HIWORD(lParam) of a minimised window";
  ShowWindow(main, SW_RESTORE);
  ExpectListBetweenTheBars(main, "restored");

  // A hidden bar covers nothing, and the list takes its place.
  ShowWindow(g_hToolbar, SW_HIDE);
  EXPECT_EQ(0, ToolbarExtent(g_hToolbar));
  const RECT client = Client(main);
  // Sends WM_SIZE again so the layout reruns with the toolbar hidden.
  SendMessageA(main, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  EXPECT_EQ(0, RectInParent(g_hList).top);
  ShowWindow(g_hToolbar, SW_SHOW);

  // No bar at all.
  EXPECT_EQ(0, ToolbarExtent(NULL));
  EXPECT_EQ(0, StatusBarExtent(NULL));
  HWND toolbar = g_hToolbar;
  // Clears the global so the layout runs with no toolbar, then restores the handle for later
  // tests.
  g_hToolbar = NULL;
  SendMessageA(main, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  list = RectInParent(g_hList);
  EXPECT_EQ(0, list.top);
  // With no toolbar, the list runs from the top down to the status window.
  EXPECT_EQ(client.bottom - StatusBarExtent(g_hStatus), list.bottom);
  g_hToolbar = toolbar;

  // A window without a parent cannot be measured.
  EXPECT_EQ(-1, ToolbarExtent(main));
  EXPECT_EQ(-1, StatusBarExtent(main));
  EXPECT_TRUE(boxes.calls.empty());
}

// ---- the fatal ways out: one box, and the main window is gone

HWND g_failRectOf = NULL;
ApiHook* g_rectHook = nullptr;
// Fails only for the window in g_failRectOf and passes every other window to the real
// GetWindowRect.
BOOL WINAPI FailGetWindowRect(HWND hwnd, LPRECT rect) {
  if (hwnd == g_failRectOf) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return g_rectHook->Original<decltype(&GetWindowRect)>()(hwnd, rect);
}
// Fails every MoveWindow call, with an error code.
BOOL WINAPI FailMoveWindow(HWND, int, int, int, int, BOOL) {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

// Checks that a failed layout still returns 0 from WM_SIZE, shows one box that has no owner, and
// destroys the main window.
void ExpectFatalLayout(HWND main, const std::string& text) {
  BoxRecorder boxes;
  EXPECT_EQ(0, SendMessageA(main, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200)));
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(0u, boxes.calls[0].text.rfind(text, 0)) << boxes.calls[0].text;
  EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
  EXPECT_EQ(0x42010u, boxes.calls[0].type);
  EXPECT_EQ(nullptr, boxes.calls[0].owner);
  EXPECT_FALSE(IsWindow(main));
}

TEST(LayoutFailure, ToolbarNotMeasured) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  ApiHook rect("user32.dll", "GetWindowRect", HookTarget(&FailGetWindowRect));
  g_rectHook = &rect;
  g_failRectOf = g_hToolbar;
  ExpectFatalLayout(main, std::string(kFatalHead) + "[ツールバー サイズ取得エラー]");
}

TEST(LayoutFailure, StatusWindowNotMeasured) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  ApiHook rect("user32.dll", "GetWindowRect", HookTarget(&FailGetWindowRect));
  g_rectHook = &rect;
  g_failRectOf = g_hStatus;
  ExpectFatalLayout(main, std::string(kFatalHead) + "[ステータスウィンドウ サイズ取得エラー]");
}

TEST(LayoutFailure, ListNotMoved) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  ApiHook move("user32.dll", "MoveWindow", HookTarget(&FailMoveWindow));
  // Here the text follows kFatalHead after a line break, while for the two bar failures it follows
  // directly.
  ExpectFatalLayout(main, std::string(kFatalHead) + "\n[MoveWindow API エラー]");
}

}  // namespace
