// The compression run against the archiver double: command lines, the stop
// at the first failing item, the busy notice, the dialog's outcomes and the
// "-lhd-" option.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <cderr.h>

#include <string>
#include <vector>

#include "app/archiver.h"
#include "app/errors.h"
#include "compress/item.h"
#include "compress/run.h"
#include "list/list.h"
#include "res/resource.h"
#include "tests/compress/save_as_fake.h"
#include "tests/harness/recorders.h"
#include "ui/toolbar.h"

namespace {

// Every fatal report begins with this head; each test appends the report's own section.
const char kFatalHead[] = "回復出来ないエラーが発生しました．\nプログラムを終了します．\n";
// The whole box text shown when the library says it is busy or refuses the cursor mode.
const char kBusyNotice[] = "UNLHA32.DLL が他で使用されている為\n圧縮出来ません．";

// The list of the worked example: a file, a folder and a drive root.
const char kThreeItems[] = "C:\\data\\a.txt\r\nC:\\data\\photos\r\nE:\\\r\n";

int g_fatalStops = 0;

// Stands in for the main window: counts fatal stops and, like the real one,
// hands the "-lhd-" button's command to the run's code.
LRESULT CALLBACK TestMainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A fatal stop reaches the main window as WM_USER; it is counted and answered with 0, so the
  // test window survives it.
  if (message == WM_USER) {
    ++g_fatalStops;
    return 0;
  }
  // Only LOWORD is compared, so the command reaches ReadLhdOption whatever notification code or
  // lParam it carries.
  if (message == WM_COMMAND && LOWORD(wParam) == IDM_LHD_OPTION) {
    ReadLhdOption(hwnd);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

class CompressionRun : public ::testing::Test {
 protected:
  // Loads the double and binds its controls, then builds a bare main window with an edit control
  // as child IDC_LIST stored in g_hList, which is where the run code finds its items.
  void SetUp() override {
    UseArchiverDouble("complete");
    ASSERT_EQ(1, LoadArchiver());
    BindDoubleControls();
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestMainWndProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "ZuboRunTestMain";
    // The result is not checked: from the second test on the class already exists and stays
    // usable.
    RegisterClassA(&wc);
    main_ = CreateWindowExA(0, "ZuboRunTestMain", "Zubo", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, NULL, NULL, wc.hInstance,
                            NULL);
    ASSERT_NE(nullptr, main_);
    // The list as the text model sees it: a multi-line edit control
    // that does not wrap, one item per line.
    g_hList = CreateWindowExA(0, "EDIT", "", WS_CHILD | ES_MULTILINE | WS_HSCROLL | WS_VSCROLL, 0, 0, 600, 400, main_,
                              reinterpret_cast<HMENU>(IDC_LIST), wc.hInstance, NULL);
    ASSERT_NE(nullptr, g_hList);
  }

  void SetList(const char* text) { SetWindowTextA(g_hList, text); }
  std::string ListText() {
    char text[4096];
    // The buffer holds 4095 characters, enough for every list these tests set.
    GetWindowTextA(g_hList, text, sizeof text);
    return text;
  }
  // Command lines the double received from call `from` on.
  std::vector<std::string> CommandLines(int from = 0) {
    std::vector<std::string> lines;
    // callCount() is read on each pass; starting from a count taken before a run isolates that
    // run's calls from earlier passes in the same test.
    for (int i = from; i < callCount(); ++i) lines.push_back(commandLine(i));
    return lines;
  }

  HWND main_ = NULL;
  // Controls of the archiver double, bound once it is loaded.
  int(WINAPI* callCount)(void) = nullptr;
  LPCSTR(WINAPI* commandLine)(int) = nullptr;
  // The tests expect owner(i) to be main_ and outputSize(i) to be 0 for every call i.
  HWND(WINAPI* owner)(int) = nullptr;
  DWORD(WINAPI* outputSize)(int) = nullptr;
  void(WINAPI* scriptResults)(const int*, int) = nullptr;
  void(WINAPI* setRunning)(BOOL) = nullptr;
  void(WINAPI* setCursorModeResult)(BOOL) = nullptr;
  int(WINAPI* getRunningCalls)(void) = nullptr;
  int(WINAPI* cursorModeCalls)(void) = nullptr;

  void BindDoubleControls() {
    // The lookups go through the loaded double, so this must run after LoadArchiver succeeds.
    callCount = DoubleFunction<int(WINAPI*)(void)>("DoubleCallCount");
    commandLine = DoubleFunction<LPCSTR(WINAPI*)(int)>("DoubleCommandLine");
    owner = DoubleFunction<HWND(WINAPI*)(int)>("DoubleOwner");
    outputSize = DoubleFunction<DWORD(WINAPI*)(int)>("DoubleOutputSize");
    scriptResults = DoubleFunction<void(WINAPI*)(const int*, int)>("DoubleScriptResults");
    setRunning = DoubleFunction<void(WINAPI*)(BOOL)>("DoubleSetRunning");
    setCursorModeResult = DoubleFunction<void(WINAPI*)(BOOL)>("DoubleSetCursorModeResult");
    getRunningCalls = DoubleFunction<int(WINAPI*)(void)>("DoubleGetRunningCalls");
    cursorModeCalls = DoubleFunction<int(WINAPI*)(void)>("DoubleCursorModeCalls");
  }
};

// Each command is the option's switches (0: "-r2 -x1 -a1", 1: "-d1"), then "-z2 -jso1", then the
// quoted archive, the item up to and including its last separator, and the rest of the item. A
// 0x5C trail byte is no separator: "C:\ソフト\表示ソ" splits at the real backslash into "C:\ソフト\" and
// "表示ソ"; a drive root gives an empty name.
TEST(ArchiverCommand, BaseDirectoryAndNameOfAnItem) {
  struct Case {
    int option;
    const char* item;
    const char* command;
  } cases[] = {
      {0, "C:\\data\\a.txt", "a -r2 -x1 -a1 -z2 -jso1 \"D:\\x.lzh\" \"C:\\data\\\" \"a.txt\""},
      {1, "C:\\data\\a.txt", "a -d1 -z2 -jso1 \"D:\\x.lzh\" \"C:\\data\\\" \"a.txt\""},
      {0, "C:\\a.txt", "a -r2 -x1 -a1 -z2 -jso1 \"D:\\x.lzh\" \"C:\\\" \"a.txt\""},
      {0, "E:\\", "a -r2 -x1 -a1 -z2 -jso1 \"D:\\x.lzh\" \"E:\\\" \"\""},
      {0, "C:\\データ\\表", "a -r2 -x1 -a1 -z2 -jso1 \"D:\\x.lzh\" \"C:\\データ\\\" \"表\""},
      {1, "C:\\ソフト\\表示ソ", "a -d1 -z2 -jso1 \"D:\\x.lzh\" \"C:\\ソフト\\\" \"表示ソ\""},
      {0, "C:/data/a b.txt", "a -r2 -x1 -a1 -z2 -jso1 \"D:\\x.lzh\" \"C:/data/\" \"a b.txt\""},
  };
  for (const Case& c : cases) {
    char line[ZUBO_COMMAND_LINE_SIZE];
    FormatArchiverCommand(line, c.option, "D:\\x.lzh", c.item);
    EXPECT_STREQ(c.command, line) << c.item;
  }
}

// The 24-character switch prefix, the quoted 259-character archive, a space, the quoted
// 131-character directory, a space and the quoted 128-character name make 550 characters, so the
// buffer must hold 551 bytes with the NUL.
TEST(ArchiverCommand, ThreeLongestPathsFitWhole) {
  const std::string archive = "D:\\" + std::string(256, 'z');
  const std::string directory = "C:\\" + std::string(127, 'd') + "\\";
  const std::string item = directory + std::string(128, 'n');
  ASSERT_EQ(259u, archive.size());
  ASSERT_EQ(259u, item.size());
  char line[ZUBO_COMMAND_LINE_SIZE];
  FormatArchiverCommand(line, 0, archive.c_str(), item.c_str());
  EXPECT_EQ("a -r2 -x1 -a1 -z2 -jso1 \"" + archive + "\" \"" + directory + "\" \"" + std::string(128, 'n') + "\"",
            std::string(line));
}

// Runs the three-item list once per option value; before each pass both flags are set to 1 so
// their clearing by a successful run is visible.
TEST_F(CompressionRun, TheWorkedExampleInBothFormats) {
  struct Case {
    int option;
    std::vector<std::string> lines;
  } cases[] = {
      {0,
       {"a -r2 -x1 -a1 -z2 -jso1 \"D:\\out\\x.lzh\" \"C:\\data\\\" \"a.txt\"",
        "a -r2 -x1 -a1 -z2 -jso1 \"D:\\out\\x.lzh\" \"C:\\data\\\" \"photos\"",
        "a -r2 -x1 -a1 -z2 -jso1 \"D:\\out\\x.lzh\" \"E:\\\" \"\""}},
      {1,
       {"a -d1 -z2 -jso1 \"D:\\out\\x.lzh\" \"C:\\data\\\" \"a.txt\"",
        "a -d1 -z2 -jso1 \"D:\\out\\x.lzh\" \"C:\\data\\\" \"photos\"",
        "a -d1 -z2 -jso1 \"D:\\out\\x.lzh\" \"E:\\\" \"\""}},
  };
  SetList(kThreeItems);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    BoxRecorder boxes;
    SaveAsDialog dialog;
    dialog.choose = "D:\\out\\x.lzh";
    g_lhdOption = c.option;
    g_listModified = 1;
    g_runFailed = 1;
    // The double's count grows across both passes, so each pass compares only the calls after this
    // point.
    const int before = callCount();

    RunCompression(main_);

    EXPECT_EQ(1, dialog.calls);
    // The dialog starts in the first item's folder, which is "C:\data\" for kThreeItems.
    EXPECT_EQ("C:\\data\\", dialog.initialDir);
    EXPECT_EQ(main_, dialog.record.hwndOwner);
    EXPECT_FALSE(dialog.listEnabled) << "the list is disabled while the dialog is open";
    EXPECT_EQ(c.lines, CommandLines(before));
    for (int i = before; i < callCount(); ++i) {
      EXPECT_EQ(main_, owner(i));
      EXPECT_EQ(0u, outputSize(i));
    }
    EXPECT_TRUE(boxes.calls.empty()) << "a run that succeeds says nothing";
    EXPECT_EQ(0, g_runFailed);
    EXPECT_EQ(0, g_listModified);
    EXPECT_TRUE(IsWindowEnabled(g_hList));
    EXPECT_EQ(kThreeItems, ListText());
    EXPECT_EQ(0, g_fatalStops);
  }
  // Every item asked whether the library was free, and took the cursor mode.
  EXPECT_EQ(6, getRunningCalls());
  EXPECT_EQ(6, cursorModeCalls());
}

// A result of 0 succeeds and anything else stops the run at that item: {0, 0x8020, 0} makes two
// calls and names "C:\data\photos". The code is printed as "0X" and eight upper-case hex digits of
// its 32-bit value, so -1 shows as "0XFFFFFFFF".
TEST_F(CompressionRun, StopsAtTheFirstItemThatFails) {
  struct Case {
    std::vector<int> results;
    size_t calls;
    const char* failedItem;
    const char* code;
  } cases[] = {
      {{0, 0x8020, 0}, 2, "C:\\data\\photos", "0X00008020"},
      {{0x800D}, 1, "C:\\data\\a.txt", "0X0000800D"},
      {{0, 0, -1}, 3, "E:\\", "0XFFFFFFFF"},
      {{0, static_cast<int>(0xABCDEF12)}, 2, "C:\\data\\photos", "0XABCDEF12"},
  };
  SetList(kThreeItems);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    BoxRecorder boxes;
    SaveAsDialog dialog;
    dialog.choose = "D:\\out\\x.lzh";
    // Clears the previous pass's script before the padded one is built from the current count.
    scriptResults(nullptr, 0);
    const int before = callCount();
    // The double's script counts from its first call: pad it.
    std::vector<int> script(before, 0);
    script.insert(script.end(), c.results.begin(), c.results.end());
    scriptResults(script.data(), static_cast<int>(script.size()));
    g_listModified = 1;

    RunCompression(main_);

    EXPECT_EQ(c.calls, CommandLines(before).size()) << "later items are not tried";
    ASSERT_EQ(1u, boxes.calls.size());
    EXPECT_EQ(std::string(c.failedItem) +
                  " ファイル(フォルダ)の圧縮に失敗しました．\n"
                  "圧縮を中止します．(Unlha エラーコード = " +
                  c.code + ")",
              boxes.calls[0].text);
    EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
    EXPECT_EQ(0x40010u, boxes.calls[0].type);
    // The item failure box is owned by main_, unlike the fatal report, which has no owner.
    EXPECT_EQ(main_, boxes.calls[0].owner);
    EXPECT_EQ(1, g_runFailed);
    // A failed run still clears the modified flag, as a success does.
    EXPECT_EQ(0, g_listModified);
    EXPECT_TRUE(IsWindowEnabled(g_hList));
    EXPECT_EQ(kThreeItems, ListText()) << "the list keeps every item";
    EXPECT_EQ(0, g_fatalStops);
  }
}

// The library is asked once whether it is running; when it says TRUE the cursor mode is not
// requested at all, and when it says FALSE a refused cursor mode gives the same notice. No
// archiver call is made in any case.
TEST_F(CompressionRun, ABusyLibraryStopsTheRunWithANotice) {
  struct Case {
    BOOL running;
    BOOL cursorModeAccepted;
    int cursorModeCalls;  // not asked when the library already said it is busy
  } cases[] = {
      {TRUE, TRUE, 0},
      {FALSE, FALSE, 1},
      {TRUE, FALSE, 0},
  };
  SetList(kThreeItems);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.running << c.cursorModeAccepted);
    BoxRecorder boxes;
    SaveAsDialog dialog;
    dialog.choose = "D:\\out\\x.lzh";
    setRunning(c.running);
    setCursorModeResult(c.cursorModeAccepted);
    const int cursorBefore = cursorModeCalls();
    const int runningBefore = getRunningCalls();
    g_listModified = 1;

    RunCompression(main_);

    EXPECT_EQ(0, callCount()) << "Unlha is never called";
    EXPECT_EQ(1, getRunningCalls() - runningBefore);
    EXPECT_EQ(c.cursorModeCalls, cursorModeCalls() - cursorBefore);
    ASSERT_EQ(1u, boxes.calls.size());
    EXPECT_EQ(kBusyNotice, boxes.calls[0].text);
    // The busy notice uses ZUBO_CAPTION, not the error caption of the failure and fatal boxes.
    EXPECT_EQ(ZUBO_CAPTION, boxes.calls[0].caption);
    EXPECT_EQ(0x40040u, boxes.calls[0].type);
    EXPECT_EQ(main_, boxes.calls[0].owner);
    EXPECT_EQ(1, g_runFailed);
    EXPECT_EQ(0, g_listModified);
    EXPECT_TRUE(IsWindowEnabled(g_hList));
    EXPECT_EQ(kThreeItems, ListText());
  }
}

// Even with no items the dialog opens, with an empty starting folder; once a path is confirmed
// nothing is called or checked, and both flags clear as after a success.
TEST_F(CompressionRun, AnEmptyListConfirmedCallsNothing) {
  BoxRecorder boxes;
  SaveAsDialog dialog;
  dialog.choose = "C:\\x.lzh";
  g_listModified = 1;
  g_runFailed = 1;

  RunCompression(main_);

  EXPECT_EQ(1, dialog.calls);
  EXPECT_EQ("", dialog.initialDir);
  EXPECT_EQ(0, callCount());
  EXPECT_EQ(0, getRunningCalls());
  EXPECT_TRUE(boxes.calls.empty());
  EXPECT_EQ(0, g_runFailed);
  EXPECT_EQ(0, g_listModified);
  EXPECT_TRUE(IsWindowEnabled(g_hList));
}

// Both starting values of the modified flag are tried to show that a cancel leaves it untouched
// while always setting g_runFailed.
TEST_F(CompressionRun, ACancelledDialogShowsNothingAndKeepsTheFlag) {
  SetList(kThreeItems);
  for (int modified : {0, 1}) {
    BoxRecorder boxes;
    SaveAsDialog dialog;  // chooses nothing, no error code
    g_listModified = modified;
    g_runFailed = 0;

    RunCompression(main_);

    EXPECT_EQ(1, dialog.calls);
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_EQ(0, callCount());
    EXPECT_EQ(1, g_runFailed);
    EXPECT_EQ(modified, g_listModified);
    EXPECT_TRUE(IsWindowEnabled(g_hList));
    EXPECT_EQ(kThreeItems, ListText());
    EXPECT_EQ(0, g_fatalStops);
  }
}

// A non-zero extended error makes the dialog's failure fatal: the report names the constant, or
// ends in an empty line for codes CommDlgErrorName does not know, such as 0x000D and 0x3004. The
// box has no owner, WM_USER reaches the main window once, and the modified flag stays 1.
TEST_F(CompressionRun, AFailedDialogIsFatalAndNamesItsCode) {
  struct Case {
    DWORD code;
    const char* lastLine;
  } cases[] = {
      {CDERR_DIALOGFAILURE, "CDERR_DIALOGFAILURE"},
      {FNERR_BUFFERTOOSMALL, "FNERR_BUFFERTOOSMALL"},
      {CDERR_STRUCTSIZE, "CDERR_STRUCTSIZE"},
      {0x000D, ""},  // no constant: the message ends with an empty line
      {0x3004, ""},
  };
  SetList(kThreeItems);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Reset so that this report is the first fatal one and its box is shown.
    g_fatalShown = FALSE;
    g_fatalStops = 0;
    g_listModified = 1;
    BoxRecorder boxes;
    SaveAsDialog dialog;
    dialog.extendedError = c.code;

    RunCompression(main_);

    ASSERT_EQ(1u, boxes.calls.size());
    EXPECT_EQ(std::string(kFatalHead) + "[コモンダイアログ (GetSaveFileName  API) エラー]\n" + c.lastLine,
              boxes.calls[0].text);
    EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
    EXPECT_EQ(0x42010u, boxes.calls[0].type);
    EXPECT_EQ(nullptr, boxes.calls[0].owner);
    EXPECT_EQ(1, g_fatalStops);
    EXPECT_EQ(0, callCount());
    EXPECT_EQ(1, g_runFailed);
    EXPECT_EQ(1, g_listModified);
    EXPECT_TRUE(IsWindowEnabled(g_hList));
  }
}

// With g_fatalShown already TRUE the box is suppressed, yet WM_USER still arrives: the stop does
// not depend on the report being shown.
TEST_F(CompressionRun, AFailedDialogAfterAnEarlierFatalBoxStillStops) {
  SetList(kThreeItems);
  g_fatalShown = TRUE;
  BoxRecorder boxes;
  SaveAsDialog dialog;
  dialog.extendedError = CDERR_DIALOGFAILURE;

  RunCompression(main_);

  EXPECT_TRUE(boxes.calls.empty()) << "only the first fatal report is shown";
  EXPECT_EQ(1, g_fatalStops);
  EXPECT_EQ(1, g_runFailed);
  EXPECT_TRUE(IsWindowEnabled(g_hList));
}

// A toolbar with the "-lhd-" check button, standing in for the real one.
HWND CreateLhdToolbar(HWND parent, bool withButton) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
  // The toolbar class must be registered through common controls before CreateWindowExA can use
  // it.
  InitCommonControlsEx(&icc);
  HWND toolbar = CreateWindowExA(0, TOOLBARCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | TBSTYLE_LIST, 0, 0, 0, 0, parent,
                                 reinterpret_cast<HMENU>(IDC_TOOLBAR), GetModuleHandleA(NULL), NULL);
  if (!toolbar) return NULL;
  // Win32 needs TB_BUTTONSTRUCTSIZE before any button is added.
  SendMessageA(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  // Without the button, TB_GETSTATE for IDM_LHD_OPTION returns -1, the case
  // AnUnreadableLhdButtonIsFatal needs.
  if (withButton) {
    TBBUTTON button{};
    button.iBitmap = I_IMAGENONE;
    button.idCommand = IDM_LHD_OPTION;
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = TBSTYLE_CHECK;
    button.iString = reinterpret_cast<INT_PTR>("-lhd-");
    SendMessageA(toolbar, TB_ADDBUTTONSA, 1, reinterpret_cast<LPARAM>(&button));
  }
  return toolbar;
}

// Repeating TRUE shows the option is read from the button's state rather than toggled by each
// command.
TEST_F(CompressionRun, TheLhdButtonChoosesTheFormatOfTheNextRun) {
  g_hToolbar = CreateLhdToolbar(main_, true);
  ASSERT_NE(nullptr, g_hToolbar);
  SetList("C:\\data\\a.txt\r\n");
  const char* const kPlain = "a -r2 -x1 -a1 -z2 -jso1 \"D:\\x.lzh\" \"C:\\data\\\" \"a.txt\"";
  const char* const kWithFolders = "a -d1 -z2 -jso1 \"D:\\x.lzh\" \"C:\\data\\\" \"a.txt\"";
  struct Step {
    BOOL checked;
    const char* command;
  } steps[] = {
      {FALSE, kPlain},
      {TRUE, kWithFolders},
      {TRUE, kWithFolders},
      {FALSE, kPlain},
  };
  BoxRecorder boxes;
  for (const Step& step : steps) {
    // The button turns its state over, then sends its command.
    SendMessageA(g_hToolbar, TB_CHECKBUTTON, IDM_LHD_OPTION, MAKELPARAM(step.checked, 0));
    SendMessageA(main_, WM_COMMAND, IDM_LHD_OPTION, reinterpret_cast<LPARAM>(g_hToolbar));
    EXPECT_EQ(step.checked ? 1 : 0, g_lhdOption);
    SaveAsDialog dialog;
    dialog.choose = "D:\\x.lzh";
    const int before = callCount();
    RunCompression(main_);
    EXPECT_EQ(std::vector<std::string>{step.command}, CommandLines(before));
  }
  EXPECT_TRUE(boxes.calls.empty());
}

// Real clicks on a TBSTYLE_CHECK button flip its state, starting unchecked, and the toolbar sends
// the command itself, so the option follows 1, 0, 1.
TEST_F(CompressionRun, ClickingTheLhdButtonTurnsTheOptionOnAndOff) {
  g_hToolbar = CreateLhdToolbar(main_, true);
  ASSERT_NE(nullptr, g_hToolbar);
  // The toolbar is created with zero size; autosizing lays out the button so TB_GETRECT gives a
  // rect worth clicking.
  SendMessageA(g_hToolbar, TB_AUTOSIZE, 0, 0);
  RECT r;
  ASSERT_TRUE(SendMessageA(g_hToolbar, TB_GETRECT, IDM_LHD_OPTION, reinterpret_cast<LPARAM>(&r)));
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  for (int expected : {1, 0, 1}) {
    SendMessageA(g_hToolbar, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(g_hToolbar, WM_LBUTTONUP, 0, at);
    EXPECT_EQ(expected, g_lhdOption);
  }
}

TEST_F(CompressionRun, AnUnreadableLhdButtonIsFatal) {
  g_hToolbar = CreateLhdToolbar(main_, false);  // no button to ask
  ASSERT_NE(nullptr, g_hToolbar);
  ASSERT_EQ(-1, SendMessageA(g_hToolbar, TB_GETSTATE, IDM_LHD_OPTION, 0));
  BoxRecorder boxes;

  // lParam is 0 here, so the fatal path cannot depend on the sender's handle.
  SendMessageA(main_, WM_COMMAND, IDM_LHD_OPTION, 0);

  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(std::string(kFatalHead) + "[ツールバー[-lhd-]ボタン 状態取得エラー]", boxes.calls[0].text);
  EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
  EXPECT_EQ(0x42010u, boxes.calls[0].type);
  EXPECT_EQ(nullptr, boxes.calls[0].owner);
  EXPECT_EQ(1, g_fatalStops);
  // The option keeps 0 from before the read; a state of -1 must not be taken as checked.
  EXPECT_EQ(0, g_lhdOption) << "a failed read does not turn the option on";
}

}  // namespace
