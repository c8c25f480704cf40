// The compression list: its text model, the mouse gestures, the change
// notifications and the creation of the control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/errors.h"
#include "compress/run.h"
#include "res/resource.h"
#include "tests/ui/main_window.h"

namespace {

// Status text shown until the list gets its first item; compared whole.
const char kPrompt[] = "圧縮するファイル又はフォルダをウィンドウにドラッグ＆ドロップ！";

void Append(const std::vector<std::string>& items) {
  for (const std::string& item : items) AppendListItem(g_hList, item.c_str());
}

// ---- what the main window has seen after each change notification

struct AfterChange {
  int modified;
  int itemCount;
  std::string status;
};
std::vector<AfterChange> g_afterChange;
Subclass* g_mainSubclass = nullptr;
// Lets the main window handle the message first, then records the flag, count and status for each
// EN_CHANGE from the list, so each entry shows the state the window left behind.
LRESULT CALLBACK SnapshotAfterChange(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = g_mainSubclass->Pass(hwnd, message, wParam, lParam);
  if (message == WM_COMMAND && LOWORD(wParam) == IDC_LIST && HIWORD(wParam) == EN_CHANGE)
    g_afterChange.push_back({g_listModified, g_itemCount, StatusText(g_hStatus)});
  return result;
}

TEST(ListText, AppendingGivesTwoChangeNotificationsAndTheCount) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  EXPECT_EQ(kPrompt, StatusText(g_hStatus)) << "the prompt stands until the first item";
  EXPECT_EQ(0, g_listModified);
  Subclass spy(main, SnapshotAfterChange);
  g_mainSubclass = &spy;

  AppendListItem(g_hList, "C:\\a.txt");
  ASSERT_EQ(2u, g_afterChange.size());
  // After the item's text the line count is unchanged: the prompt stays.
  EXPECT_EQ(1, g_afterChange[0].modified);
  EXPECT_EQ(0, g_afterChange[0].itemCount);
  EXPECT_EQ(kPrompt, g_afterChange[0].status);
  // After the line end the count is shown.
  EXPECT_EQ(1, g_afterChange[1].itemCount);
  EXPECT_EQ("1", g_afterChange[1].status);

  AppendListItem(g_hList, "C:\\a.txt");  // duplicates are kept
  AppendListItem(g_hList, "D:\\");
  // Each item ends with CR LF, so the text ends with an empty last line.
  EXPECT_EQ("C:\\a.txt\r\nC:\\a.txt\r\nD:\\\r\n", WindowText(g_hList));
  EXPECT_EQ(3, ListItemCount(g_hList));
  EXPECT_EQ("3", StatusText(g_hStatus));
  EXPECT_EQ((std::vector<std::string>{"C:\\a.txt", "C:\\a.txt", "D:\\"}), ListItems(g_hList));
}

TEST(ListText, ReadListItemCutsAt259AndGivesEmptyPastTheEnd) {
  ASSERT_NE(nullptr, StartMainWindow());
  const std::string longItem = "C:\\" + std::string(297, 'x');
  Append({"C:\\a", longItem, "C:\\b"});
  ASSERT_EQ(3, ListItemCount(g_hList));

  struct Case {
    int index;
    std::string expected;
  } cases[] = {
      {0, "C:\\a"}, {1, longItem.substr(0, 259)}, {2, "C:\\b"}, {3, ""},  // the empty last line
      {4, ""},                                                            // beyond it
      {100, ""},
  };
  for (const Case& c : cases) {
    // A guard after the 260 bytes that ReadListItem may use.
    char buffer[MAX_PATH + 40];
    // The 0x5A fill makes any byte written past MAX_PATH visible. The 300-character item must come
    // back cut to 259 characters plus its NUL.
    memset(buffer, 0x5A, sizeof buffer);
    ReadListItem(g_hList, c.index, buffer);
    EXPECT_EQ(c.expected, std::string(buffer)) << "index " << c.index;
    for (size_t i = MAX_PATH; i < sizeof buffer; ++i)
      ASSERT_EQ(0x5A, static_cast<unsigned char>(buffer[i])) << "index " << c.index;
  }
}

TEST(ListText, AnItemThatWouldPassTheLimitIsRefusedWhole) {
  ASSERT_NE(nullptr, StartMainWindow());
  // The limit is 0xFFFF characters: 65,535.
  EXPECT_EQ(0xFFFF, SendMessageA(g_hList, EM_GETLIMITTEXT, 0, 0));
  // 260 lines of 252 characters: 65,520 of 65,535.
  const std::string item = "C:\\" + std::string(247, 'x');
  FillList(g_hList, item, 260);
  ASSERT_EQ(260, ListItemCount(g_hList));

  const std::string exact = "C:\\" + std::string(10, 'y');  // 13 + 2 = the last 15
  EXPECT_TRUE(ListHasRoomFor(g_hList, exact.c_str()));
  AppendListItem(g_hList, exact.c_str());
  EXPECT_EQ(261, ListItemCount(g_hList));
  // 65,520 + 15 = 65,535: the text now stands exactly at the limit.
  EXPECT_EQ(0xFFFF, GetWindowTextLengthA(g_hList));

  // Reset, so a refused append that changes nothing leaves it at 0.
  g_listModified = 0;
  // "C" needs 1 + 2 = 3 characters with its line end, and none are left.
  EXPECT_FALSE(ListHasRoomFor(g_hList, "C"));
  AppendListItem(g_hList, "C");
  AppendListItem(g_hList, "D:\\next");
  // Nothing half-added: every line is a whole item, the count matches.
  EXPECT_EQ(261, ListItemCount(g_hList));
  EXPECT_EQ("261", StatusText(g_hStatus));
  EXPECT_EQ(0, g_listModified);
  const std::vector<std::string> items = ListItems(g_hList);
  EXPECT_EQ(exact, items.back());
  EXPECT_EQ(item, items[259]);
}

// ---- the mouse gestures

// Client point on `line` of the list: at its text's start, or far right of it.
LPARAM PointOnLine(int line, bool farRight) {
  // EM_POSFROMCHAR gives -1 for the position at the text's end, that is, the empty last line. Its
  // point is then placed 16 pixels below the previous line's start.
  const LRESULT start = SendMessageA(g_hList, EM_LINEINDEX, line, 0);
  LRESULT pos = SendMessageA(g_hList, EM_POSFROMCHAR, start, 0);
  if (pos == -1) {
    // The empty last line: one line below the previous line's start.
    const LRESULT prev = SendMessageA(g_hList, EM_POSFROMCHAR, SendMessageA(g_hList, EM_LINEINDEX, line - 1, 0), 0);
    pos = MAKELPARAM(LOWORD(prev), HIWORD(prev) + 16);
  }
  RECT client;
  GetClientRect(g_hList, &client);
  // +2 and +3 put the point inside the first character cell instead of on its edge.
  const int x = farRight ? client.right - 8 : LOWORD(pos) + 2;
  return MAKELPARAM(x, HIWORD(pos) + 3);
}

TEST(ListGestures, ARightClickDeletesExactlyTheLineUnderThePointer) {
  ASSERT_NE(nullptr, StartMainWindow());
  RECT client;
  GetClientRect(g_hList, &client);
  ASSERT_GT(client.bottom, 120) << "the list needs room for its lines";

  const std::vector<std::string> three = {"C:\\first", "C:\\second", "C:\\third"};
  struct Case {
    const char* what;
    UINT message;
    int line;  // -1: near the bottom of the list, below every line
    bool farRight;
    std::vector<std::string> left;
  } cases[] = {
      {"first line", WM_RBUTTONDOWN, 0, false, {"C:\\second", "C:\\third"}},
      {"middle line right of its text", WM_RBUTTONDOWN, 1, true, {"C:\\first", "C:\\third"}},
      {"last item", WM_RBUTTONDOWN, 2, false, {"C:\\first", "C:\\second"}},
      {"empty last line", WM_RBUTTONDOWN, 3, false, three},
      {"below every line", WM_RBUTTONDOWN, -1, false, three},
      {"double-click message alone", WM_RBUTTONDBLCLK, 1, false, {"C:\\first", "C:\\third"}},
      {"button up does nothing", WM_RBUTTONUP, 1, false, three},
      {"left button does nothing", WM_LBUTTONDOWN, 1, false, three},
      {"middle button does nothing", WM_MBUTTONDOWN, 1, false, three},
  };
  for (const Case& c : cases) {
    SendMessageA(g_hList, EM_SETSEL, 0, -1);
    SendMessageA(g_hList, WM_CLEAR, 0, 0);
    Append(three);
    // Cases with a line of -1 point 6 pixels above the list's bottom edge, below every line.
    const LPARAM point = c.line < 0 ? MAKELPARAM(10, client.bottom - 6) : PointOnLine(c.line, c.farRight);
    EXPECT_EQ(0, SendMessageA(g_hList, c.message, 0, point)) << c.what;
    EXPECT_EQ(c.left, ListItems(g_hList)) << c.what;
    // The status always shows the item count left after the click.
    EXPECT_EQ(std::to_string(c.left.size()), StatusText(g_hStatus)) << c.what;
  }
}

TEST(ListGestures, ARightDoubleClickDeletesTwoNeighbours) {
  ASSERT_NE(nullptr, StartMainWindow());
  Append({"C:\\1", "C:\\2", "C:\\3", "C:\\4"});
  const LPARAM point = PointOnLine(1, true);
  // What the window manager delivers for a double-click of the right button.
  for (UINT message : {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_RBUTTONUP})
    SendMessageA(g_hList, message, MK_RBUTTON, point);
  EXPECT_EQ((std::vector<std::string>{"C:\\1", "C:\\4"}), ListItems(g_hList));
  EXPECT_EQ("2", StatusText(g_hStatus));
}

TEST(ListGestures, ClearingShowsZeroAndLeavesTheListChanged) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  // Clearing an empty list changes nothing.
  SendMessageA(main, WM_COMMAND, IDM_CLEAR_LIST, 0);
  EXPECT_EQ("", WindowText(g_hList));
  EXPECT_EQ(0, ListItemCount(g_hList));

  Append({"C:\\a", "C:\\b", "C:\\c"});
  g_listModified = 0;  // as after a compression run
  SendMessageA(main, WM_COMMAND, IDM_CLEAR_LIST, 0);
  EXPECT_EQ("", WindowText(g_hList));
  EXPECT_EQ(0, ListItemCount(g_hList));
  EXPECT_EQ("0", StatusText(g_hStatus));
  EXPECT_EQ(1, g_listModified);

  // A deleted line after a run marks the list changed again.
  Append({"C:\\a", "C:\\b"});
  g_listModified = 0;
  SendMessageA(g_hList, WM_RBUTTONDOWN, 0, PointOnLine(0, false));
  EXPECT_EQ(1, g_listModified);
}

TEST(ListGestures, TheFocusNeverStaysOnTheListSoCtrlCClears) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  Append({"C:\\a", "C:\\b"});
  SetFocus(g_hList);
  // Focus given to the list ends up on the main window.
  EXPECT_EQ(main, GetFocus());
  SendMessageA(g_hList, WM_LBUTTONDOWN, MK_LBUTTON, PointOnLine(0, false));
  SendMessageA(g_hList, WM_LBUTTONUP, 0, PointOnLine(0, false));
  EXPECT_EQ(main, GetFocus());
  DWORD selStart = 1, selEnd = 1;
  SendMessageA(g_hList, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
  EXPECT_EQ(selStart, selEnd) << "a click selects nothing";

  // Ctrl+C as the message loop sees it: the accelerator, not a copy.
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  // Key-down of 'C' with a repeat count of 1, sent to whichever window has the focus.
  MSG msg = {GetFocus(), WM_KEYDOWN, 'C', 0x002E0001, 0, {0, 0}};
  EXPECT_TRUE(TranslateAcceleratorA(main, g_hAccel, &msg));
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
  // The accelerator emptied the list, so nothing was copied out of it instead.
  EXPECT_EQ("", WindowText(g_hList));
  EXPECT_EQ("0", StatusText(g_hStatus));
}

// ---- compress, then close

int g_compressCommands = 0;
int g_runOutcome = 0;
Subclass* g_compressSubclass = nullptr;
// Swallows IDM_COMPRESS on the main window: it counts the command and sets g_runFailed to the
// scripted outcome, so the double-click handler sees a run result without any compression.
LRESULT CALLBACK FakeCompression(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDM_COMPRESS) {
    ++g_compressCommands;
    g_runFailed = g_runOutcome;
    return 0;
  }
  return g_compressSubclass->Pass(hwnd, message, wParam, lParam);
}

TEST(ListGestures, ALeftDoubleClickCompressesAndClosesOnlyAfterASuccessfulRun) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  BoxRecorder boxes;
  Subclass fake(main, FakeCompression);
  g_compressSubclass = &fake;

  // With an empty list, a left double-click sends no IDM_COMPRESS.
  SendMessageA(g_hList, WM_LBUTTONDBLCLK, 0, 0);
  EXPECT_EQ(0, g_compressCommands) << "an empty list compresses nothing";

  AppendListItem(g_hList, "C:\\a");
  g_runOutcome = 1;  // cancelled or failed
  SendMessageA(g_hList, WM_LBUTTONDBLCLK, 0, 0);
  EXPECT_EQ(1, g_compressCommands);
  EXPECT_TRUE(IsWindow(main));

  g_runOutcome = 0;
  SendMessageA(g_hList, WM_LBUTTONDBLCLK, 0, 0);
  EXPECT_EQ(2, g_compressCommands);
  // After a successful run, the window is gone and no box was shown.
  EXPECT_FALSE(IsWindow(main)) << "closed without a question";
  EXPECT_TRUE(boxes.calls.empty());
}

// ---- fatal paths of the notifications

Subclass* g_statusSubclass = nullptr;
// Returning 0 from SB_SETTEXTA makes every attempt to set the status text fail.
LRESULT CALLBACK FailStatusText(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == SB_SETTEXTA) return 0;
  return g_statusSubclass->Pass(hwnd, message, wParam, lParam);
}

TEST(ListNotify, AFailedCountDisplayEndsTheProgramAndKeepsTheFlags) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  BoxRecorder boxes;
  Subclass failing(g_hStatus, FailStatusText);
  g_statusSubclass = &failing;
  AppendListItem(g_hList, "C:\\a");
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(std::string(kFatalHead) + "[ステータスウィンドウ 表示エラー]", boxes.calls[0].text);
  EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
  EXPECT_EQ(0x42010u, boxes.calls[0].type);
  // The fatal box has no owner, and the item count stays 0 because its display failed.
  EXPECT_EQ(nullptr, boxes.calls[0].owner);
  EXPECT_FALSE(IsWindow(main));
  EXPECT_EQ(0, g_itemCount);
}

TEST(ListNotify, OutOfMemoryEndsTheProgramWithOneBox) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  BoxRecorder boxes;
  // EN_ERRSPACE is sent directly, as the list's WM_COMMAND notification to the main window.
  SendMessageA(main, WM_COMMAND, MAKEWPARAM(IDC_LIST, EN_ERRSPACE), reinterpret_cast<LPARAM>(g_hList));
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(std::string(kFatalHead) + "[エディットコントロール メモリエラー]", boxes.calls[0].text);
  EXPECT_EQ(0x42010u, boxes.calls[0].type);
  EXPECT_FALSE(IsWindow(main));
}

// ---- the control itself

TEST(ListControl, IsAnArrowCursorEditThatNeverWrapsAndHoldsTheLimit) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  char className[32] = "";
  GetClassNameA(g_hList, className, sizeof className);
  EXPECT_STREQ("CUSTEDIT", className);
  EXPECT_EQ(IDC_LIST, GetDlgCtrlID(g_hList));
  EXPECT_EQ(main, GetParent(g_hList));
  const LONG_PTR style = GetWindowLongPtrA(g_hList, GWL_STYLE);
  const LONG_PTR wanted = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE;
  EXPECT_EQ(wanted, style & wanted);
  // None of these styles may be set: the control is editable and scrolls only when told to.
  EXPECT_EQ(0, style & (ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL));
  EXPECT_EQ(WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY,
            GetWindowLongPtrA(g_hList, GWL_EXSTYLE) & (WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY));
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(g_hArrowCursor), GetClassLongPtrA(g_hList, GCLP_HCURSOR));
  WNDCLASSEXA edit = {}, copy = {};
  edit.cbSize = copy.cbSize = sizeof edit;
  ASSERT_TRUE(GetClassInfoExA(NULL, "EDIT", &edit));
  ASSERT_TRUE(GetClassInfoExA(GetModuleHandleA(NULL), "CUSTEDIT", &copy));
  EXPECT_EQ(edit.style, copy.style) << "double-clicks arrive as the edit class delivers them";
  EXPECT_NE(nullptr, g_pfnEditProc);

  // A long line scrolls instead of wrapping: one item stays one line.
  AppendListItem(g_hList, ("C:\\" + std::string(250, 'w')).c_str());
  // One item and the empty line after it make 2 lines.
  EXPECT_EQ(2, SendMessageA(g_hList, EM_GETLINECOUNT, 0, 0));
}

// Each failing step of the control's creation: one fatal box naming the
// call, and no main window.
const char* g_failingClass = "CUSTEDIT";
// Fails every GetClassInfoExA call, whatever class it asks for.
BOOL WINAPI FailGetClassInfoExA(HINSTANCE, LPCSTR, LPWNDCLASSEXA) {
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}
ApiHook* g_registerHook = nullptr;
// Refuses only g_failingClass; every other class reaches the real function, so the main window's
// own class still registers.
ATOM WINAPI FailRegisterList(const WNDCLASSEXA* wc) {
  if (lstrcmpA(wc->lpszClassName, g_failingClass) == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return g_registerHook->Original<decltype(&RegisterClassExA)>()(wc);
}
ApiHook* g_createHook = nullptr;
HWND WINAPI FailCreateList(DWORD ex, LPCSTR cls, LPCSTR title, DWORD style, int x, int y, int w, int h, HWND parent,
                           HMENU menu, HINSTANCE inst, LPVOID param) {
  // The HIWORD test lets class atoms through, which are passed as small integers, before lstrcmpA
  // reads cls as a string.
  if (HIWORD(reinterpret_cast<ULONG_PTR>(cls)) != 0 && lstrcmpA(cls, g_failingClass) == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  return g_createHook->Original<decltype(&CreateWindowExA)>()(ex, cls, title, style, x, y, w, h, parent, menu, inst,
                                                              param);
}
// The import the subclassing call goes through: on i686 SetWindowLongPtrA is
// only a macro for SetWindowLongA.
#ifdef _WIN64
const char kSetWindowLongImport[] = "SetWindowLongPtrA";
#else
const char kSetWindowLongImport[] = "SetWindowLongA";
#endif
// Returns 0 with a last error set, which is how a failed SetWindowLong call reports itself.
LONG_PTR WINAPI FailSetWindowLongPtrA(HWND, int, LONG_PTR) {
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

// The recorder spans StartMainWindow to catch the one fatal box. rfind(head, 0) == 0 checks only
// that the text begins with head.
void ExpectCreationFailure(const char* reportedName) {
  BoxRecorder boxes;
  HWND main = StartMainWindow();
  EXPECT_EQ(nullptr, main);
  // FindOwnWindow limits the search to this test's process.
  EXPECT_EQ(nullptr, FindOwnWindow("Zubo"));
  ASSERT_EQ(1u, boxes.calls.size());
  const std::string head = std::string(kFatalHead) + "\n[" + reportedName + " API エラー]";
  EXPECT_EQ(0u, boxes.calls[0].text.rfind(head, 0)) << boxes.calls[0].text;
  EXPECT_EQ(0x42010u, boxes.calls[0].type);
}

TEST(ListCreation, GetClassInfoExFails) {
  ApiHook hook("user32.dll", "GetClassInfoExA", HookTarget(&FailGetClassInfoExA));
  ExpectCreationFailure("GetClassInfoEx");
}
TEST(ListCreation, RegisterClassExFails) {
  ApiHook hook("user32.dll", "RegisterClassExA", HookTarget(&FailRegisterList));
  g_registerHook = &hook;
  ExpectCreationFailure("RegisterClassEx");
}
TEST(ListCreation, CreateWindowExFails) {
  ApiHook hook("user32.dll", "CreateWindowExA", HookTarget(&FailCreateList));
  g_createHook = &hook;
  ExpectCreationFailure("CreateWindowEx");
}
TEST(ListCreation, SubclassingFails) {
  // The hook takes the import by its platform name, kSetWindowLongImport, while the box is
  // expected to say "SetWindowLong" in both builds.
  ApiHook hook("user32.dll", kSetWindowLongImport, HookTarget(&FailSetWindowLongPtrA));
  ExpectCreationFailure("SetWindowLong");
}

}  // namespace
