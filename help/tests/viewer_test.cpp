// Under Wine: opens zubo.hlp the way Zubo does (WinHelpA with HELP_FINDER and
// the program's window as owner), checks that the viewer shows the contents
// topic, picks "インストール" in the viewer's index dialog and checks that the
// installing topic is shown, then lets the viewer go with HELP_QUIT.
// Run in the folder that holds zubo.hlp. Exit code 0 when all went well.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

void Pump(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  while (static_cast<LONG>(end - GetTickCount()) > 0) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(50);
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

struct Search {
  const char* captionPrefix;  // top-level windows by caption
  const char* className;      // child windows by class (substring)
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

BOOL CALLBACK PrintTopLevel(HWND hwnd, LPARAM) {
  if (IsWindowVisible(hwnd))
    std::printf("  visible window: class \"%s\", caption \"%s\"\n", ClassOf(hwnd).c_str(), Text(hwnd).c_str());
  return TRUE;
}

// A visible top-level window whose caption starts with `captionPrefix` and whose class is `className`
// (either may be left out).
// Looks `tries` times, 200 ms apart.
HWND WaitTopLevel(const char* captionPrefix, const char* className = nullptr, int tries = 100) {
  for (int i = 0; i < tries; ++i) {
    Search s{captionPrefix, className, nullptr, nullptr};
    EnumWindows(TopLevel, reinterpret_cast<LPARAM>(&s));
    if (s.found) return s.found;
    Pump(200);
  }
  EnumWindows(PrintTopLevel, 0);  // what there is instead, for the log
  return nullptr;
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

// WinHelpA waits for the viewer, and the viewer waits for the user when the
// file is missing: call it on a thread of its own and give up after `ms`.
struct HelpCall {
  HWND owner;
  UINT command;
};

DWORD WINAPI CallWinHelp(LPVOID p) {
  const auto* call = static_cast<const HelpCall*>(p);
  WinHelpA(call->owner, "zubo.hlp", call->command, 0);
  return 0;
}

bool WinHelpWithin(HWND owner, UINT command, DWORD ms) {
  static HelpCall call;
  call = {owner, command};
  HANDLE thread = CreateThread(nullptr, 0, CallWinHelp, &call, 0, nullptr);
  if (!thread) return false;
  const DWORD end = GetTickCount() + ms;
  bool done = false;
  while (!done && static_cast<LONG>(end - GetTickCount()) > 0) {
    done = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    if (!done) Pump(100);
  }
  CloseHandle(thread);
  return done;
}

}  // namespace

int main() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "ZuboHelpViewerTest";
  RegisterClassA(&wc);
  HWND owner = CreateWindowA("ZuboHelpViewerTest", "Zubo", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                             wc.hInstance, nullptr);
  Check(owner != nullptr, "owner window created");

  if (!WinHelpWithin(owner, HELP_FINDER, 30000)) {
    Check(false, "the viewer takes zubo.hlp within 30 s (is zubo.hlp in the working folder?)");
    // Most likely the viewer asks whether to look for the file: answer No, so
    // that it ends and lets go of our output.
    if (HWND question = WaitTopLevel(nullptr, "#32770")) PostMessageA(question, WM_COMMAND, IDNO, 0);
    WinHelpWithin(owner, HELP_QUIT, 10000);
    return 1;
  }
  HWND viewer = WaitTopLevel(nullptr, "MS_WINHELP");
  Check(viewer != nullptr, "HELP_FINDER opens the viewer");
  if (viewer) {
    Pump(1000);
    Check(StartsWith(TopicText(viewer), "目次"), "the viewer shows the contents topic");

    HWND indexButton = FindChild(viewer, "Button", "索引");
    Check(indexButton != nullptr, "the viewer has its index button");
    // Pressed as the mouse does it; pressed again when no dialog follows, as a
    // viewer still busy laying out its first topic may let the first press go.
    HWND dialog = nullptr;
    for (int press = 0; press < 3 && indexButton && !dialog; ++press) {
      PostMessageA(indexButton, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
      PostMessageA(indexButton, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
      dialog = WaitTopLevel("ヘルプ トピック", "#32770", 50);
    }
    Check(dialog != nullptr, "the index dialog opens");
    // The index page is made after its property sheet shows: wait for its list.
    HWND list = nullptr;
    for (int i = 0; i < 200 && dialog; ++i) {
      list = FindChild(dialog, "ListBox", nullptr);
      if (list && SendMessageA(list, LB_GETCOUNT, 0, 0) > 0) break;
      Pump(50);
    }
    Check(list != nullptr, "the index dialog has its keyword list");
    if (list) {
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
      if (found >= 0) {
        // Select as a click would (the page learns of it by LBN_SELCHANGE), then press OK.
        SendMessageA(list, LB_SETCURSEL, found, 0);
        SendMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list));
        HWND ok = FindChild(dialog, "Button", "OK");
        Check(ok != nullptr, "the index dialog has its OK button");
        if (ok) PostMessageA(ok, BM_CLICK, 0, 0);
        // A viewer under load may let the press go as it did the index button's:
        // while the dialog still shows after a few seconds, press OK again.
        bool shown = false;
        for (int i = 0; i < 150 && !shown; ++i) {
          Pump(200);
          shown = StartsWith(TopicText(viewer), "UNLHA32.DLL のインストール");
          if (!shown && ok && i % 25 == 24 && IsWindow(ok) && IsWindowVisible(dialog)) PostMessageA(ok, BM_CLICK, 0, 0);
        }
        Check(shown, "インストール leads to the topic on installing UNLHA32.DLL");
      }
    }
  }

  Check(WinHelpWithin(owner, HELP_QUIT, 30000), "HELP_QUIT returns");
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    Pump(200);
    gone = viewer == nullptr || !IsWindow(viewer);
  }
  Check(gone, "HELP_QUIT closes the viewer");
  DestroyWindow(owner);
  return failures == 0 ? 0 : 1;
}
