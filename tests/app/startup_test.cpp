// Start-up, the message loop and the ways out of the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/archiver.h"
#include "app/errors.h"
#include "app/startup.h"
#include "tests/harness/recorders.h"
#include "ui/mainwnd.h"

namespace {

// The test executable's own module, passed where the program expects its instance.
HINSTANCE Self() { return GetModuleHandleA(NULL); }

// ---- observed and failing platform calls

int g_freeLibraryCalls = 0;
HMODULE g_freedModule = NULL;
// Counts the calls and keeps the handle for comparison with g_hArchiver, without freeing anything.
BOOL WINAPI CountFreeLibrary(HMODULE module) {
  ++g_freeLibraryCalls;
  g_freedModule = module;
  return TRUE;  // the module stays loaded for the rest of the test
}

struct CreateCall {
  DWORD exStyle;
  std::string className, title;
  DWORD style;
  int x, y, width, height;
  HWND parent;
  HMENU menu;
  LPVOID param;
};
std::vector<CreateCall> g_creates;
ApiHook* g_createHook = nullptr;
HWND WINAPI RecordCreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width,
                                  int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // A class name can be an atom, whose pointer value has a zero high word. Those are skipped
  // before any string comparison, and only creations of the "Zubo" class are recorded.
  if (HIWORD(reinterpret_cast<ULONG_PTR>(className)) != 0 && lstrcmpA(className, "Zubo") == 0)
    g_creates.push_back({exStyle, className, title ? title : "", style, x, y, width, height, parent, menu, param});
  // Every call, recorded or not, goes on to the real function, so the window is actually created.
  return g_createHook->Original<decltype(&CreateWindowExA)>()(exStyle, className, title, style, x, y, width, height,
                                                              parent, menu, instance, param);
}

int g_screenWidth = 1920, g_screenHeight = 1080;
// Only the two screen sizes are faked; every other index is passed on to GetSystemMetrics.
int WINAPI FakeGetSystemMetrics(int index) {
  if (index == SM_CXSCREEN) return g_screenWidth;
  if (index == SM_CYSCREEN) return g_screenHeight;
  return GetSystemMetrics(index);
}

// Each of the Fail functions returns its API's failure value and sets a last error, so the report
// has an error to describe.
HICON WINAPI FailLoadIconA(HINSTANCE, LPCSTR) {
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return NULL;
}
HCURSOR WINAPI FailLoadCursorA(HINSTANCE, LPCSTR) {
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return NULL;
}
ATOM WINAPI FailRegisterClassExA(const WNDCLASSEXA*) {
  SetLastError(ERROR_CLASS_ALREADY_EXISTS);
  return 0;
}
HWND WINAPI FailCreateWindowExA(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return NULL;
}
HACCEL WINAPI FailLoadAcceleratorsA(HINSTANCE, LPCSTR) {
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return NULL;
}
BOOL WINAPI FailGetMessageA(LPMSG, HWND, UINT, UINT) {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  // GetMessage fails with -1, not 0, since 0 means WM_QUIT arrived.
  return -1;
}

// A fatal stop raised while the window is being shown, as a failing first
// layout would raise it.
ApiHook* g_showHook = nullptr;
BOOL WINAPI StopWhileShowing(HWND hwnd, int show) {
  // Shows the window first, then reports and stops, as if a step after showing had failed.
  BOOL result = g_showHook->Original<decltype(&ShowWindow)>()(hwnd, show);
  FatalMessageBoxF(NULL, "layout failed", ZUBO_ERROR_CAPTION, ZUBO_MB_FATAL);
  FatalStop(hwnd);
  return result;
}

// Closes the main window from inside the message loop.
void CALLBACK CloseMainWindow(HWND, UINT, UINT_PTR timer, DWORD) {
  // A timer with no window is known only by its ID. Killing it with that ID makes this callback
  // run once.
  KillTimer(NULL, timer);
  // Closing the main window ends the message loop, so RunZubo can return.
  if (HWND main = FindOwnWindow("Zubo")) SendMessageA(main, WM_CLOSE, 0, 0);
}

// The start of every fatal API report, for matching the text by its prefix.
std::string FatalText(const char* apiName) {
  return std::string("回復出来ないエラーが発生しました．\nプログラムを終了します．\n\n[") + apiName + " API エラー]";
}

// Runs the program with one platform call failing; exactly one box names it.
void ExpectStartupFailure(const char* dll, const char* function, const void* fake, const char* reportedName) {
  // The complete double lets start-up get past loading to the call that is made to fail.
  UseArchiverDouble("complete");
  BoxRecorder boxes;
  HelpRecorder help;
  ApiHook freeLibrary("kernel32.dll", "FreeLibrary", HookTarget(&CountFreeLibrary));
  ApiHook failing(dll, function, fake);
  EXPECT_EQ(0, RunZubo(Self(), L"", SW_SHOWNORMAL));
  ASSERT_EQ(1u, boxes.calls.size());
  // A prefix match, since the system's text for the error the fake set follows the bracket.
  EXPECT_EQ(0, boxes.calls[0].text.rfind(FatalText(reportedName), 0)) << boxes.calls[0].text;
  EXPECT_EQ(0x42010u, boxes.calls[0].type);
  // The library is freed exactly once, whichever step failed.
  EXPECT_EQ(1, g_freeLibraryCalls) << "the library is freed on every way out";
  EXPECT_EQ(g_hArchiver, g_freedModule);
  EXPECT_EQ(nullptr, FindOwnWindow("Zubo")) << "no main window is left";
}

// A test's name must not be a macro of windows.h (LoadIcon stands for LoadIconA there):
// ctest selects each test by its name as written here, the program knows it as compiled.
TEST(StartupFailure, LoadIconFails) {
  ExpectStartupFailure("user32.dll", "LoadIconA", HookTarget(&FailLoadIconA), "LoadIcon");
}
TEST(StartupFailure, LoadCursorFails) {
  ExpectStartupFailure("user32.dll", "LoadCursorA", HookTarget(&FailLoadCursorA), "LoadCursor");
}
TEST(StartupFailure, RegisterClassExFails) {
  ExpectStartupFailure("user32.dll", "RegisterClassExA", HookTarget(&FailRegisterClassExA), "RegisterClassEx");
}
TEST(StartupFailure, CreateWindowExFails) {
  ExpectStartupFailure("user32.dll", "CreateWindowExA", HookTarget(&FailCreateWindowExA), "CreateWindowEx");
}
TEST(StartupFailure, LoadAcceleratorsDestroysTheShownWindow) {
  ExpectStartupFailure("user32.dll", "LoadAcceleratorsA", HookTarget(&FailLoadAcceleratorsA), "LoadAccelerators");
  // When LoadAccelerators fails, the window already exists. Start-up's own clean-up destroys it,
  // which leaves the destroy latch unset.
  EXPECT_EQ(0, g_destroyRequested) << "destroyed by the clean-up of start-up, not by the latch";
}
TEST(StartupFailure, GetMessageFails) {
  ExpectStartupFailure("user32.dll", "GetMessageA", HookTarget(&FailGetMessageA), "GetMessage");
}

TEST(Startup, WithoutTheLibraryNothingIsFreedAndNoWindowIsMade) {
  BoxRecorder boxes;
  HelpRecorder help;
  ApiHook freeLibrary("kernel32.dll", "FreeLibrary", HookTarget(&CountFreeLibrary));
  ApiHook create("user32.dll", "CreateWindowExA", HookTarget(&RecordCreateWindowExA));
  g_createHook = &create;
  // With no double selected the library is not loaded, so there is nothing to free and no "Zubo"
  // window is created. The one box and the help call come from the failed load.
  EXPECT_EQ(0, RunZubo(Self(), L"", SW_SHOWNORMAL));
  EXPECT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(1u, help.calls.size());
  EXPECT_EQ(0, g_freeLibraryCalls);
  EXPECT_TRUE(g_creates.empty());
}

TEST(Startup, ALibraryLackingAnEntryPointIsFreedAtExit) {
  // Only one entry point is missing, so the library is loaded and start-up stops, yet the library
  // is still freed once on the way out.
  UseArchiverDouble("without-UnlhaSetCursorInterval");
  BoxRecorder boxes;
  ApiHook freeLibrary("kernel32.dll", "FreeLibrary", HookTarget(&CountFreeLibrary));
  EXPECT_EQ(0, RunZubo(Self(), L"", SW_SHOWNORMAL));
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_NE(std::string::npos,
            boxes.calls[0].text.find("[GetProcAddress(HModule, \"UnlhaSetCursorInterval\") API エラー]"));
  EXPECT_EQ(1, g_freeLibraryCalls);
}

TEST(Startup, TheMainWindowIsCreatedAsDescribedAndTheRunEndsWithZero) {
  UseArchiverDouble("complete");
  BoxRecorder boxes;
  HelpRecorder help;
  ApiHook freeLibrary("kernel32.dll", "FreeLibrary", HookTarget(&CountFreeLibrary));
  ApiHook create("user32.dll", "CreateWindowExA", HookTarget(&RecordCreateWindowExA));
  g_createHook = &create;
  ApiHook metrics("user32.dll", "GetSystemMetrics", HookTarget(&FakeGetSystemMetrics));
  // Its address must reach CreateWindowExA's param as it stands, so a copied or trimmed tail would
  // fail the check below.
  wchar_t tail[] = L"  ";  // nothing to add; only the handing over is watched here
  // The timer fires inside RunZubo's message loop and closes the window, which lets the run
  // return.
  SetTimer(NULL, 0, 50, CloseMainWindow);
  EXPECT_EQ(0, RunZubo(Self(), tail, SW_SHOWNORMAL));

  ASSERT_EQ(1u, g_creates.size());
  const CreateCall& c = g_creates[0];
  EXPECT_EQ(static_cast<DWORD>(WS_EX_ACCEPTFILES), c.exStyle);
  EXPECT_EQ("Zubo", c.title);
  EXPECT_EQ(static_cast<DWORD>(WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN), c.style);
  EXPECT_EQ(CW_USEDEFAULT, c.x);
  EXPECT_EQ(CW_USEDEFAULT, c.y);
  // Half of the faked 1920 x 1080 screen gives 960 x 540.
  EXPECT_EQ(960, c.width);
  EXPECT_EQ(540, c.height);
  EXPECT_EQ(nullptr, c.parent);
  EXPECT_EQ(nullptr, c.menu);
  EXPECT_EQ(static_cast<LPVOID>(tail), c.param) << "the tail is handed over unchanged";

  EXPECT_TRUE(boxes.calls.empty());
  // A normal run shows no box, frees the library once and closes the help file once with
  // HELP_QUIT.
  EXPECT_EQ(1, g_freeLibraryCalls);
  ASSERT_EQ(1u, help.calls.size());
  EXPECT_EQ(static_cast<UINT>(HELP_QUIT), help.calls[0].command);
  EXPECT_EQ("zubo.hlp", help.calls[0].file);
}

// Creates the main window on a screen of the given size.
void ExpectWindowSize(int screenWidth, int screenHeight, int width, int height) {
  UseArchiverDouble("complete");
  BoxRecorder boxes;
  HelpRecorder help;
  ApiHook create("user32.dll", "CreateWindowExA", HookTarget(&RecordCreateWindowExA));
  g_createHook = &create;
  ApiHook metrics("user32.dll", "GetSystemMetrics", HookTarget(&FakeGetSystemMetrics));
  g_screenWidth = screenWidth;
  g_screenHeight = screenHeight;
  // InitInstance creates the window without running the message loop. SW_HIDE keeps it out of
  // sight, and it is destroyed at the end.
  HWND hwnd = InitInstance(Self(), L"", SW_HIDE);
  ASSERT_NE(nullptr, hwnd);
  ASSERT_EQ(1u, g_creates.size());
  EXPECT_EQ(width, g_creates[0].width);
  EXPECT_EQ(height, g_creates[0].height);
  EXPECT_TRUE(boxes.calls.empty());
  DestroyWindow(hwnd);
}

TEST(WindowSize, HalfOfAFullHdScreen) { ExpectWindowSize(1920, 1080, 960, 540); }
// The halving is integer division: 1365 / 2 = 682 and 767 / 2 = 383, remainders dropped.
TEST(WindowSize, HalfOfAnOddWidthDropsTheRemainder) { ExpectWindowSize(1365, 767, 682, 383); }
// A zero size in either direction makes both width and height fall back to CW_USEDEFAULT, not only
// the zero one.
TEST(WindowSize, NoScreenWidthMeansTheSystemDefault) { ExpectWindowSize(0, 1080, CW_USEDEFAULT, CW_USEDEFAULT); }
TEST(WindowSize, NoScreenHeightMeansTheSystemDefault) { ExpectWindowSize(1920, 0, CW_USEDEFAULT, CW_USEDEFAULT); }

TEST(Startup, AFatalStopWhileTheWindowIsShownEndsTheProgramWithOneBox) {
  UseArchiverDouble("complete");
  BoxRecorder boxes;
  HelpRecorder help;
  ApiHook show("user32.dll", "ShowWindow", HookTarget(&StopWhileShowing));
  g_showHook = &show;
  EXPECT_EQ(0, RunZubo(Self(), L"", SW_SHOWNORMAL));
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ("layout failed", boxes.calls[0].text);
  // FatalStop goes through the destroy latch, unlike the start-up clean-up after a failed
  // LoadAccelerators.
  EXPECT_EQ(1, g_destroyRequested);
  EXPECT_EQ(nullptr, FindOwnWindow("Zubo"));
}

// The tail of a UTF-16 command line, the part the program's items come from.
TEST(Startup, TheTailFollowsTheProgramsName) {
  struct Case {
    const wchar_t* what;
    const wchar_t* commandLine;
    const wchar_t* tail;
  } cases[] = {
      {L"quoted name with a blank", L"\"C:\\Program Files\\zubo.exe\" C:\\a caf\u00e9.txt", L"C:\\a caf\u00e9.txt"},
      {L"plain name, blanks and tabs after it", L"zubo.exe \t C:\\a  ", L"C:\\a  "},
      {L"the name alone", L"zubo.exe", L""},
      {L"a quote that never closes", L"\"zubo.exe C:\\a", L""},
      {L"the tail starts right after the closing quote", L"\"zubo.exe\"C:\\a", L"C:\\a"},
      {L"nothing at all", L"", L""},
  };
  // A quoted name ends at its closing quote and a plain name at the first blank or tab. Blanks and
  // tabs after the name are skipped, but those at the end are kept, and an unclosed quote leaves
  // no tail.
  for (const Case& c : cases) {
    EXPECT_STREQ(c.tail, CommandLineTail(c.commandLine)) << c.what;
  }
  // A NULL command line gives an empty string, not NULL.
  EXPECT_STREQ(L"", CommandLineTail(NULL));
}

}  // namespace
