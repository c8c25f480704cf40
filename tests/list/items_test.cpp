// Items from the command-line tail and from drops.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/errors.h"
#include "list/items.h"
#include "tests/ui/main_window.h"

namespace {

// Whole text of the one warning box that AFailingPathWarnsOnceAndTheProgramStarts expects when
// part of the startup tail cannot be registered.
const char kStartupWarning[] =
    "起動時にドロップされたファイル又はフォルダ（の一部）を\n圧縮リストに登録出来ませんでした．";

// The refusal boxes' texts after the item's name.
const char kNameText[] =
    "\nこのファイル(フォルダ)の名前には シフトJIS で表せない文字が有る為，\n"
    "圧縮リストに登録出来ませんでした．\n"
    "フォルダに入れて，そのフォルダをドロップして下さい．\n"
    "（フォルダの中の名前はそのまま書庫に格納されます．）";
// Expected box texts are the full refused path followed by this text, so a path that was cut short
// before its box would not match.
const char kTooLongText[] =
    "\nこのファイル(フォルダ)のパスが長過ぎる為，圧縮リストに登録出来ませんでした．\n"
    "もっと浅いフォルダに移してから，ドロップして下さい．";

// Upper-cases byte by byte in the default C locale, so only a–z change. A CP932 trail byte can
// fall in a–z and would be altered, which is why FakeFindFirstFileW tries the path unchanged
// first.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---- a directory search over a made-up disk

// Search path (upper case) -> the name the search reports.
std::map<std::string, std::string> g_disk;
// Every path FakeFindFirstFileW was asked for, in call order. Clear empties it so each case sees
// only its own searches.
std::vector<std::string> g_searches;
// When set, FakeFindClose still counts the search as closed but reports failure.
bool g_failFindClose = false;
// Raised by each successful fake search and lowered by each FindClose, so 0 after a call means
// every opened search was closed, even on a path that stops the rest.
int g_openSearches = 0;
// The handle every successful fake search returns; FakeFindClose expects to get back exactly this
// value.
HANDLE const kFakeSearch = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x5EA4C4));

// CP932 of a UTF-16 text, for the made-up disk's keys and the logs.
std::string Narrow(const std::wstring& text) {
  // CP932 needs at most two bytes per UTF-16 unit, plus one for the terminator.
  std::string narrow(text.size() * 2 + 1, '\0');
  // A length of -1 makes the count include the terminator; n is 0 when the conversion fails.
  const int n = WideCharToMultiByte(932, 0, text.c_str(), -1, &narrow[0], static_cast<int>(narrow.size()), NULL, NULL);
  // Drops the terminator, and gives an empty string on failure; for example, L"C:\\a" converts
  // with n = 5 and keeps 4 bytes.
  narrow.resize(n > 0 ? n - 1 : 0);
  return narrow;
}

// Replaces FindFirstFileW through the import hook. It logs the narrowed path, looks it up in
// g_disk and reports the mapped name as cFileName, the way a real search reports a long name for a
// short or wildcard path.
HANDLE WINAPI FakeFindFirstFileW(LPCWSTR widePath, LPWIN32_FIND_DATAW found) {
  const std::string path = Narrow(widePath);
  g_searches.push_back(path);
  auto entry = g_disk.find(path);  // double-byte names: as they stand
  // Fallback for ASCII paths written in any case: "c:\temp" finds the key "C:\TEMP" and reports
  // "Temp".
  if (entry == g_disk.end()) entry = g_disk.find(Upper(path));
  if (entry == g_disk.end()) {
    // A missing path fails as a real search does, with a last error that the code under test may
    // read.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Only cFileName is filled; attributes and every other field stay zero.
  ZeroMemory(found, sizeof *found);
  // lstrcpynW caps the copy at MAX_PATH units, terminator included.
  lstrcpynW(found->cFileName, Wide(entry->second).c_str(), MAX_PATH);
  ++g_openSearches;
  return kFakeSearch;
}
// Counts the close even when reporting failure, so g_openSearches stays balanced in
// AFailedFindCloseStopsTheRest.
BOOL WINAPI FakeFindClose(HANDLE search) {
  EXPECT_EQ(kFakeSearch, search);
  --g_openSearches;
  if (g_failFindClose) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Starts the main window and keeps both search hooks as members, so every test of this fixture
// searches g_disk instead of the real disk.
class FakeDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = StartMainWindow();
    ASSERT_NE(nullptr, main_);
    // Keys are upper-case search paths; values are the name the search reports. For example,
    // "C:\MYDOCU~1" reports "My Documents", and "C:\RE*" reports the first match.
    g_disk = {
        {"C:\\MYDOCU~1", "My Documents"},
        {"C:\\MYDOCU~1\\REPORT~1.TXT", "Report 2001.txt"},
        {"C:\\TEMP", "Temp"},
        {"C:\\A", "a"},
        {"C:\\B", "B"},
        {"C:\\MY", "My"},
        {"C:\\RE*", "Report 2001.txt"},
        // 表 is 0x95 0x5C: its second byte is a backslash.
        {"C:\\表", "表"},
        {"C:\\表\\ソフト", "ソフト"},
    };
  }
  // Empties the list by selecting everything and clearing it, and forgets earlier searches, so
  // each case starts from nothing.
  void Clear() {
    SendMessageA(g_hList, EM_SETSEL, 0, -1);
    SendMessageA(g_hList, WM_CLEAR, 0, 0);
    g_searches.clear();
  }
  HWND main_ = NULL;
  ApiHook find_{"kernel32.dll", "FindFirstFileW", HookTarget(&FakeFindFirstFileW)};
  ApiHook close_{"kernel32.dll", "FindClose", HookTarget(&FakeFindClose)};
};

// Each case gives a tail, AddStartupItems' result (1 when all of it is taken, 0 when it stops),
// the list afterwards and the exact searches in order.
TEST_F(FakeDisk, TheTailRules) {
  struct Case {
    const char* what;
    const char* tail;
    int result;
    std::vector<std::string> items;
    std::vector<std::string> searches;
  } cases[] = {
      {"empty", "", 1, {}, {}},
      {"blanks only", "    ", 1, {}, {}},
      {"short names become long",
       "C:\\MYDOCU~1\\REPORT~1.TXT D:\\",
       1,
       {"C:\\My Documents\\Report 2001.txt", "D:\\"},
       {"C:\\MYDOCU~1", "C:\\MYDOCU~1\\REPORT~1.TXT"}},
      {"drive alone is not searched", "C:", 1, {"C:\\"}, {}},
      {"drive with its backslash", "C:\\", 1, {"C:\\"}, {}},
      {"lower-case drive kept", "c:\\temp", 1, {"c:\\Temp"}, {"c:\\temp"}},
      {"doubled and trailing backslashes vanish", "C:\\\\Temp\\", 1, {"C:\\Temp"}, {"C:\\Temp"}},
      {"runs of blanks, leading and trailing", "  C:\\a   C:\\b  ", 1, {"C:\\a", "C:\\B"}, {"C:\\a", "C:\\b"}},
      {"wildcard takes the first match", "C:\\re*", 1, {"C:\\Report 2001.txt"}, {"C:\\re*"}},
      {"double-byte names keep their trail byte",
       "C:\\表\\ソフト",
       1,
       {"C:\\表\\ソフト"},
       {"C:\\表", "C:\\表\\ソフト"}},
      {"the first missing path stops the rest", "C:\\a C:\\missing C:\\b", 0, {"C:\\a"}, {"C:\\a", "C:\\missing"}},
      {"a blank cuts a path", "C:\\My Documents\\a.txt", 0, {"C:\\My"}, {"C:\\My"}},
      {"quotes are ordinary characters", "\"C:\\a\" C:\\b", 0, {}, {}},
      {"relative path", "a\\b C:\\a", 0, {}, {}},
      {"network share", "\\\\server\\share", 0, {}, {}},
      {"drive-relative path", "C:a", 0, {}, {}},
      {"not a letter", "1:\\a", 0, {}, {}},
      {"backslashes only", "\\\\\\", 0, {}, {}},
      {"a tab is no separator", "C:\\a\tC:\\b", 0, {}, {"C:\\a\tC:"}},
  };
  // g_openSearches is checked per case, so a path that stops the rest must still have closed every
  // search it opened.
  for (const Case& c : cases) {
    Clear();
    EXPECT_EQ(c.result, AddStartupItems(g_hList, Wide(c.tail).c_str())) << c.what;
    EXPECT_EQ(c.items, ListItems(g_hList)) << c.what;
    EXPECT_EQ(c.searches, g_searches) << c.what;
    EXPECT_EQ(0, g_openSearches) << c.what;
  }
  // A NULL tail is expected to count as success with nothing added.
  EXPECT_EQ(1, AddStartupItems(g_hList, NULL)) << "no tail at all";
}

// "C:\" is a drive alone and is not searched. The failing close comes after "C:\a" is found, so
// only "C:\" is listed and "C:\b" never arrives.
TEST_F(FakeDisk, AFailedFindCloseStopsTheRest) {
  g_failFindClose = true;
  EXPECT_EQ(0, AddStartupItems(g_hList, L"C:\\ C:\\a C:\\b"));
  EXPECT_EQ((std::vector<std::string>{"C:\\"}), ListItems(g_hList));
}

TEST_F(FakeDisk, OverLongPathsAreRefusedNotOverrun) {
  // Components that the made-up disk reports under long names.
  const std::string longName(120, 'L');
  // Registers C:\S0, C:\S0\S1 and C:\S0\S1\S2, each reported as 120 L's plus its index. The long
  // form of C:\S0\S1\S2 grows to 2 + 3 × 122 = 368 characters, although its search path is short.
  for (int i = 0; i < 3; ++i) {
    std::string search = "C:";
    for (int j = 0; j <= i; ++j) search += "\\S" + std::to_string(j);
    g_disk[search] = longName + std::to_string(i);
  }
  std::string deep = "C:";
  std::string deepSearch = "C:";
  // Forty components of "\DIRnxxx" (8 characters each) give a search path of 2 + 40 × 8 = 322
  // characters. Each prefix is registered, so every search along the way succeeds.
  for (int i = 0; i < 40; ++i) {
    deep += "\\DIR" + std::to_string(i % 10) + "xxx";
    deepSearch = deep;
    g_disk[Upper(deepSearch)] = "DIR" + std::to_string(i % 10) + "xxx";
  }
  // Exactly 259 characters: 2 + 257 ("\" and 256 letters).
  const std::string fits = "C:\\" + std::string(256, 'f');
  g_disk[Upper(fits)] = std::string(256, 'f');
  // 133 characters, 263 bytes: a UTF-16 buffer holds it, a list line does not.
  std::string wideOnly = "C:\\";
  for (int i = 0; i < 130; ++i) wideOnly += "表";
  // Stored without Upper, matching the unchanged lookup that FakeFindFirstFileW tries first.
  g_disk[wideOnly] = wideOnly.substr(3);

  // Too long for a list line: refused with its box, never cut; the rest goes on.
  struct Case {
    const char* what;
    std::string tail;
    // The result is 0 only for the 401-character first component, which is refused without any
    // box. Every other over-long path costs only its own box, and the paths after it still come.
    int result;
    std::vector<std::string> items;
    std::vector<std::string> refused;
  } cases[] = {
      {"search path of 259 fits", fits, 1, {fits}, {}},
      {"search path past 259", "C:\\a " + deep + " C:\\b", 1, {"C:\\a", "C:\\B"}, {deep}},
      {"long form past 259", "C:\\S0\\S1\\S2", 1, {}, {"C:\\S0\\S1\\S2"}},
      {"259 characters but more bytes", wideOnly, 1, {}, {wideOnly}},
      {"first component past the buffer", std::string(400, 'C') + ":", 0, {}, {}},
      {"one component past the buffer", "C:\\" + std::string(300, 'z'), 1, {}, {"C:\\" + std::string(300, 'z')}},
  };
  for (const Case& c : cases) {
    Clear();
    // A fresh BoxRecorder per case, so boxes.calls holds only this case's refusals.
    BoxRecorder boxes;
    EXPECT_EQ(c.result, AddStartupItems(g_hList, Wide(c.tail).c_str())) << c.what;
    EXPECT_EQ(c.items, ListItems(g_hList)) << c.what;
    std::vector<std::string> texts;
    for (const BoxCall& box : boxes.calls) texts.push_back(box.text);
    std::vector<std::string> expected;
    for (const std::string& path : c.refused) expected.push_back(path + kTooLongText);
    EXPECT_EQ(expected, texts) << c.what;
  }
}

// ---- the heap blocks of one call

std::set<void*> g_live;
// Requested sizes of the successful allocations, in order.
std::vector<SIZE_T> g_sizes;
int g_failAllocation = 0;  // 1-based number of the allocation that fails
// Counts every HeapAlloc call, including the one made to fail, so g_failAllocation can number
// them.
int g_allocations = 0;
// The current case's hooks, so the trackers can reach the real functions.
ApiHook* g_allocHook = nullptr;
ApiHook* g_freeHook = nullptr;
// For the g_failAllocation-th call, returns NULL without allocating. Otherwise it runs the real
// HeapAlloc and records a successful block and its size.
LPVOID WINAPI TrackHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  if (++g_allocations == g_failAllocation) return NULL;
  void* block = g_allocHook->Original<decltype(&HeapAlloc)>()(heap, flags, size);
  if (block) {
    g_live.insert(block);
    g_sizes.push_back(size);
  }
  return block;
}
// Forgets the block before the real free; erasing a block that was never tracked does nothing.
BOOL WINAPI TrackHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  g_live.erase(block);
  return g_freeHook->Original<decltype(&HeapFree)>()(heap, flags, block);
}

TEST(StartupItems, BothHeapBlocksAreReleasedOnEveryWayOut) {
  ASSERT_NE(nullptr, StartMainWindow());
  char windows[MAX_PATH];
  ASSERT_NE(0u, GetWindowsDirectoryA(windows, MAX_PATH));
  const std::string good = windows;  // exists
  // The Windows folder exists and the second path does not, so this tail returns 0 after both
  // blocks were allocated.
  const std::string tail = good + " C:\\no-such-thing-here";

  struct Case {
    const char* what;
    std::string tail;
    int failAllocation;
    int result;
    size_t blocks;
  } cases[] = {
      {"success", good, 0, 1, 2},
      {"a path that is not found", tail, 0, 0, 2},
      {"a path that is no absolute path", "relative", 0, 0, 2},
      {"the copy cannot be allocated", good, 1, 0, 0},
      {"the path table cannot be allocated", good, 2, 0, 1},
      {"empty tail allocates nothing", "", 0, 1, 0},
  };
  for (const Case& c : cases) {
    // Hooks are installed per case, after StartMainWindow, so allocations made while the window
    // starts are not counted.
    ApiHook alloc("kernel32.dll", "HeapAlloc", HookTarget(&TrackHeapAlloc));
    ApiHook release("kernel32.dll", "HeapFree", HookTarget(&TrackHeapFree));
    g_allocHook = &alloc;
    g_freeHook = &release;
    g_live.clear();
    g_sizes.clear();
    g_allocations = 0;
    g_failAllocation = c.failAllocation;
    EXPECT_EQ(c.result, AddStartupItems(g_hList, Wide(c.tail).c_str())) << c.what;
    EXPECT_TRUE(g_live.empty()) << c.what << ": a block was not released";
    EXPECT_EQ(c.blocks, g_sizes.size()) << c.what;
    if (g_sizes.size() == 2) {
      const SIZE_T length = c.tail.size();
      // First block: the tail as UTF-16 with its terminator. A 10-character tail needs 11 × 2 = 22
      // bytes.
      EXPECT_EQ((length + 1) * sizeof(wchar_t), g_sizes[0]) << c.what;
      // Second block: pointers for (n + 3) / 2 paths. A tail of n characters holds at most (n + 1)
      // / 2 paths of one character and a blank, so this gives room for one more; n = 10 gives 6
      // pointers.
      EXPECT_EQ((length + 3) / 2 * sizeof(wchar_t*), g_sizes[1]) << c.what;
    }
  }
}

// ---- the real disk

std::string ShortPath(const std::string& path) {
  // Returns "" when the call fails or the short name does not fit. A too-small buffer makes n the
  // needed size, which is at least MAX_PATH.
  char buffer[MAX_PATH];
  const DWORD n = GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(buffer, n) : std::string();
}

TEST(StartupItems, ShortNamesOnDiskComeBackInTheirLongForm) {
  ASSERT_NE(nullptr, StartMainWindow());
  char temp[MAX_PATH];
  ASSERT_NE(0u, GetTempPathA(MAX_PATH, temp));
  char longTemp[MAX_PATH];
  ASSERT_NE(0u, GetLongPathNameA(temp, longTemp, MAX_PATH));
  std::string base = longTemp;
  if (base.back() == '\\') base.pop_back();
  const std::string folder = base + "\\Zubo Long Folder Name";
  const std::string file = folder + "\\Report of the Year.txt";
  // The result is ignored, so an already existing folder does not stop the test.
  CreateDirectoryA(folder.c_str(), NULL);
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);

  const std::string shortFile = ShortPath(file);
  ASSERT_FALSE(shortFile.empty());
  // The short form must have no blank, because a blank would cut the tail into two paths.
  ASSERT_EQ(std::string::npos, shortFile.find(' ')) << shortFile;
  // The drive letter in lower case stays lower case.
  std::string tail = shortFile;
  // Only the drive letter is lowered, and the expected long path gets the same lowered letter, as
  // in the "lower-case drive kept" case.
  tail[0] = static_cast<char>(tolower(static_cast<unsigned char>(tail[0])));
  std::string expected = file;
  expected[0] = tail[0];

  EXPECT_EQ(1, AddStartupItems(g_hList, Wide(tail).c_str()));
  EXPECT_EQ((std::vector<std::string>{expected}), ListItems(g_hList));
  DeleteFileA(file.c_str());
  RemoveDirectoryA(folder.c_str());
}

TEST(StartupItems, AFailingPathWarnsOnceAndTheProgramStarts) {
  BoxRecorder boxes;
  // "C:" becomes "C:\", and the missing Z: path stops the rest, so the second "C:\" never comes.
  // One item, one warning, and the window still opens.
  HWND main = StartMainWindow("C: Z:\\no\\such\\path C:\\");
  ASSERT_NE(nullptr, main);
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(kStartupWarning, boxes.calls[0].text);
  EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
  EXPECT_EQ(0x40030u, boxes.calls[0].type);
  EXPECT_EQ(main, boxes.calls[0].owner);
  EXPECT_EQ((std::vector<std::string>{"C:\\"}), ListItems(g_hList));
  EXPECT_EQ("1", StatusText(g_hStatus));
  EXPECT_EQ(1, g_listModified);
}

TEST(StartupItems, AnOverLongTailPathWarnsAtStartUp) {
  BoxRecorder boxes;
  // The 600-character path is refused with its own box only, without kStartupWarning as well, and
  // the first "C:\" stays listed.
  const std::string tail = "C:\\ C:\\" + std::string(600, 'q');
  HWND main = StartMainWindow(tail.c_str());
  ASSERT_NE(nullptr, main);
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ("C:\\" + std::string(600, 'q') + kTooLongText, boxes.calls[0].text);
  EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
  EXPECT_EQ(0x40030u, boxes.calls[0].type);
  EXPECT_EQ(main, boxes.calls[0].owner);
  EXPECT_EQ((std::vector<std::string>{"C:\\"}), ListItems(g_hList));
}

// ---- drops

// A drop handle as the shell makes it: DROPFILES, then the paths, each
// NUL-terminated, and an empty one at the end.
HDROP MakeDrop(const std::vector<std::string>& paths) {
  // Header, then each path with its NUL, then one more NUL ending the list. {"D:\x"} needs
  // sizeof(DROPFILES) + 5 + 1 bytes.
  size_t size = sizeof(DROPFILES) + 1;
  for (const std::string& p : paths) size += p.size() + 1;
  // GHND zero-fills the block, so the header's point and fNC stay zero.
  HGLOBAL memory = GlobalAlloc(GHND, size);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  // pFiles is the offset of the first path from the start of the block.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = FALSE;
  char* out = reinterpret_cast<char*>(drop) + sizeof(DROPFILES);
  for (const std::string& p : paths) {
    memcpy(out, p.c_str(), p.size() + 1);
    out += p.size() + 1;
  }
  *out = '\0';
  GlobalUnlock(memory);
  // The test keeps no copy; the drop handler's DragFinish, logged in the next test, is expected to
  // release it.
  return static_cast<HDROP>(memory);
}

// Ordered record of the calls made around one drop, filled by the hooks and the subclass below.
std::vector<std::string> g_dropLog;
ApiHook* g_enableHook = nullptr;
BOOL WINAPI LogEnableWindow(HWND hwnd, BOOL enable) {
  // Only enabling and disabling of the list is logged; other windows pass through unlogged.
  if (hwnd == g_hList) g_dropLog.push_back(enable ? "enable" : "disable");
  return g_enableHook->Original<decltype(&EnableWindow)>()(hwnd, enable);
}
ApiHook* g_finishHook = nullptr;
void WINAPI LogDragFinish(HDROP drop) {
  g_dropLog.push_back("finish");
  g_finishHook->Original<decltype(&DragFinish)>()(drop);
}
ApiHook* g_foregroundHook = nullptr;
BOOL WINAPI LogSetForegroundWindow(HWND hwnd) {
  g_dropLog.push_back("foreground");
  return g_foregroundHook->Original<decltype(&SetForegroundWindow)>()(hwnd);
}
Subclass* g_listSpy = nullptr;
// Logs each EM_REPLACESEL the list receives, together with whether the list is enabled at that
// moment, then passes the message on.
LRESULT CALLBACK LogAppends(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == EM_REPLACESEL)
    g_dropLog.push_back(std::string("append ") + (IsWindowEnabled(hwnd) ? "enabled" : "disabled"));
  return g_listSpy->Pass(hwnd, message, wParam, lParam);
}

TEST(Drops, EveryDroppedPathIsAppendedInOrderWhileTheListIsDisabled) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  BoxRecorder boxes;
  ApiHook enable("user32.dll", "EnableWindow", HookTarget(&LogEnableWindow));
  ApiHook finish("shell32.dll", "DragFinish", HookTarget(&LogDragFinish));
  ApiHook foreground("user32.dll", "SetForegroundWindow", HookTarget(&LogSetForegroundWindow));
  g_enableHook = &enable;
  g_finishHook = &finish;
  g_foregroundHook = &foreground;
  Subclass spy(g_hList, LogAppends);
  g_listSpy = &spy;

  const std::vector<std::string> paths = {"C:\\work\\b.txt", "C:\\work\\a.txt", "C:\\work\\b.txt", "C:\\work\\folder",
                                          "D:\\x"};
  // Duplicates are in the drop on purpose; they are expected to be kept in drop order.
  EXPECT_EQ(0, SendMessageA(main, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0));
  EXPECT_EQ(paths, ListItems(g_hList));
  EXPECT_EQ("5", StatusText(g_hStatus));
  EXPECT_EQ(1, g_listModified);
  // Expected order: foreground, then disable, then two EM_REPLACESEL per path (its text, then its
  // line end, as AppendingGivesTwoChangeNotificationsAndTheCount shows), then enable, with
  // DragFinish last.
  std::vector<std::string> expected = {"foreground", "disable"};
  for (size_t i = 0; i < paths.size() * 2; ++i) expected.push_back("append disabled");
  expected.push_back("enable");
  expected.push_back("finish");
  EXPECT_EQ(expected, g_dropLog);
  EXPECT_TRUE(IsWindowEnabled(g_hList));
  EXPECT_TRUE(boxes.calls.empty());
}

TEST(Drops, AFullListTakesWhatFitsAndWarns) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  BoxRecorder boxes;
  const std::string filler = "C:\\" + std::string(247, 'x');  // 252 with its line end
  FillList(g_hList, filler, 259);
  ASSERT_EQ(259, ListItemCount(g_hList));
  // 65,268 used: room for one more long path, not for two.
  const std::vector<std::string> paths = {"C:\\" + std::string(200, 'a'), "C:\\" + std::string(200, 'b'), "C:\\c"};
  SendMessageA(main, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0);
  // Only the first path is taken. After it, 65,535 − 65,473 = 62 characters remain, enough for
  // "C:\c" (6 with its line end), yet the drop stops at the first path that does not fit.
  EXPECT_EQ(260, ListItemCount(g_hList));
  EXPECT_EQ(paths[0], ListItems(g_hList).back());
  EXPECT_EQ("260", StatusText(g_hStatus));
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(
      "圧縮リストが一杯の為，ドロップされたファイル又はフォルダ（の一部）を\n"
      "圧縮リストに登録出来ませんでした．",
      boxes.calls[0].text);
  EXPECT_EQ(0x40030u, boxes.calls[0].type);
  EXPECT_EQ(main, boxes.calls[0].owner);
  EXPECT_TRUE(IsWindowEnabled(g_hList));
}

// ---- names the list's code page lacks, on the real disk

// A wide drop, as Explorer hands it over (fWide set).
HDROP MakeWideDrop(const std::vector<std::wstring>& paths) {
  // Sizes are in bytes: each path's UTF-16 units with terminator, plus one wide NUL ending the
  // list.
  size_t size = sizeof(DROPFILES) + sizeof(wchar_t);
  for (const std::wstring& p : paths) size += (p.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, size);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  // Paths start right after the header, and out advances in wchar_t units.
  auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES));
  for (const std::wstring& p : paths) {
    memcpy(out, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
    out += p.size() + 1;
  }
  *out = L'\0';
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// A failed ASSERT here returns only from this helper; the calling test goes on.
void WriteFileW(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << Narrow(path);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
  CloseHandle(h);
}

// What the archiver reads through the ANSI calls for a list item.
std::string ReadThroughAnsi(const std::string& item) {
  // Opens the list item through CreateFileA, as the archiver does, and returns at most 64 bytes of
  // it. "(cannot open)" matches none of the contents the fixture writes.
  HANDLE h = CreateFileA(item.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return "(cannot open)";
  char buffer[64];
  DWORD got = 0;
  ReadFile(h, buffer, sizeof buffer, &got, NULL);
  CloseHandle(h);
  return std::string(buffer, got);
}

const std::wstring kTable = L"\u8868";  // 表: 95 5C in CP932

// A folder of the prefix's temporary folder, in its long form: café.txt with
// cafe.txt beside it (the best-fit twin), a folder dé with plain.txt, a
// Shift-JIS name, and a file whose path is short in UTF-16 but not in CP932.
class OwnNames : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH], longTemp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    ASSERT_NE(0u, GetLongPathNameW(temp, longTemp, MAX_PATH));
    base_ = longTemp;
    if (base_.back() == L'\\') base_.pop_back();
    // The process id in the folder name keeps test processes running side by side apart.
    base_ += L"\\zubo-names-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(base_.c_str(), NULL)) << Narrow(base_);
    // Sixty 表 make 60 UTF-16 units but 120 CP932 bytes. The deep file lies 246 bytes past base in
    // CP932 but only 126 units in UTF-16.
    std::wstring sixty;
    for (int i = 0; i < 60; ++i) sixty += kTable;
    deepFolder_ = base_ + L"\\" + sixty;
    ASSERT_TRUE(CreateDirectoryW((base_ + L"\\d\u00e9").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(deepFolder_.c_str(), NULL));
    WriteFileW(base_ + L"\\caf\u00e9.txt", "cafe-acute");
    WriteFileW(base_ + L"\\cafe.txt", "cafe-plain");
    WriteFileW(base_ + L"\\d\u00e9\\plain.txt", "plain");
    WriteFileW(base_ + L"\\" + kTable + L"\u30bd.txt", "sjis");
    WriteFileW(deepFolder_ + L"\\" + sixty + L".txt", "deep");
  }
  // Files are removed before their folders, since RemoveDirectoryW fails on a folder that is not
  // empty.
  void TearDown() override {
    std::wstring sixty = deepFolder_.substr(deepFolder_.rfind(L'\\') + 1);
    DeleteFileW((deepFolder_ + L"\\" + sixty + L".txt").c_str());
    RemoveDirectoryW(deepFolder_.c_str());
    DeleteFileW((base_ + L"\\caf\u00e9.txt").c_str());
    DeleteFileW((base_ + L"\\cafe.txt").c_str());
    DeleteFileW((base_ + L"\\d\u00e9\\plain.txt").c_str());
    RemoveDirectoryW((base_ + L"\\d\u00e9").c_str());
    DeleteFileW((base_ + L"\\" + kTable + L"\u30bd.txt").c_str());
    RemoveDirectoryW(base_.c_str());
  }
  // The ASSERT ends only this helper, so callers wrap Start in ASSERT_NO_FATAL_FAILURE to stop the
  // test.
  void Start(const std::wstring& tail = L"") {
    main_ = StartMainWindowW(tail.c_str());
    ASSERT_NE(nullptr, main_);
  }
  void Clear() {
    SendMessageA(g_hList, EM_SETSEL, 0, -1);
    SendMessageA(g_hList, WM_CLEAR, 0, 0);
  }
  HWND main_ = NULL;
  std::wstring base_, deepFolder_;
};

// Every item through both ways in: the command line's tail and a wide drop.
// An item either lands in the list in a form whose ANSI reading is that very
// file, or is refused with a box that names it; nothing else takes its place.
TEST_F(OwnNames, EachItemIsTheUsersFileOrRefusedWithItsBox) {
  // Expected texts are built from the CP932 forms of the fixture's wide paths.
  const std::string base = Narrow(base_);
  const std::string sixty = Narrow(deepFolder_.substr(deepFolder_.rfind(L'\\') + 1));
  struct Case {
    const char* what;
    std::wstring path;
    std::string listedEnd;  // the end of the listed item; "" when refused
    std::string contents;   // what the listed item reads as
    std::string box;        // the refusal box's text
  } cases[] = {
      {"cafe.txt lies beside it", base_ + L"\\caf\u00e9.txt", "", "", base + "\\cafe.txt" + kNameText},
      {"a folder whose own name lacks CP932", base_ + L"\\d\u00e9", "", "", base + "\\de" + kNameText},
      {"a plain name in such a folder: its 8.3 folder", base_ + L"\\d\u00e9\\plain.txt", "\\plain.txt", "plain", ""},
      {"a Shift-JIS name goes on as it is", base_ + L"\\" + kTable + L"\u30bd.txt", base + "\\表ソ.txt", "sjis", ""},
      {"longer in CP932 than a line holds",
       deepFolder_ + L"\\" + deepFolder_.substr(deepFolder_.rfind(L'\\') + 1) + L".txt", "", "",
       base + "\\" + sixty + "\\" + sixty + ".txt" + kTooLongText},
      {"longer than MAX_PATH even in UTF-16", L"C:\\" + std::wstring(300, L'x'), "", "",
       "C:\\" + std::string(300, 'x') + kTooLongText},
  };
  ASSERT_NO_FATAL_FAILURE(Start());
  // way iterates over ways itself, so comparing it with ways[0] by pointer picks the command-line
  // way.
  const char* const ways[] = {"command line", "drop"};
  for (const Case& c : cases) {
    for (const char* way : ways) {
      SCOPED_TRACE(std::string(c.what) + ", " + way);
      Clear();
      BoxRecorder boxes;
      if (way == ways[0]) {
        // The command-line way returns 1 even when its one item is refused; the refusal shows only
        // as a box.
        EXPECT_EQ(1, AddStartupItems(g_hList, c.path.c_str()));
      } else {
        SendMessageA(main_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeWideDrop({c.path})), 0);
      }
      const std::vector<std::string> items = ListItems(g_hList);
      if (c.box.empty()) {
        EXPECT_TRUE(boxes.calls.empty());
        ASSERT_EQ(1u, items.size());
        const std::string& item = items[0];
        ASSERT_GE(item.size(), c.listedEnd.size());
        EXPECT_EQ(c.listedEnd, item.substr(item.size() - c.listedEnd.size()));
        EXPECT_EQ(c.contents, ReadThroughAnsi(item)) << item;
      } else {
        // A refused item leaves the list empty and raises exactly one box naming it, with the
        // error caption, owned by the main window.
        EXPECT_TRUE(items.empty()) << items[0];
        ASSERT_EQ(1u, boxes.calls.size());
        EXPECT_EQ(c.box, boxes.calls[0].text);
        EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
        EXPECT_EQ(0x40030u, boxes.calls[0].type);
        EXPECT_EQ(main_, boxes.calls[0].owner);
      }
    }
  }
}

TEST_F(OwnNames, ARefusedItemLeavesTheOthersOfItsDropInOrder) {
  ASSERT_NO_FATAL_FAILURE(Start());
  BoxRecorder boxes;
  const std::vector<std::wstring> drop = {base_ + L"\\cafe.txt", base_ + L"\\caf\u00e9.txt",
                                          base_ + L"\\" + kTable + L"\u30bd.txt"};
  SendMessageA(main_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeWideDrop(drop)), 0);
  // café.txt, in the middle, is refused; cafe.txt before it and the Shift-JIS file after it are
  // listed in drop order.
  EXPECT_EQ((std::vector<std::string>{Narrow(drop[0]), Narrow(drop[2])}), ListItems(g_hList));
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(Narrow(base_) + "\\cafe.txt" + kNameText, boxes.calls[0].text);
  EXPECT_TRUE(IsWindowEnabled(g_hList));
}

// Started as Explorer starts it, with a UTF-16 command line: café.txt is
// refused before the window shows, cafe.txt beside it is not taken in its
// place, and the items after it still come.
TEST_F(OwnNames, StartedWithCafeBesideCafeTheBoxComesAndTheTwinStaysOut) {
  // The recorder exists before Start, so the box raised while the window starts is recorded. The
  // leading blanks in the tail are skipped.
  BoxRecorder boxes;
  const std::wstring sjis = base_ + L"\\" + kTable + L"\u30bd.txt";
  ASSERT_NO_FATAL_FAILURE(Start(L"  " + base_ + L"\\caf\u00e9.txt " + sjis));
  EXPECT_EQ((std::vector<std::string>{Narrow(sjis)}), ListItems(g_hList));
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(Narrow(base_) + "\\cafe.txt" + kNameText, boxes.calls[0].text);
  EXPECT_EQ(main_, boxes.calls[0].owner);
  EXPECT_EQ("1", StatusText(g_hStatus));
}

// The box's text reaches MessageBoxA in code page 932: a few bytes pinned.
TEST_F(OwnNames, TheRefusalIsWrittenInCodePage932) {
  ASSERT_NO_FATAL_FAILURE(Start());
  BoxRecorder boxes;
  SendMessageA(main_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeWideDrop({base_ + L"\\caf\u00e9.txt"})), 0);
  ASSERT_EQ(1u, boxes.calls.size());
  const std::string& text = boxes.calls[0].text;
  // "\nこの" and "シフトJIS" as Shift-JIS bytes.
  EXPECT_NE(std::string::npos, text.find("\n\x82\xb1\x82\xcc")) << text;
  EXPECT_NE(std::string::npos, text.find("\x83\x56\x83\x74\x83\x67JIS")) << text;
}

}  // namespace
