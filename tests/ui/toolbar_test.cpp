// The toolbar with its bitmap and tooltips, the status window, and the
// main window's WM_NOTIFY handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/errors.h"
#include "res/resource.h"
#include "tests/ui/main_window.h"

namespace {

const char kPrompt[] = "圧縮するファイル又はフォルダをウィンドウにドラッグ＆ドロップ！";
const char kListTip[] = "左ダブルクリック＝圧縮⇒終了，右クリック＝クリック項目削除";
// The box text expected when the list's tooltip cannot be registered.
const char kTooltipWarning[] = "ツールチップの初期化に失敗しました\n一部(又は全て)のツールチップが表示されません．";

// ---- CreateToolbarEx as the program calls it

struct ToolbarCall {
  // Keeps every argument of one CreateToolbarEx call.
  DWORD style;
  UINT id;
  int bitmaps;
  HINSTANCE instance;
  UINT_PTR bitmapId;
  // Copied out of the caller's array, which need not outlive the call.
  std::vector<TBBUTTON> buttons;
  int dxButton, dyButton, dxBitmap, dyBitmap;
  UINT structSize;
};
std::vector<ToolbarCall> g_toolbarCalls;
// Strips TBSTYLE_TOOLTIPS before forwarding, so the real toolbar gets no tooltip control while the
// recorded style keeps what the program asked for.
bool g_toolbarWithoutTooltips = false;
// When set, the hook reports ERROR_NOT_ENOUGH_MEMORY and returns NULL without calling the
// original.
bool g_failToolbar = false;
ApiHook* g_toolbarHook = nullptr;
// Records before deciding whether to fail, so failed calls are recorded too.
HWND WINAPI RecordCreateToolbarEx(HWND parent, DWORD style, UINT id, int bitmaps, HINSTANCE instance, UINT_PTR bitmapId,
                                  LPCTBBUTTON buttons, int count, int dxButton, int dyButton, int dxBitmap,
                                  int dyBitmap, UINT structSize) {
  g_toolbarCalls.push_back({style, id, bitmaps, instance, bitmapId, std::vector<TBBUTTON>(buttons, buttons + count),
                            dxButton, dyButton, dxBitmap, dyBitmap, structSize});
  if (g_failToolbar) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  if (g_toolbarWithoutTooltips) style &= ~TBSTYLE_TOOLTIPS;
  return g_toolbarHook->Original<decltype(&CreateToolbarEx)>()(parent, style, id, bitmaps, instance, bitmapId, buttons,
                                                               count, dxButton, dyButton, dxBitmap, dyBitmap,
                                                               structSize);
}

// Checks the arguments: three 24x24 images from IDB_TOOLBAR, zero button sizes and four button
// entries, the third a separator. It also checks the live toolbar, whose check button starts
// unchecked.
TEST(Toolbar, IsMadeWithItsFourButtonsAndItsBitmap) {
  ApiHook hook("comctl32.dll", "CreateToolbarEx", HookTarget(&RecordCreateToolbarEx));
  g_toolbarHook = &hook;
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  ASSERT_EQ(1u, g_toolbarCalls.size());
  const ToolbarCall& call = g_toolbarCalls[0];
  EXPECT_EQ(static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | TBSTYLE_TOOLTIPS | CCS_TOP), call.style);
  EXPECT_EQ(static_cast<UINT>(IDC_TOOLBAR), call.id);
  EXPECT_EQ(3, call.bitmaps);
  EXPECT_EQ(GetModuleHandleA(NULL), call.instance);
  EXPECT_EQ(static_cast<UINT_PTR>(IDB_TOOLBAR), call.bitmapId);
  EXPECT_EQ(0, call.dxButton);
  EXPECT_EQ(0, call.dyButton);
  EXPECT_EQ(24, call.dxBitmap);
  EXPECT_EQ(24, call.dyBitmap);
  EXPECT_EQ(sizeof(TBBUTTON), call.structSize);

  struct Button {
    int image, command;
    BYTE state, style;
  } expected[] = {
      {0, IDM_COMPRESS_EXIT, TBSTATE_ENABLED, TBSTYLE_BUTTON},
      {1, IDM_CLEAR_LIST, TBSTATE_ENABLED, TBSTYLE_BUTTON},
      {0, 0, TBSTATE_ENABLED, TBSTYLE_SEP},
      {2, IDM_LHD_OPTION, TBSTATE_ENABLED, TBSTYLE_CHECK},
  };
  ASSERT_EQ(4u, call.buttons.size());
  for (size_t i = 0; i < 4; ++i) {
    const TBBUTTON& b = call.buttons[i];
    EXPECT_EQ(expected[i].image, b.iBitmap) << i;
    EXPECT_EQ(expected[i].command, b.idCommand) << i;
    EXPECT_EQ(expected[i].state, b.fsState) << i;
    EXPECT_EQ(expected[i].style, b.fsStyle) << i;
    // Each button carries no data and string index 0.
    EXPECT_EQ(0u, b.dwData) << i;
    EXPECT_EQ(0, b.iString) << i;
  }

  EXPECT_EQ(IDC_TOOLBAR, GetDlgCtrlID(g_hToolbar));
  EXPECT_EQ(4, SendMessageA(g_hToolbar, TB_BUTTONCOUNT, 0, 0));
  EXPECT_EQ(TBSTATE_ENABLED, SendMessageA(g_hToolbar, TB_GETSTATE, IDM_LHD_OPTION, 0)) << "the option starts unchecked";
}

// The standard 16-colour palette, as RGBQUAD (blue, green, red).
const BYTE kStandardPalette[16][3] = {{0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                                      {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {192, 192, 192},
                                      {128, 128, 128}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                      {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

// Reads the raw resource: a BITMAPINFOHEADER without a file header, then the palette, then
// bottom-up pixel rows.
TEST(Toolbar, TheBitmapHoldsThreeImagesOnLightGrey) {
  HMODULE self = GetModuleHandleA(NULL);
  HRSRC resource = FindResourceA(self, MAKEINTRESOURCEA(IDB_TOOLBAR), MAKEINTRESOURCEA(2) /*RT_BITMAP*/);
  ASSERT_NE(nullptr, resource);
  const auto* info = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(self, resource)));
  ASSERT_NE(nullptr, info);
  // 72 = 3 × 24, so the three 24-pixel images sit side by side at 4 bits per pixel, uncompressed.
  EXPECT_EQ(72, info->biWidth);
  EXPECT_EQ(24, info->biHeight);
  EXPECT_EQ(4, info->biBitCount);
  EXPECT_EQ(static_cast<DWORD>(BI_RGB), info->biCompression);
  // The palette starts at biSize, not sizeof the header, so it is found even after a longer
  // header.
  const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(info) + info->biSize);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(kStandardPalette[i][0], palette[i].rgbBlue) << i;
    EXPECT_EQ(kStandardPalette[i][1], palette[i].rgbGreen) << i;
    EXPECT_EQ(kStandardPalette[i][2], palette[i].rgbRed) << i;
  }
  // Assumes exactly 16 palette entries before the pixels.
  const BYTE* bits = reinterpret_cast<const BYTE*>(palette + 16);
  // Rows are padded to 32 bits: 72 × 4 = 288 bits, (288 + 31) / 32 = 9 dwords, giving 36 bytes.
  const int rowBytes = ((72 * 4 + 31) / 32) * 4;
  // Rows are stored bottom-up, hence 23 - y, and an even x takes the high nibble. For example, x =
  // 5, y = 0 reads the low nibble of bits[23 × 36 + 2].
  auto pixel = [&](int x, int y) {  // y from the top
    const BYTE b = bits[(23 - y) * rowBytes + x / 2];
    return x % 2 == 0 ? b >> 4 : b & 0x0F;
  };
  // Which colours each image uses.
  enum { kBlack = 0, kOlive = 3, kGrey = 7, kYellow = 11, kBlue = 12, kWhite = 15 };
  struct Image {
    const char* what;
    std::vector<int> needs;
    std::vector<int> allowed;
  } images[] = {
      {"folder LZH/EXIT", {kOlive, kBlue}, {kBlack, kOlive, kGrey, kBlue, kYellow}},
      {"eraser", {kYellow, kWhite}, {kBlack, kGrey, kYellow, kWhite}},
      {"-lhd-", {kBlack}, {kBlack, kGrey}},
  };
  // For each 24x24 tile: every needed colour appears more than 4 times, all 576 pixels use allowed
  // colours, two opposite corners are grey, and grey covers more than 144 pixels. The enum values
  // are palette indices; 3 is blue 0, green 128, red 128.
  for (int i = 0; i < 3; ++i) {
    int counts[16] = {};
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) ++counts[pixel(i * 24 + x, y)];
    for (int c : images[i].needs) EXPECT_GT(counts[c], 4) << images[i].what << " colour " << c;
    int allowed = 0;
    for (int c : images[i].allowed) allowed += counts[c];
    EXPECT_EQ(24 * 24, allowed) << images[i].what;
    // The background: the corners and the frame's outer rows are light grey.
    EXPECT_EQ(kGrey, pixel(i * 24, 0)) << images[i].what;
    EXPECT_EQ(kGrey, pixel(i * 24 + 23, 23)) << images[i].what;
    EXPECT_GT(counts[kGrey], 24 * 24 / 4) << images[i].what;
  }
}

// ---- the status window

TEST(StatusBar, HasOnePartShowingThePromptWithoutBorders) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  EXPECT_EQ(IDC_STATUS, GetDlgCtrlID(g_hStatus));
  EXPECT_EQ(main, GetParent(g_hStatus));
  const LONG_PTR style = GetWindowLongPtrA(g_hStatus, GWL_STYLE);
  const LONG_PTR wanted = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SBARS_SIZEGRIP | CCS_BOTTOM;
  // Masks with the wanted bits, so other style bits the control adds don't matter.
  EXPECT_EQ(wanted, style & wanted);
  int edges[4] = {};
  // One part whose right edge is -1, meaning it reaches the window's right side.
  EXPECT_EQ(1, SendMessageA(g_hStatus, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(edges)));
  EXPECT_EQ(-1, edges[0]);
  char text[256] = "";
  const LRESULT got = SendMessageA(g_hStatus, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(kPrompt, text);
  // The high word of SB_GETTEXTA's result holds the part's drawing type.
  EXPECT_EQ(SBT_NOBORDERS, HIWORD(got));
  EXPECT_FALSE(SendMessageA(g_hStatus, SB_ISSIMPLE, 0, 0));
}

// ---- the fatal ways out of the two creators: one box, no main window

bool g_failStatus = false;
// The message the status window refuses by returning 0 without passing it on. 0 disables refusing.
UINT g_failStatusMessage = 0;
WNDPROC g_statusProc = nullptr;
LRESULT CALLBACK RefuseStatusMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_failStatusMessage) return 0;
  return CallWindowProcA(g_statusProc, hwnd, message, wParam, lParam);
}
ApiHook* g_statusHook = nullptr;
// Replaces CreateStatusWindowA. It fails outright when g_failStatus is set; otherwise it makes the
// real window and subclasses it only when a message is to be refused, saving the old procedure in
// g_statusProc.
HWND WINAPI MakeStatusWindow(LONG style, LPCSTR text, HWND parent, UINT id) {
  if (g_failStatus) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  HWND status = g_statusHook->Original<decltype(&CreateStatusWindowA)>()(style, text, parent, id);
  if (status && g_failStatusMessage)
    g_statusProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(status, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RefuseStatusMessage)));
  return status;
}

// Hooks both creators whatever the calling test switched on. Window creation must fail,
// FindOwnWindow must find nothing for "Zubo", and exactly one ownerless box must appear.
void ExpectOneFatalBoxAndNoWindow(const std::string& text) {
  BoxRecorder boxes;
  ApiHook toolbar("comctl32.dll", "CreateToolbarEx", HookTarget(&RecordCreateToolbarEx));
  ApiHook status("comctl32.dll", "CreateStatusWindowA", HookTarget(&MakeStatusWindow));
  g_toolbarHook = &toolbar;
  g_statusHook = &status;
  EXPECT_EQ(nullptr, StartMainWindow());
  EXPECT_EQ(nullptr, FindOwnWindow("Zubo"));
  ASSERT_EQ(1u, boxes.calls.size());
  // rfind(text, 0) is 0 only when text is a prefix, so the box may carry more after it.
  EXPECT_EQ(0u, boxes.calls[0].text.rfind(text, 0)) << boxes.calls[0].text;
  EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
  EXPECT_EQ(0x42010u, boxes.calls[0].type);
  EXPECT_EQ(nullptr, boxes.calls[0].owner);
}

TEST(CreationFailure, Toolbar) {
  g_failToolbar = true;
  ExpectOneFatalBoxAndNoWindow(std::string(kFatalHead) +
                               "\n[CreateToolbarEx API エラー]\nツールバーの作成に失敗しました．");
}
TEST(CreationFailure, StatusWindow) {
  g_failStatus = true;
  ExpectOneFatalBoxAndNoWindow(std::string(kFatalHead) +
                               "\n[CreateStatusWindow API エラー]\nステータスウィンドウの作成に失敗しました．");
}
TEST(CreationFailure, StatusParts) {
  g_failStatusMessage = SB_SETPARTS;
  // Unlike the creator failures, the bracketed heading follows the fixed head with no blank line.
  ExpectOneFatalBoxAndNoWindow(std::string(kFatalHead) + "[ステータスウィンドウ 初期設定エラー]");
}
TEST(CreationFailure, StatusPrompt) {
  g_failStatusMessage = SB_SETTEXTA;
  ExpectOneFatalBoxAndNoWindow(std::string(kFatalHead) + "[ステータスウィンドウ 初期設定エラー]");
}

// ---- the list's tooltip

struct AddTool {
  HWND tip;
  TOOLINFOA info;
};
std::vector<AddTool> g_addTools;
ApiHook* g_sendHook = nullptr;
// Wraps SendMessageA and always forwards, so the program behaves as usual. The class check matters
// because TTM_ADDTOOLA shares its number with SB_SETPARTS, which the status window also receives.
LRESULT WINAPI RecordAddTool(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  char className[64] = "";
  GetClassNameA(hwnd, className, sizeof className);
  // TTM_ADDTOOLA shares its number with SB_SETPARTS.
  if (message == TTM_ADDTOOLA && lstrcmpiA(className, TOOLTIPS_CLASSA) == 0) {
    AddTool add = {hwnd, {}};
    const auto* info = reinterpret_cast<const TOOLINFOA*>(lParam);
    // Copies only cbSize bytes: a TTTOOLINFOA_V1_SIZE struct is smaller than TOOLINFOA, and the
    // rest stays zero.
    memcpy(&add.info, info, std::min<size_t>(info->cbSize, sizeof add.info));
    g_addTools.push_back(add);
  }
  return g_sendHook->Original<decltype(&SendMessageA)>()(hwnd, message, wParam, lParam);
}

// Exactly one tool is added, to the toolbar's own tooltip control. It is a window tool keyed by
// the list's handle, with no owner window, an empty rectangle and a plain text pointer. The
// control then returns that text when asked by the same uId.
TEST(ListTooltip, IsRegisteredOnTheToolbarsTooltipControl) {
  BoxRecorder boxes;
  ApiHook send("user32.dll", "SendMessageA", HookTarget(&RecordAddTool));
  g_sendHook = &send;
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  EXPECT_TRUE(boxes.calls.empty());
  ASSERT_EQ(1u, g_addTools.size());
  const AddTool& add = g_addTools[0];
  HWND tip = reinterpret_cast<HWND>(SendMessageA(g_hToolbar, TB_GETTOOLTIPS, 0, 0));
  ASSERT_NE(nullptr, tip);
  EXPECT_EQ(tip, add.tip);
  EXPECT_EQ(static_cast<UINT>(TTTOOLINFOA_V1_SIZE), add.info.cbSize);
  EXPECT_EQ(static_cast<UINT>(TTF_IDISHWND | TTF_CENTERTIP | TTF_SUBCLASS), add.info.uFlags);
  EXPECT_EQ(nullptr, add.info.hwnd);
  EXPECT_EQ(reinterpret_cast<UINT_PTR>(g_hList), add.info.uId);
  EXPECT_EQ(0, add.info.rect.left | add.info.rect.top | add.info.rect.right | add.info.rect.bottom);
  EXPECT_EQ(nullptr, add.info.hinst);
  EXPECT_STREQ(kListTip, add.info.lpszText);

  // The tooltip control knows the list now.
  TOOLINFOA query = {};
  char text[256] = "";
  query.cbSize = TTTOOLINFOA_V1_SIZE;
  query.uId = reinterpret_cast<UINT_PTR>(g_hList);
  query.lpszText = text;
  EXPECT_TRUE(SendMessageA(tip, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&query)));
  EXPECT_STREQ(kListTip, text);
}

// Without a tooltip control, startup shows one warning box owned by the main window and goes on;
// the "C:" tail still yields its list item.
TEST(ListTooltip, WithoutATooltipControlTheProgramWarnsAndGoesOn) {
  BoxRecorder boxes;
  ApiHook toolbar("comctl32.dll", "CreateToolbarEx", HookTarget(&RecordCreateToolbarEx));
  g_toolbarHook = &toolbar;
  g_toolbarWithoutTooltips = true;
  HWND main = StartMainWindow("C:");
  ASSERT_NE(nullptr, main);
  EXPECT_EQ(nullptr, reinterpret_cast<HWND>(SendMessageA(g_hToolbar, TB_GETTOOLTIPS, 0, 0)));
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(kTooltipWarning, boxes.calls[0].text);
  EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
  EXPECT_EQ(0x40030u, boxes.calls[0].type);
  EXPECT_EQ(main, boxes.calls[0].owner);
  EXPECT_EQ(1, ListItemCount(g_hList)) << "the startup items still come";
}

TEST(ButtonTooltips, TheToolbarsTooltipShowsTheStringTableTexts) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  HWND tip = reinterpret_cast<HWND>(SendMessageA(g_hToolbar, TB_GETTOOLTIPS, 0, 0));
  ASSERT_NE(nullptr, tip);
  struct Case {
    UINT id;
    const char* text;
  } cases[] = {
      {IDM_COMPRESS_EXIT, "圧縮してウインドウを閉じます．"},
      {IDM_CLEAR_LIST, "圧縮リストを空にします．"},
      {IDM_LHD_OPTION, "圧縮オプションです．チェックすると空のフォルダを圧縮します．"},
  };
  for (const Case& c : cases) {
    char text[256] = "";
    TOOLINFOA tool = {};
    tool.cbSize = TTTOOLINFOA_V1_SIZE;
    tool.hwnd = g_hToolbar;
    tool.uId = c.id;
    tool.lpszText = text;
    // Asks by toolbar window and command id, the key each button's tool is queried by here, with
    // the buffer size in wParam.
    SendMessageA(tip, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&tool));
    EXPECT_STREQ(c.text, text) << c.id;
  }
}

// ---- WM_NOTIFY

std::vector<UINT> g_defaulted;
ApiHook* g_defHook = nullptr;
// Every WM_NOTIFY reaching DefWindowProcA is recorded by code and answered with 0x5A5A, so a test
// can tell whether the main window passed a notification on. Other messages are forwarded.
LRESULT WINAPI RecordDefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    g_defaulted.push_back(reinterpret_cast<const NMHDR*>(lParam)->code);
    return 0x5A5A;
  }
  return g_defHook->Original<decltype(&DefWindowProcA)>()(hwnd, message, wParam, lParam);
}

TEST(Notify, ButtonTooltipTextsComeFromTheStringTable) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  // Installed after the window exists, so creation-time messages reach the real DefWindowProcA.
  ApiHook def("user32.dll", "DefWindowProcA", HookTarget(&RecordDefWindowProcA));
  g_defHook = &def;
  // Distinct values for the two fields, so a field the window leaves alone is detectable.
  HINSTANCE const untouched = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(0x1234));
  char kept[] = "kept";
  struct Case {
    UINT flags;
    UINT_PTR id;
    // Only the three toolbar commands get text, and only when uFlags is not exactly TTF_IDISHWND.
    // Extra bits, as in TTF_IDISHWND | TTF_CENTERTIP, still fill.
    bool filled;
  } cases[] = {
      {0, IDM_COMPRESS_EXIT, true},
      {0, IDM_CLEAR_LIST, true},
      {0, IDM_LHD_OPTION, true},
      {0, IDM_COMPRESS, false},
      {0, 9999, false},
      {TTF_IDISHWND, IDM_COMPRESS_EXIT, false},  // exactly TTF_IDISHWND: a window tool
      {TTF_IDISHWND | TTF_CENTERTIP, IDM_CLEAR_LIST, true},
      {TTF_IDISHWND | TTF_SUBCLASS, 9999, false},
  };
  for (const Case& c : cases) {
    NMTTDISPINFOA info = {};
    info.hdr.hwndFrom = g_hToolbar;
    info.hdr.idFrom = c.id;
    info.hdr.code = TTN_NEEDTEXTA;
    info.uFlags = c.flags;
    info.lpszText = kept;
    info.hinst = untouched;
    EXPECT_EQ(0, SendMessageA(main, WM_NOTIFY, c.id, reinterpret_cast<LPARAM>(&info)));
    if (c.filled) {
      // Filled means a string id with the module as hinst, for the tooltip to load the text
      // itself.
      EXPECT_EQ(MAKEINTRESOURCEA(c.id), info.lpszText) << c.id;
      EXPECT_EQ(GetModuleHandleA(NULL), info.hinst) << c.id;
    } else {
      EXPECT_EQ(kept, info.lpszText) << c.flags << " " << c.id;
      EXPECT_EQ(untouched, info.hinst) << c.flags << " " << c.id;
    }
  }
  EXPECT_TRUE(g_defaulted.empty());

  // The texts the tooltips load.
  struct Text {
    UINT id;
    const char* text;
  } texts[] = {
      {IDM_COMPRESS_EXIT, "圧縮してウインドウを閉じます．"},
      {IDM_CLEAR_LIST, "圧縮リストを空にします．"},
      {IDM_LHD_OPTION, "圧縮オプションです．チェックすると空のフォルダを圧縮します．"},
  };
  for (const Text& t : texts) {
    char buffer[256] = "";
    // LoadStringA returns the copied length, so a positive result shows the string exists.
    EXPECT_LT(0, LoadStringA(GetModuleHandleA(NULL), t.id, buffer, sizeof buffer));
    EXPECT_STREQ(t.text, buffer);
  }
}

// For NM_OUTOFMEMORY the control name comes from idFrom: the toolbar, the status window, and
// anything else (0 or IDC_LIST) named as the tooltip. Each gives a warning box owned by the main
// window and returns 0. Other codes go to DefWindowProcA, whose result comes back unchanged.
TEST(Notify, OutOfMemoryWarnsWithTheControlsNameAndOtherCodesGoToTheDefault) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  ApiHook def("user32.dll", "DefWindowProcA", HookTarget(&RecordDefWindowProcA));
  g_defHook = &def;
  BoxRecorder boxes;
  struct Case {
    UINT_PTR id;
    const char* name;
  } cases[] = {
      {IDC_TOOLBAR, "ツールバー"},
      {IDC_STATUS, "ステータスウィンドウ"},
      {0, "ツールチップ"},
      {IDC_LIST, "ツールチップ"},
  };
  for (const Case& c : cases) {
    // hwndFrom is NULL in every case, so only idFrom varies.
    NMHDR header = {NULL, c.id, static_cast<UINT>(NM_OUTOFMEMORY)};
    EXPECT_EQ(0, SendMessageA(main, WM_NOTIFY, c.id, reinterpret_cast<LPARAM>(&header)));
  }
  ASSERT_EQ(4u, boxes.calls.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string("メモリ不足の為、") + cases[i].name + "が処理を完了出来ませんでした．", boxes.calls[i].text);
    EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[i].caption);
    EXPECT_EQ(0x40030u, boxes.calls[i].type);
    EXPECT_EQ(main, boxes.calls[i].owner);
  }
  EXPECT_TRUE(IsWindow(main)) << "a warning only";

  NMHDR click = {g_hToolbar, IDC_TOOLBAR, static_cast<UINT>(NM_CLICK)};
  EXPECT_EQ(0x5A5A, SendMessageA(main, WM_NOTIFY, IDC_TOOLBAR, reinterpret_cast<LPARAM>(&click)));
  ASSERT_EQ(1u, g_defaulted.size());
  EXPECT_EQ(static_cast<UINT>(NM_CLICK), g_defaulted[0]);
}

}  // namespace
