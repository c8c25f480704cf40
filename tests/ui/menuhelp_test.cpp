// Menu help: the table built from the live menus, ShowMenuHelp's results
// and the status window messages behind them, and WM_MENUSELECT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/errors.h"
#include "res/resource.h"
#include "tests/ui/main_window.h"
#include "ui/menuhelp.h"

namespace {

const char kPrompt[] = "圧縮するファイル又はフォルダをウィンドウにドラッグ＆ドロップ！";
const WPARAM kSimpleText = SB_SIMPLEID | SBT_NOBORDERS;

// Runs after StartMainWindow because popup rows (kind -1) are keyed by menu handles that exist
// only in the live window. Command rows (kind 1) are keyed by command id, and a zero row ends the
// table. String ids run 0–6 for system commands, 100–102 for popups and 200 upward for commands.
TEST(MenuHelpTable, IsBuiltFromTheLiveMenus) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  HMENU bar = GetMenu(main);
  // Truncates a handle to 32 bits, the way the table stores it, so a 64-bit handle compares on its
  // low half only.
  auto key = [](HMENU menu) { return static_cast<UINT32>(reinterpret_cast<UINT_PTR>(menu)); };
  const MenuHelpEntry expected[MENU_HELP_ROWS] = {
      {-1, key(GetSystemMenu(main, FALSE)), 0},
      {1, SC_RESTORE, 1},
      {1, SC_MOVE, 2},
      {1, SC_SIZE, 3},
      {1, SC_MINIMIZE, 4},
      {1, SC_MAXIMIZE, 5},
      {1, SC_CLOSE, 6},
      {-1, key(GetSubMenu(bar, 0)), 100},
      {1, IDM_COMPRESS, 200},
      {1, IDM_COMPRESS_EXIT, 201},
      {1, IDM_EXIT, 202},
      {-1, key(GetSubMenu(bar, 1)), 101},
      {1, IDM_CLEAR_LIST, 210},
      {-1, key(GetSubMenu(bar, 2)), 102},
      {1, IDM_HELP_TOPICS, 220},
      {1, IDM_ABOUT, 221},
      {0, 0, 0},
  };
  for (int i = 0; i < MENU_HELP_ROWS; ++i) {
    EXPECT_EQ(expected[i].kind, g_menuHelpTable[i].kind) << "row " << i;
    EXPECT_EQ(expected[i].key, g_menuHelpTable[i].key) << "row " << i;
    EXPECT_EQ(expected[i].string, g_menuHelpTable[i].string) << "row " << i;
  }
  // These are the popup rows. If a menu were missing, both the expected and the stored key would
  // be 0 and the equality checks above would pass anyway.
  for (int i : {0, 7, 11, 13}) EXPECT_NE(0u, g_menuHelpTable[i].key) << "row " << i;
}

// ---- a stand-in status window that records what it is sent

struct StatusCall {
  UINT message;
  WPARAM wParam;
  std::string text;
  // Compares all three fields, so EXPECT_EQ on two vectors checks both the order and the content
  // of the calls.
  bool operator==(const StatusCall& o) const { return message == o.message && wParam == o.wParam && text == o.text; }
};
// Lets gtest print a mismatched call readably. Any message other than the two recorded ones prints
// as "?".
std::ostream& operator<<(std::ostream& out, const StatusCall& c) {
  return out << (c.message == SB_SIMPLE     ? "SB_SIMPLE "
                 : c.message == SB_SETTEXTA ? "SB_SETTEXTA "
                                            : "?")
             << std::hex << c.wParam << std::dec << " \"" << c.text << "\"";
}
std::vector<StatusCall> g_statusCalls;
// Returned by SB_SETTEXTA, so a case can make writing the text fail by setting it to FALSE.
LRESULT g_setTextResult = TRUE;
// Handles and records only SB_SIMPLE and SB_SETTEXTA, and everything else goes to DefWindowProcA.
// The text is copied into a std::string at once, because the sender's buffer need not outlive the
// call.
LRESULT CALLBACK FakeStatusProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case SB_SIMPLE:
      g_statusCalls.push_back({message, wParam, ""});
      return 0;
    case SB_SETTEXTA:
      g_statusCalls.push_back({message, wParam, reinterpret_cast<const char*>(lParam)});
      return g_setTextResult;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}
// Registers the class on every call. Once the class exists a repeated RegisterClassA fails, but
// the class stays usable, so CreateWindowA still succeeds. The window is never shown.
HWND MakeFakeStatus() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = FakeStatusProc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "ZuboTestStatus";
  RegisterClassA(&wc);
  return CreateWindowA("ZuboTestStatus", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, GetModuleHandleA(NULL), NULL);
}

bool g_failUpdate = false;
ApiHook* g_updateHook = nullptr;
// Installed in place of UpdateWindow. When g_failUpdate is set it reports failure without
// repainting; otherwise it forwards through g_updateHook, which must be set before this can run.
BOOL WINAPI MaybeFailUpdateWindow(HWND hwnd) {
  if (g_failUpdate) return FALSE;
  return g_updateHook->Original<decltype(&UpdateWindow)>()(hwnd);
}

// Builders for expected calls. Every help text is expected with the simple-mode part id and the
// no-borders flag.
StatusCall Simple(BOOL on) { return {SB_SIMPLE, static_cast<WPARAM>(on), ""}; }
StatusCall Text(const char* text) { return {SB_SETTEXTA, kSimpleText, text}; }

// Results seen here: 1 when help is shown, and 0 when there is nothing to show (empty text) or the
// menu closed. Negative codes mark the step that failed: -1 closing text, -2 no popup at the
// position, -3/-4 missing popup/command string, -5 text write, -6 repaint. Opening sends SB_SIMPLE
// first, while closing sends the empty text before leaving simple mode.
TEST(ShowMenuHelp, ResultsTextsAndTheOrderOfTheStatusMessages) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  HWND status = MakeFakeStatus();
  ASSERT_NE(nullptr, status);
  // Stays installed for the whole test. Each case picks failure through g_failUpdate.
  ApiHook update("user32.dll", "UpdateWindow", HookTarget(&MaybeFailUpdateWindow));
  g_updateHook = &update;
  HMENU bar = GetMenu(main);
  HMENU file = GetSubMenu(bar, 0);
  HMENU system = GetSystemMenu(main, FALSE);
  // A menu bar absent from the table whose first item is a popup, so the lookup finds a submenu
  // but no row for it.
  HMENU stranger = CreateMenu();
  AppendMenuA(stranger, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), "x");
  // Rows whose strings do not exist.
  const MenuHelpEntry broken[] = {
      {-1, static_cast<UINT32>(reinterpret_cast<UINT_PTR>(file)), 9999}, {1, IDM_EXIT, 9998}, {0, 0, 0}};
  const WORD hilite = MF_HILITE;

  struct Case {
    const char* what;
    WORD item, flags;
    HMENU menu;
    const MenuHelpEntry* table;
    LRESULT setText;
    bool failUpdate;
    int result;
    std::vector<StatusCall> calls;
  } cases[] = {
      {"File popup",
       0,
       MF_POPUP | hilite,
       bar,
       g_menuHelpTable,
       TRUE,
       false,
       1,
       {Simple(TRUE), Text("圧縮等を行うメニューです．")}},
      {"Edit popup",
       1,
       MF_POPUP | hilite,
       bar,
       g_menuHelpTable,
       TRUE,
       false,
       1,
       {Simple(TRUE), Text("圧縮リストの編集を行うメニューです．")}},
      {"Help popup",
       2,
       MF_POPUP | hilite,
       bar,
       g_menuHelpTable,
       TRUE,
       false,
       1,
       {Simple(TRUE), Text("バージョン情報等を表示するメニューです．")}},
      {"compress", IDM_COMPRESS, hilite, file, g_menuHelpTable, TRUE, false, 1, {Simple(TRUE), Text("圧縮します．")}},
      {"exit", IDM_EXIT, hilite, file, g_menuHelpTable, TRUE, false, 1, {Simple(TRUE), Text("ウインドウを閉じます．")}},
      {"topics",
       IDM_HELP_TOPICS,
       hilite,
       GetSubMenu(bar, 2),
       g_menuHelpTable,
       TRUE,
       false,
       1,
       {Simple(TRUE), Text("[ﾄﾋﾟｯｸの検索]ダイアログボックスを表示します．")}},
      // System commands lie above 0x7FFF.
      {"system close",
       static_cast<WORD>(SC_CLOSE),
       hilite | MF_SYSMENU,
       system,
       g_menuHelpTable,
       TRUE,
       false,
       1,
       {Simple(TRUE), Text("ウインドウを閉じます．")}},
      {"system restore",
       static_cast<WORD>(SC_RESTORE),
       hilite | MF_SYSMENU,
       system,
       g_menuHelpTable,
       TRUE,
       false,
       1,
       {Simple(TRUE), Text("ウインドウを通常の大きさと位置に戻します．")}},
      {"system maximize",
       static_cast<WORD>(SC_MAXIMIZE),
       hilite | MF_SYSMENU,
       system,
       g_menuHelpTable,
       TRUE,
       false,
       1,
       {Simple(TRUE), Text("ウインドウを画面いっぱいに最大化します．")}},
      {"separator", 0, MF_SEPARATOR | hilite, file, g_menuHelpTable, TRUE, false, 0, {Simple(TRUE), Text("")}},
      {"unknown command", 999, hilite, file, g_menuHelpTable, TRUE, false, 0, {Simple(TRUE), Text("")}},
      {"popup without a row",
       0,
       MF_POPUP | hilite,
       stranger,
       g_menuHelpTable,
       TRUE,
       false,
       0,
       {Simple(TRUE), Text("")}},
      {"menu closed", 0, 0xFFFF, NULL, g_menuHelpTable, TRUE, false, 0, {Text(""), Simple(FALSE)}},
      {"0xFFFF with a menu is a popup",
       0,
       0xFFFF,
       bar,
       g_menuHelpTable,
       TRUE,
       false,
       1,
       {Simple(TRUE), Text("圧縮等を行うメニューです．")}},
      {"popup position without a popup", 7, MF_POPUP, bar, g_menuHelpTable, TRUE, false, -2, {}},
      {"closing text fails", 0, 0xFFFF, NULL, g_menuHelpTable, FALSE, false, -1, {Text("")}},
      {"popup string missing", 0, MF_POPUP | hilite, bar, broken, TRUE, false, -3, {}},
      {"command string missing", IDM_EXIT, hilite, file, broken, TRUE, false, -4, {}},
      {"help text fails",
       IDM_EXIT,
       hilite,
       file,
       g_menuHelpTable,
       FALSE,
       false,
       -5,
       {Simple(TRUE), Text("ウインドウを閉じます．")}},
      {"repaint fails",
       IDM_EXIT,
       hilite,
       file,
       g_menuHelpTable,
       TRUE,
       true,
       -6,
       {Simple(TRUE), Text("ウインドウを閉じます．")}},
  };
  // Resets the recorder and both failure switches each time, so one case's settings cannot carry
  // into the next.
  for (const Case& c : cases) {
    g_statusCalls.clear();
    g_setTextResult = c.setText;
    g_failUpdate = c.failUpdate;
    // The item goes in the low word and the flags in the high word, as in WM_MENUSELECT. For
    // example, "menu closed" packs item 0 with flags 0xFFFF and a NULL menu.
    EXPECT_EQ(c.result, ShowMenuHelp(MAKEWPARAM(c.item, c.flags), c.menu, GetModuleHandleA(NULL), status, c.table))
        << c.what;
    EXPECT_EQ(c.calls, g_statusCalls) << c.what;
  }
}

// Goes through the real window procedure. Each WM_MENUSELECT returns 0, and after the menu closes
// the status window leaves simple mode and shows its ordinary text again.
TEST(MenuSelect, TheStatusWindowShowsHelpAndComesBackWithItsLastText) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  BoxRecorder boxes;
  HMENU bar = GetMenu(main);
  auto select = [&](WORD item, WORD flags, HMENU menu) {
    return SendMessageA(main, WM_MENUSELECT, MAKEWPARAM(item, flags), reinterpret_cast<LPARAM>(menu));
  };
  // Asks the program's own status window, not the recording one, whether it is in simple mode.
  auto simple = [] { return SendMessageA(g_hStatus, SB_ISSIMPLE, 0, 0) != 0; };

  EXPECT_EQ(0, select(0, MF_POPUP | MF_HILITE, bar));
  EXPECT_TRUE(simple());
  EXPECT_EQ("圧縮等を行うメニューです．", StatusText(g_hStatus));
  EXPECT_EQ(0, select(static_cast<WORD>(SC_CLOSE), MF_HILITE | MF_SYSMENU, GetSystemMenu(main, FALSE)));
  EXPECT_EQ("ウインドウを閉じます．", StatusText(g_hStatus));
  EXPECT_EQ(0, select(0, 0xFFFF, NULL));
  EXPECT_FALSE(simple());
  EXPECT_EQ(kPrompt, StatusText(g_hStatus)) << "the prompt before the first item";

  // A count written while the menu is open shows once it closes.
  select(1, MF_POPUP | MF_HILITE, bar);
  // Written while simple mode is on. The check below shows that the append does not leave simple
  // mode, and the count appears in part 0 only after closing.
  AppendListItem(g_hList, "C:\\a");
  EXPECT_TRUE(simple());
  select(0, 0xFFFF, NULL);
  EXPECT_EQ("1", StatusText(g_hStatus, 0));
  EXPECT_TRUE(boxes.calls.empty());

  // A failed help line only warns.
  EXPECT_EQ(0, select(0xFFFF, 0xFFFF, bar));
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ("ステータスウィンドウへのメッセージ出力に失敗しました．", boxes.calls[0].text);
  EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
  EXPECT_EQ(0x40030u, boxes.calls[0].type);
  EXPECT_EQ(main, boxes.calls[0].owner);
  EXPECT_TRUE(IsWindow(main));
}

}  // namespace
