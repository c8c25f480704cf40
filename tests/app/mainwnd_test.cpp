// The main window procedure: close and shutdown questions, the destroy
// latch, command routing and menu graying.
#include <windows.h>
#include <commdlg.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/archiver.h"
#include "app/errors.h"
#include "app/startup.h"
#include "list/list.h"
#include "res/resource.h"
#include "tests/harness/recorders.h"
#include "ui/mainwnd.h"

namespace {

// One message as the hook saw it, with both of its parameters.
struct Sent {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Messages sent to one window, recorded in order (a WH_CALLWNDPROC hook).
class MessageLog {
 public:
  // `current` is set before the hook is installed, so Record finds this log from the first message
  // on. Only one log can be active at a time, because a second one would replace `current`.
  explicit MessageLog(HWND target) : target_(target) {
    current = this;
    // A hook on the test's own thread sees each message sent to a window of that thread before the
    // window procedure runs. This includes the messages the procedure sends to its own window,
    // such as WM_CLOSE and WM_COMMAND IDM_COMPRESS.
    hook_ = SetWindowsHookExA(WH_CALLWNDPROC, Record, NULL, GetCurrentThreadId());
  }
  ~MessageLog() {
    // The hook is removed before `current` is cleared, so Record cannot run against a log that is
    // gone.
    UnhookWindowsHookEx(hook_);
    current = nullptr;
  }
  // How often `command` arrived as WM_COMMAND.
  int Commands(WORD command) const {
    int n = 0;
    for (const Sent& s : sent)
      if (s.message == WM_COMMAND && LOWORD(s.wParam) == command) ++n;
    return n;
  }
  std::vector<Sent> sent;
  static MessageLog* current;

 private:
  static LRESULT CALLBACK Record(int code, WPARAM wParam, LPARAM lParam) {
    const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
    // Only HC_ACTION calls for the target window are kept; messages to child controls such as the
    // list are ignored.
    if (code == HC_ACTION && current && msg->hwnd == current->target_)
      current->sent.push_back({msg->message, msg->wParam, msg->lParam});
    // Passes each message on, so the hook only watches and changes nothing.
    return CallNextHookEx(NULL, code, wParam, lParam);
  }
  HWND target_;
  HHOOK hook_;
};
MessageLog* MessageLog::current = nullptr;

int g_destroyCalls = 0;
bool g_failDestroy = false;
ApiHook* g_destroyHook = nullptr;
// Counts every DestroyWindow call that reaches the hook. With g_failDestroy set, it fails with
// ERROR_ACCESS_DENIED and leaves the window alive. Otherwise it calls the real function, so the
// window goes.
BOOL WINAPI CountDestroyWindow(HWND hwnd) {
  ++g_destroyCalls;
  if (g_failDestroy) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return g_destroyHook->Original<decltype(&DestroyWindow)>()(hwnd);
}

// The WM_COMMAND and WM_INITMENUPOPUP messages the main procedure passed on to DefWindowProcA,
// that is, the ones it did not fully handle itself.
std::vector<Sent> g_defaulted;
ApiHook* g_defHook = nullptr;
// Records the two message types before handing every message to the real DefWindowProcA, so
// default handling still takes place.
LRESULT WINAPI RecordDefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND || message == WM_INITMENUPOPUP) g_defaulted.push_back({message, wParam, lParam});
  return g_defHook->Original<decltype(&DefWindowProcA)>()(hwnd, message, wParam, lParam);
}

// The compression run's Save As dialog, cancelled: these tests only follow
// the route to the run.
BOOL WINAPI CancelSaveAs(LPOPENFILENAMEA) { return FALSE; }
// Reports no dialog error, so the cancelled Save As is taken as a plain cancel, not as a failure.
DWORD WINAPI NoDialogError(void) { return 0; }

// A test's main window with the archiver double bound, hidden, and a list
// holding `listText`.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    UseArchiverDouble("complete");
    // Each test gets a fresh hidden main window. The tests that close it then check that IsWindow
    // returns false.
    hwnd = InitInstance(GetModuleHandleA(NULL), L"", SW_HIDE);
    ASSERT_NE(nullptr, hwnd);
    // If window creation left g_hList unset, a plain multiline EDIT with the list's child ID takes
    // its place. That is enough for the checks here, which only read and set text.
    if (g_hList == NULL) {
      g_hList = CreateWindowExA(0, "EDIT", "", WS_CHILD | ES_MULTILINE, 0, 0, 10, 10, hwnd,
                                reinterpret_cast<HMENU>(IDC_LIST), GetModuleHandleA(NULL), NULL);
    }
    ASSERT_NE(nullptr, g_hList);
  }
  // Members are built before SetUp runs, so every test that reaches IDM_COMPRESS meets a cancelled
  // Save As instead of a real dialog.
  ApiHook saveAs{"comdlg32.dll", "GetSaveFileNameA", HookTarget(&CancelSaveAs)};
  ApiHook dialogError{"comdlg32.dll", "CommDlgExtendedError", HookTarget(&NoDialogError)};

  // The flag is set after the text, so whatever the text change did to g_listModified is replaced
  // by the value the test wants.
  void SetList(const char* text, int modified) {
    SetWindowTextA(g_hList, text);
    g_listModified = modified;
  }
  // Dispatches everything queued and notes a WM_QUIT, which is how the tests see that destroying
  // the window posted a quit.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) quitPosted = true;
      DispatchMessageA(&msg);
    }
  }
  HWND hwnd = NULL;
  bool quitPosted = false;
};

// The question asked before closing when the list has items and has been modified.
const char kQuestion[] = "圧縮リストが更新されています．圧縮しますか？";

TEST_F(MainWindow, ClosingAnUnchangedListAsksNothing) {
  SetList("C:\\a.txt\r\n", 0);
  BoxRecorder boxes;
  EXPECT_EQ(0, SendMessageA(hwnd, WM_CLOSE, 0, 0));
  EXPECT_TRUE(boxes.calls.empty());
  EXPECT_FALSE(IsWindow(hwnd));
}

// An empty list closes without a question even when it is marked modified, so the question needs
// items as well as the flag.
TEST_F(MainWindow, ClosingAnEmptyChangedListClosesAtOnce) {
  SetList("", 1);
  BoxRecorder boxes;
  SendMessageA(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(boxes.calls.empty());
  EXPECT_FALSE(IsWindow(hwnd));
}

// The answer to the close question decides between staying, closing and
// compressing before closing.
void ExpectCloseAnswer(HWND hwnd, int answer, bool compresses, bool closes, size_t boxesShown) {
  // Two items marked modified, so the close question is asked.
  SetWindowTextA(g_hList, "C:\\a.txt\r\nC:\\b\r\n");
  g_listModified = 1;
  BoxRecorder boxes;
  boxes.answers = {answer};
  MessageLog log(hwnd);
  // WM_CLOSE returns 0 whether the window stays or goes.
  EXPECT_EQ(0, SendMessageA(hwnd, WM_CLOSE, 0, 0));
  ASSERT_EQ(boxesShown, boxes.calls.size());
  // The question is owned by the main window, unlike the fatal reports, which have no owner.
  EXPECT_EQ(hwnd, boxes.calls[0].owner);
  EXPECT_EQ(kQuestion, boxes.calls[0].text);
  EXPECT_EQ("Zubo", boxes.calls[0].caption);
  EXPECT_EQ(0x23u, boxes.calls[0].type);
  // Only Yes sends IDM_COMPRESS to the window before it closes; No, Cancel and a failed box never
  // do.
  EXPECT_EQ(compresses ? 1 : 0, log.Commands(IDM_COMPRESS));
  EXPECT_EQ(!closes, IsWindow(hwnd) != FALSE);
}

TEST_F(MainWindow, CloseQuestionCancelKeepsWindowAndList) {
  ExpectCloseAnswer(hwnd, IDCANCEL, false, false, 1);
  char text[64];
  GetWindowTextA(g_hList, text, sizeof text);
  EXPECT_STREQ("C:\\a.txt\r\nC:\\b\r\n", text);
  EXPECT_EQ(0, g_destroyRequested);
}
TEST_F(MainWindow, CloseQuestionNoClosesWithoutCompressing) { ExpectCloseAnswer(hwnd, IDNO, false, true, 1); }
TEST_F(MainWindow, CloseQuestionYesCompressesThenCloses) { ExpectCloseAnswer(hwnd, IDYES, true, true, 1); }
// An answer of 0 makes the question fail. A second box reports that failure, the latch is set and
// the window still closes.
TEST_F(MainWindow, AFailedCloseQuestionIsReportedAndTheWindowCloses) {
  ExpectCloseAnswer(hwnd, 0, false, true, 2);
  BoxRecorder after;  // nothing more to show
  EXPECT_TRUE(g_fatalShown);
}

TEST_F(MainWindow, TheCloseQuestionIsARealBoxAnsweredThroughItsModalLoop) {
  SetList("C:\\a.txt\r\n", 1);
  // BoxAnswerer lets the box really appear and presses its button, so the answer arrives through
  // the box's own modal loop while WM_CLOSE is still being handled.
  BoxAnswerer answerer({IDNO});
  SendMessageA(hwnd, WM_CLOSE, 0, 0);
  ASSERT_EQ(1u, answerer.seen.size());
  EXPECT_EQ("Zubo", answerer.seen[0].caption);
  EXPECT_EQ(kQuestion, answerer.seen[0].text);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(MainWindow, ExitCommandAndItsAcceleratorCloseLikeTheCloseBox) {
  SetList("C:\\a.txt\r\n", 1);
  BoxRecorder boxes;
  // One answer for each of the two questions: Cancel to the menu command keeps the window, and No
  // to the accelerator closes it.
  boxes.answers = {IDCANCEL, IDNO};
  MessageLog log(hwnd);
  // A high word of 0 marks a menu command and 1 an accelerator; both must take the same path.
  SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDM_EXIT, 0), 0);  // menu
  EXPECT_TRUE(IsWindow(hwnd));
  SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDM_EXIT, 1), 0);  // accelerator
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(2u, boxes.calls.size());
  int closes = 0;
  // Each exit command becomes a WM_CLOSE sent to the window itself, so it closes just as the close
  // box does, question included.
  for (const Sent& s : log.sent)
    if (s.message == WM_CLOSE) ++closes;
  EXPECT_EQ(2, closes);
}

TEST_F(MainWindow, EndSessionAsksOnlyWhenWindowsReallyEnds) {
  SetList("C:\\a.txt\r\n", 1);
  BoxRecorder boxes;
  boxes.answers = {IDYES, IDNO};
  MessageLog log(hwnd);
  // wParam FALSE means the session is not ending, so there is no question and no compression.
  EXPECT_EQ(0, SendMessageA(hwnd, WM_ENDSESSION, FALSE, 0));
  EXPECT_TRUE(boxes.calls.empty());
  EXPECT_EQ(0, SendMessageA(hwnd, WM_ENDSESSION, TRUE, 0));
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(kQuestion, boxes.calls[0].text);
  // The type value differs from that of the close question, though the text is the same.
  EXPECT_EQ(0x24u, boxes.calls[0].type);
  EXPECT_EQ(1, log.Commands(IDM_COMPRESS));
  // The second answer, No, compresses nothing. After either answer the window stays alive.
  EXPECT_EQ(0, SendMessageA(hwnd, WM_ENDSESSION, TRUE, 0));  // answered No
  EXPECT_EQ(1, log.Commands(IDM_COMPRESS));
  EXPECT_TRUE(IsWindow(hwnd)) << "the window is left to the system";
}

// A failed question at shutdown is reported with the MessageBox failure box, and the window is
// then destroyed.
TEST_F(MainWindow, AFailedEndSessionQuestionEndsTheProgram) {
  SetList("C:\\a.txt\r\n", 1);
  BoxRecorder boxes;
  boxes.answers = {0};
  SendMessageA(hwnd, WM_ENDSESSION, TRUE, 0);
  ASSERT_EQ(2u, boxes.calls.size());
  EXPECT_EQ(0x1010u, boxes.calls[1].type);
  EXPECT_NE(std::string::npos, boxes.calls[1].text.find("[MessageBox(Ex) API エラー]"));
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(MainWindow, TheDestroyLatchDestroysOnceAndDestroyPostsQuit) {
  BoxRecorder boxes;
  HelpRecorder help;
  ApiHook destroy("user32.dll", "DestroyWindow", HookTarget(&CountDestroyWindow));
  g_destroyHook = &destroy;
  // WM_USER asks the window to destroy itself through the latch. The first one destroys the window
  // and sets g_destroyRequested.
  EXPECT_EQ(0, SendMessageA(hwnd, WM_USER, 0, 0));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(1, g_destroyRequested);
  EXPECT_EQ(0, SendMessageA(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(1, g_destroyCalls);
  // Destroying the window closes the help file with HELP_QUIT, owned by the main window.
  ASSERT_EQ(1u, help.calls.size());
  EXPECT_EQ(hwnd, help.calls[0].owner);
  EXPECT_EQ("zubo.hlp", help.calls[0].file);
  EXPECT_EQ(static_cast<UINT>(HELP_QUIT), help.calls[0].command);
  EXPECT_EQ(0u, help.calls[0].data);
  // The quit is only queued, so it becomes visible after pumping.
  Pump();
  EXPECT_TRUE(quitPosted);
  EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(MainWindow, AFailedDestroyIsReportedOnceAndNeverRetried) {
  BoxRecorder boxes;
  ApiHook destroy("user32.dll", "DestroyWindow", HookTarget(&CountDestroyWindow));
  g_destroyHook = &destroy;
  // Makes the next DestroyWindow fail while the window stays alive.
  g_failDestroy = true;
  SendMessageA(hwnd, WM_USER, 0, 0);
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(nullptr, boxes.calls[0].owner);
  // rfind(x, 0) == 0 checks that the text starts with x; the system's text for ERROR_ACCESS_DENIED
  // follows it.
  EXPECT_EQ(0, boxes.calls[0].text.rfind("ウィンドウの破棄に失敗しました．\n[DestroyWindow API エラー]\n", 0));
  EXPECT_GT(boxes.calls[0].text.size(),
            std::string("ウィンドウの破棄に失敗しました．\n[DestroyWindow API エラー]\n").size())
      << "carries the system's text";
  EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
  EXPECT_EQ(0x1010u, boxes.calls[0].type);
  // This failure has its own box outside the fatal latch, so g_fatalShown stays clear.
  EXPECT_FALSE(g_fatalShown) << "not a latched report";

  // An empty unmodified list lets WM_CLOSE through without a question. Neither it nor another
  // WM_USER calls DestroyWindow again or shows a second box, so the one failed attempt is final
  // and the window is left alive.
  SetList("", 0);
  SendMessageA(hwnd, WM_CLOSE, 0, 0);
  SendMessageA(hwnd, WM_USER, 0, 0);
  EXPECT_EQ(1, g_destroyCalls);
  EXPECT_EQ(1u, boxes.calls.size());
  EXPECT_TRUE(IsWindow(hwnd));
  // Cleared so that a later test installing the hook gets a working DestroyWindow.
  g_failDestroy = false;
}

TEST_F(MainWindow, CommandsAreRoutedByTheLowWordAndOthersReachTheDefault) {
  HelpRecorder help;
  ApiHook def("user32.dll", "DefWindowProcA", HookTarget(&RecordDefWindowProcA));
  g_defHook = &def;
  // The high word 1 plays no part in routing: the low word alone selects Help Topics, which opens
  // the help file's finder.
  SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDM_HELP_TOPICS, 1), 0);
  ASSERT_EQ(1u, help.calls.size());
  EXPECT_EQ(hwnd, help.calls[0].owner);
  EXPECT_EQ("zubo.hlp", help.calls[0].file);
  EXPECT_EQ(static_cast<UINT>(HELP_FINDER), help.calls[0].command);
  EXPECT_EQ(0u, help.calls[0].data);

  // An unknown command ID and a list notification other than EN_CHANGE or EN_ERRSPACE both fall
  // through to DefWindowProcA with their parameters unchanged.
  const WPARAM unknown = MAKEWPARAM(999, 0), listFocus = MAKEWPARAM(IDC_LIST, EN_SETFOCUS);
  SendMessageA(hwnd, WM_COMMAND, unknown, 1234);
  SendMessageA(hwnd, WM_COMMAND, listFocus, reinterpret_cast<LPARAM>(g_hList));
  ASSERT_EQ(2u, g_defaulted.size());
  EXPECT_EQ(unknown, g_defaulted[0].wParam);
  EXPECT_EQ(1234, g_defaulted[0].lParam);
  EXPECT_EQ(listFocus, g_defaulted[1].wParam);
}

TEST_F(MainWindow, ClearListEmptiesTheList) {
  SetList("C:\\a.txt\r\nC:\\b.txt\r\n", 0);
  SendMessageA(hwnd, WM_COMMAND, IDM_CLEAR_LIST, 0);
  EXPECT_EQ(0, GetWindowTextLengthA(g_hList));
}

TEST_F(MainWindow, ListDependentCommandsAreGrayedWhileTheListIsEmpty) {
  ApiHook def("user32.dll", "DefWindowProcA", HookTarget(&RecordDefWindowProcA));
  g_defHook = &def;
  HMENU bar = GetMenu(hwnd);
  HMENU file = GetSubMenu(bar, 0), edit = GetSubMenu(bar, 1), help = GetSubMenu(bar, 2);
  // A command counts as grayed when its state contains the MF_GRAYED bit.
  auto grayed = [](HMENU menu, UINT id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0; };

  SetList("", 0);
  // Cleared after SetList, so only the messages produced by the popups below are counted.
  g_defaulted.clear();
  // The low word of lParam is the popup's position in the menu bar, and the high word is 1 only
  // for the system menu. File and Edit are handled here and return 0.
  EXPECT_EQ(0, SendMessageA(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), MAKELPARAM(0, 0)));
  EXPECT_EQ(0, SendMessageA(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(edit), MAKELPARAM(1, 0)));
  EXPECT_TRUE(grayed(file, IDM_COMPRESS));
  EXPECT_TRUE(grayed(file, IDM_COMPRESS_EXIT));
  EXPECT_FALSE(grayed(file, IDM_EXIT));
  EXPECT_TRUE(grayed(edit, IDM_CLEAR_LIST));
  // Neither the File nor the Edit popup is passed on to DefWindowProcA.
  for (const Sent& s : g_defaulted) EXPECT_NE(static_cast<UINT>(WM_INITMENUPOPUP), s.message);

  SetList("C:\\a.txt\r\n", 0);
  g_defaulted.clear();  // the list's own change notifications
  SendMessageA(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), MAKELPARAM(0, 0));
  SendMessageA(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(edit), MAKELPARAM(1, 0));
  EXPECT_FALSE(grayed(file, IDM_COMPRESS));
  EXPECT_FALSE(grayed(file, IDM_COMPRESS_EXIT));
  EXPECT_FALSE(grayed(edit, IDM_CLEAR_LIST));

  // The Help popup and the system menu are left to the default handling.
  SendMessageA(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(help), MAKELPARAM(2, 0));
  // A high word of 1 marks the system menu, which is also passed on unchanged.
  SendMessageA(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(GetSystemMenu(hwnd, FALSE)), MAKELPARAM(0, 1));
  std::vector<Sent> popups;
  for (const Sent& s : g_defaulted)
    if (s.message == WM_INITMENUPOPUP) popups.push_back(s);
  ASSERT_EQ(2u, popups.size());
  EXPECT_EQ(MAKELPARAM(2, 0), popups[0].lParam);
  EXPECT_EQ(MAKELPARAM(0, 1), popups[1].lParam);
  // About does not depend on the list and stays enabled.
  EXPECT_FALSE(grayed(help, IDM_ABOUT));
}

}  // namespace
