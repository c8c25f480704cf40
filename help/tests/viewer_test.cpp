// Under Wine: opens zubo.hlp the way Zubo does (WinHelpA with HELP_FINDER and
// the program's window as owner), checks that the viewer shows the contents
// topic, picks "インストール" in the viewer's index dialog and checks that the
// installing topic is shown, then lets the viewer go with HELP_QUIT.
// Run in the folder that holds zubo.hlp. Exit code 0 when all went well.
//   help_viewer_test [--pause FOLDER]
// With --pause it stops at three states, for screenshots: it paints the
// viewer, prints "state contents" (the contents topic), "state index" (the
// index dialog, インストール selected) or "state install" (the installing
// topic), and goes on once FOLDER holds a file of that name.
//
// The viewer is driven from state to state: each step waits for the state it
// needs (a window, a filled list, a topic), then gives one input. Inputs are
// the commands a click sends (WM_COMMAND to the button's parent), not mouse
// messages: a button takes a press only while it holds the mouse capture,
// which the focus changes of a busy desktop take away, and the press is lost.
// An input that brings no new state is named in the failure, with the windows
// there are instead; no input is repeated.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include "tests/harness/patience.h"

namespace {

// How long any one state may take to come.
const DWORD kPatienceMs = ZuboPatienceMs();

int failures = 0;
std::string pauseFolder;  // --pause FOLDER, with its separator

void Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  std::fflush(stdout);
  if (!ok) ++failures;
}

// Handles what comes to this thread's windows (the viewer sends to its owner).
void PumpOnce() {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

std::string Text(HWND hwnd) {
  char buffer[8192] = "";
  SendMessageA(hwnd, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

std::string ClassOf(HWND hwnd) {
  char name[64] = "";
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

DWORD viewerProcess = 0;  // once the viewer shows

// The visible windows, and every window of the viewer's process.
BOOL CALLBACK PrintTopLevel(HWND hwnd, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  const bool visible = IsWindowVisible(hwnd) != FALSE;
  if (visible || (viewerProcess && pid == viewerProcess))
    std::printf("  %s window of %s: class \"%s\", caption \"%s\"\n", visible ? "visible" : "hidden",
                pid == viewerProcess ? "the viewer" : "another process", ClassOf(hwnd).c_str(), Text(hwnd).c_str());
  return TRUE;
}

// Waits until `reached` holds, pumping this thread's messages, at most
// kPatienceMs. When it never holds, says what was waited for and which windows
// there are instead.
template <typename Condition>
bool WaitFor(const char* state, Condition reached) {
  const DWORD start = GetTickCount();
  while (!reached()) {
    if (GetTickCount() - start > kPatienceMs) {
      std::printf("waited %lu s for %s; it did not come\n", kPatienceMs / 1000, state);
      EnumWindows(PrintTopLevel, 0);
      std::fflush(stdout);
      return false;
    }
    PumpOnce();
  }
  return true;
}

struct Search {
  const char* captionPrefix;  // top-level windows by caption
  const char* className;      // by class (top-level: exactly; children: substring)
  const char* textPart;       // child windows by text (substring)
  HWND found;
};

BOOL CALLBACK TopLevel(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  if (!IsWindowVisible(hwnd)) return TRUE;
  // Both must fit where both are given: other test programs show dialogs too.
  if ((!s->captionPrefix || Text(hwnd).rfind(s->captionPrefix, 0) == 0) &&
      (!s->className || ClassOf(hwnd) == s->className)) {
    s->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK Child(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  if (!IsWindowVisible(hwnd)) return TRUE;
  if (s->className && ClassOf(hwnd).find(s->className) == std::string::npos) return TRUE;
  if (s->textPart && Text(hwnd).find(s->textPart) == std::string::npos) return TRUE;
  s->found = hwnd;
  return FALSE;
}

// A visible top-level window whose caption starts with `captionPrefix` and whose
// class is `className` (either may be left out); nullptr when there is none now.
HWND FindTopLevel(const char* captionPrefix, const char* className) {
  Search s{captionPrefix, className, nullptr, nullptr};
  EnumWindows(TopLevel, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND FindChild(HWND parent, const char* className, const char* textPart) {
  Search s{nullptr, className, textPart, nullptr};
  EnumChildWindows(parent, Child, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Keeps the longest text of a rich edit control (a lambda would not do: the
// callback must be stdcall on i686).
BOOL CALLBACK LongestRichEdit(HWND hwnd, LPARAM lp) {
  auto* best = reinterpret_cast<std::string*>(lp);
  std::string cls = ClassOf(hwnd);
  for (char& c : cls) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (cls.find("RICHEDIT") != std::string::npos) {
    const std::string t = Text(hwnd);
    if (t.size() > best->size()) *best = t;
  }
  return TRUE;
}

// The text of the viewer's topic pane: the rich edit control that holds the most text.
std::string TopicText(HWND viewer) {
  std::string best;
  EnumChildWindows(viewer, LongestRichEdit, reinterpret_cast<LPARAM>(&best));
  return best;
}

bool StartsWith(const std::string& s, const char* prefix) {
  const auto first = s.find_first_not_of("\r\n ");
  return first != std::string::npos && s.compare(first, std::strlen(prefix), prefix) == 0;
}

// The first line of the topic pane, for a failure message.
std::string FirstLine(const std::string& topic) {
  const auto first = topic.find_first_not_of("\r\n ");
  if (first == std::string::npos) return "(nothing)";
  return topic.substr(first, topic.find_first_of("\r\n", first) - first);
}

// WinHelpA waits for the viewer, and the viewer waits for the user when the
// file is missing: call it on a thread of its own and wait for that.
struct HelpCall {
  HWND owner;
  UINT command;
};

DWORD WINAPI CallWinHelp(LPVOID p) {
  const auto* call = static_cast<const HelpCall*>(p);
  WinHelpA(call->owner, "zubo.hlp", call->command, 0);
  return 0;
}

bool WinHelpReturns(HWND owner, UINT command, const char* state) {
  static HelpCall call;
  call = {owner, command};
  HANDLE thread = CreateThread(nullptr, 0, CallWinHelp, &call, 0, nullptr);
  if (!thread) return false;
  const bool done = WaitFor(state, [&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; });
  CloseHandle(thread);
  return done;
}

// With --pause: paints `window`, names the state and waits for the file of
// that name in the pause folder.
void Pause(const char* state, HWND window) {
  if (pauseFolder.empty()) return;
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  // Back in its message loop, the viewer has put what it painted on the screen.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, kPatienceMs, &ignored);
  std::printf("state %s\n", state);
  std::fflush(stdout);
  const std::string done = pauseFolder + state;
  const std::string what = "the file " + done;
  WaitFor(what.c_str(), [&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// The command a click on `button` sends its parent, posted as the click's own
// message is: a modal loop (the index dialog's) looks at its state again after
// each posted message.
void Click(HWND button) {
  PostMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

// The index dialog: its keyword list holds インストール; selects it as a click
// would (the page learns of it by LBN_SELCHANGE). False after naming what failed.
bool SelectInstallKeyword(HWND dialog) {
  HWND list = nullptr;
  // The index page is made after its property sheet shows: wait for its list.
  if (!WaitFor("the index dialog's keyword list to fill", [&] {
        list = FindChild(dialog, "ListBox", nullptr);
        return list && SendMessageA(list, LB_GETCOUNT, 0, 0) > 0;
      })) {
    Check(false, "the index dialog has its keyword list");
    return false;
  }
  // The list keeps its items in UTF-16; ask for them that way.
  int found = -1;
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count && found < 0; ++i) {
    wchar_t item[256] = L"";
    if (SendMessageW(list, LB_GETTEXTLEN, i, 0) < 256) {
      SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item));
      if (std::wcscmp(item, L"インストール") == 0) found = i;
    }
  }
  Check(found >= 0, "the index lists インストール");
  if (found < 0) return false;
  SendMessageA(list, LB_SETCURSEL, found, 0);
  SendMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
               reinterpret_cast<LPARAM>(list));
  Check(SendMessageA(list, LB_GETCURSEL, 0, 0) == found, "インストール is selected");
  Pause("index", dialog);
  return true;
}

void DriveViewer(HWND viewer) {
  Check(WaitFor("the viewer to show the contents topic", [&] { return StartsWith(TopicText(viewer), "目次"); }),
        "the viewer shows the contents topic");
  Pause("contents", viewer);

  HWND indexButton = nullptr;
  const bool ready = WaitFor("the viewer's index button", [&] {
    indexButton = FindChild(viewer, "Button", "索引");
    return indexButton && IsWindowEnabled(indexButton);
  });
  Check(ready, "the viewer has its index button");
  if (!ready) return;
  // The viewer takes messages again once it has laid out the topic.
  DWORD_PTR ignored = 0;
  Check(SendMessageTimeoutA(viewer, WM_NULL, 0, 0, SMTO_NORMAL, kPatienceMs, &ignored) != 0,
        "the viewer takes messages");

  Click(indexButton);
  HWND dialog = nullptr;
  if (!WaitFor("the index dialog after the index button's command",
               [&] { return (dialog = FindTopLevel("ヘルプ トピック", "#32770")) != nullptr; })) {
    Check(false, "the index dialog opens (the viewer took the index button's command and showed nothing)");
    return;
  }
  Check(true, "the index dialog opens");
  if (!SelectInstallKeyword(dialog)) return;

  HWND ok = FindChild(dialog, "Button", "OK");
  Check(ok != nullptr, "the index dialog has its OK button");
  if (!ok) return;
  Click(ok);
  if (!WaitFor("the index dialog to close after OK's command",
               [&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); })) {
    Check(false, "OK closes the index dialog (the dialog took OK's command and stayed)");
    return;
  }
  Check(true, "OK closes the index dialog");
  const bool shown = WaitFor("the installing topic after OK",
                             [&] { return StartsWith(TopicText(viewer), "UNLHA32.DLL のインストール"); });
  if (!shown) std::printf("  the viewer shows instead: %s\n", FirstLine(TopicText(viewer)).c_str());
  Check(shown, "インストール leads to the topic on installing UNLHA32.DLL");
  if (shown) Pause("install", viewer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--pause") == 0) {
    pauseFolder = argv[2];
    if (pauseFolder.back() != '\\') pauseFolder += '\\';
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: help_viewer_test [--pause FOLDER]\n");
    return 2;
  }
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "ZuboHelpViewerTest";
  RegisterClassA(&wc);
  HWND owner = CreateWindowA("ZuboHelpViewerTest", "Zubo", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                             wc.hInstance, nullptr);
  Check(owner != nullptr, "owner window created");

  if (!WinHelpReturns(owner, HELP_FINDER, "WinHelpA(HELP_FINDER) to return")) {
    Check(false, "the viewer takes zubo.hlp (is zubo.hlp in the working folder?)");
    // Most likely the viewer asks whether to look for the file: answer No, so
    // that it ends and lets go of our output.
    if (HWND question = FindTopLevel(nullptr, "#32770")) PostMessageA(question, WM_COMMAND, IDNO, 0);
    WinHelpReturns(owner, HELP_QUIT, "WinHelpA(HELP_QUIT) to return");
    return 1;
  }
  HWND viewer = nullptr;
  WaitFor("the viewer's window", [&] { return (viewer = FindTopLevel(nullptr, "MS_WINHELP")) != nullptr; });
  Check(viewer != nullptr, "HELP_FINDER opens the viewer");
  if (viewer) {
    GetWindowThreadProcessId(viewer, &viewerProcess);
    DriveViewer(viewer);
  }

  Check(WinHelpReturns(owner, HELP_QUIT, "WinHelpA(HELP_QUIT) to return"), "HELP_QUIT returns");
  Check(WaitFor("the viewer to close after HELP_QUIT", [&] { return viewer == nullptr || !IsWindow(viewer); }),
        "HELP_QUIT closes the viewer");
  DestroyWindow(owner);
  return failures == 0 ? 0 : 1;
}
