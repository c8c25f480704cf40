// Helpers for tests that run the real main window and its children.
#ifndef ZUBO_TESTS_UI_MAIN_WINDOW_H
#define ZUBO_TESTS_UI_MAIN_WINDOW_H

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "app/startup.h"
#include "list/list.h"
#include "tests/harness/recorders.h"
#include "ui/toolbar.h"

// UTF-16 of a CP932 text: tails and paths as the system hands them over.
inline std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  const int n = MultiByteToWideChar(932, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  wide.resize(n > 0 ? n - 1 : 0);
  return wide;
}

// The program's main window with the archiver double bound, started with a
// UTF-16 command-line tail; NULL when its creation failed.
inline HWND StartMainWindowW(const wchar_t* tail, int show = SW_SHOWNORMAL) {
  UseArchiverDouble("complete");
  return InitInstance(GetModuleHandleA(NULL), tail, show);
}

// The same with a tail written in CP932.
inline HWND StartMainWindow(const char* tail = "", int show = SW_SHOWNORMAL) {
  return StartMainWindowW(Wide(tail).c_str(), show);
}

inline void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Text of a status window part (in simple mode: the simple text).
// SB_GETTEXTA takes no size, and the length message may count characters
// rather than bytes, so a generous buffer stands in for both.
inline std::string StatusText(HWND status, int part = 0) {
  char text[4096] = "";
  SendMessageA(status, SB_GETTEXTA, part, reinterpret_cast<LPARAM>(text));
  return text;
}

inline std::string WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthA(hwnd);
  std::string text(length + 1, '\0');
  GetWindowTextA(hwnd, &text[0], length + 1);
  text.resize(lstrlenA(text.c_str()));
  return text;
}

// The list's items as ReadListItem gives them.
inline std::vector<std::string> ListItems(HWND list) {
  std::vector<std::string> items;
  const int count = ListItemCount(list);
  for (int i = 0; i < count; ++i) {
    char buffer[MAX_PATH];
    ReadListItem(list, i, buffer);
    items.push_back(buffer);
  }
  return items;
}

// Puts `count` lines of `item` into the list in one step: the text that as many
// appends leave, without as many changes of a nearly full edit control, which take
// minutes under an emulated 32-bit Wine. What is under test comes after.
inline void FillList(HWND list, const std::string& item, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += item + "\r\n";
  SetWindowTextA(list, text.c_str());
}

// The screen rectangle of a window in its parent's client coordinates.
inline RECT RectInParent(HWND hwnd) {
  RECT rect;
  GetWindowRect(hwnd, &rect);
  MapWindowPoints(NULL, GetParent(hwnd), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

struct Sent {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Messages sent to the windows of this thread, in order (WH_CALLWNDPROC).
class MessageLog {
 public:
  MessageLog() {
    current = this;
    hook_ = SetWindowsHookExA(WH_CALLWNDPROC, Record, NULL, GetCurrentThreadId());
  }
  ~MessageLog() {
    UnhookWindowsHookEx(hook_);
    current = nullptr;
  }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;
  std::vector<Sent> To(HWND hwnd) const {
    std::vector<Sent> out;
    for (const Sent& s : sent)
      if (s.hwnd == hwnd) out.push_back(s);
    return out;
  }
  std::vector<Sent> sent;
  static inline MessageLog* current = nullptr;

 private:
  static LRESULT CALLBACK Record(int code, WPARAM wParam, LPARAM lParam) {
    const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && current) current->sent.push_back({msg->hwnd, msg->message, msg->wParam, msg->lParam});
    return CallNextHookEx(NULL, code, wParam, lParam);
  }
  HHOOK hook_;
};

// Replaces a window's procedure for the test's lifetime; `proc` gets the
// previous one to pass messages on.
class Subclass {
 public:
  Subclass(HWND hwnd, WNDPROC proc) : hwnd_(hwnd) {
    previous_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
  }
  ~Subclass() {
    if (IsWindow(hwnd_)) SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
  }
  Subclass(const Subclass&) = delete;
  Subclass& operator=(const Subclass&) = delete;
  LRESULT Pass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) const {
    return CallWindowProcA(previous_, hwnd, message, wParam, lParam);
  }

 private:
  HWND hwnd_;
  WNDPROC previous_;
};

inline const char kFatalHead[] = "回復出来ないエラーが発生しました．\nプログラムを終了します．\n";

#endif
