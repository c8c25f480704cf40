// UNLHA32.DLL: the nine entry points Zubo binds, over the shared archiver engine.
//
// Unlha() runs the command (a, l, t or x) on a worker thread. The calling thread
// waits; when the command takes longer than about half a second it shows a small
// progress window owned by the caller's window (the file being added, tested or
// extracted, the overall percentage, Cancel; the title says which) and keeps it alive
// until the command ends.
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "engine.h"
#include "errors.h"
#include "unlha32.h"
#include "win32_filesystem.h"

namespace {

std::atomic<bool> g_running{false};
std::atomic<BOOL> g_background_mode{FALSE};
std::atomic<BOOL> g_cursor_mode{FALSE};
std::atomic<WORD> g_cursor_interval{80};
HINSTANCE g_instance = nullptr;

constexpr WORD kVersion = 100;  // 1.00
constexpr DWORD kProgressDelayMs = 500;
constexpr UINT_PTR kTimerId = 1;
constexpr int kIdCancel = 2;
constexpr int kIdProgressBar = 100;
constexpr int kIdFileText = 101;
const char kProgressClass[] = "ZuboUnlhaProgress";

// Shared between the engine's thread and the window.
class RunProgress : public zubo::Progress {
 public:
  bool report(const std::string& name, uint64_t done, uint64_t total) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!name.empty()) name_ = name;
    }
    done_ = done;
    total_ = total;
    return !cancel_;
  }
  std::string name() {
    std::lock_guard<std::mutex> lock(mu_);
    return name_;
  }
  int percent() const {
    uint64_t t = total_, d = done_;
    if (t == 0) return 0;
    if (d > t) d = t;
    return static_cast<int>(d * 100 / t);
  }
  void cancel() { cancel_ = true; }

 private:
  std::mutex mu_;
  std::string name_;
  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> total_{0};
  std::atomic<bool> cancel_{false};
};

struct WindowState {
  const char* doing;  // what the title says the call is doing (progress_title)
  RunProgress* progress;
  HWND file_text;
  HWND bar;
  HFONT font;
};

void refresh(HWND hwnd, WindowState* st) {
  std::string text = st->progress->name();
  SetWindowTextA(st->file_text, text.c_str());
  int pct = st->progress->percent();
  SendMessageA(st->bar, PBM_SETPOS, static_cast<WPARAM>(pct), 0);
  char title[64];
  wsprintfA(title, "UNLHA32.DLL - %s %d%%", st->doing, pct);
  SetWindowTextA(hwnd, title);
}

LRESULT handle_progress_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WindowState* st = reinterpret_cast<WindowState*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_CREATE: {
      CREATESTRUCTA* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      st = static_cast<WindowState*>(cs->lpCreateParams);
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(st));
      st->font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
      st->file_text = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS, 12,
                                      12, 336, 18, hwnd, reinterpret_cast<HMENU>(kIdFileText), g_instance, nullptr);
      st->bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 12, 36, 336, 18, hwnd,
                                reinterpret_cast<HMENU>(kIdProgressBar), g_instance, nullptr);
      SendMessageA(st->bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
      HWND cancel = CreateWindowExA(0, "BUTTON", "キャンセル", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                                    268, 64, 80, 24, hwnd, reinterpret_cast<HMENU>(kIdCancel), g_instance, nullptr);
      for (HWND c : {st->file_text, cancel}) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(st->font), FALSE);
      SetTimer(hwnd, kTimerId, 100, nullptr);
      refresh(hwnd, st);
      return 0;
    }
    case WM_TIMER:
      if (st) refresh(hwnd, st);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == kIdCancel && st) {
        st->progress->cancel();
        EnableWindow(GetDlgItem(hwnd, kIdCancel), FALSE);
      }
      return 0;
    case WM_CLOSE:  // the close box means Cancel, too
      if (st) st->progress->cancel();
      return 0;
    case WM_SETCURSOR:  // the class has no cursor of its own: wait or arrow, as the caller asked
      if (LOWORD(lp) != HTCLIENT) break;
      SetCursor(LoadCursor(nullptr, g_cursor_mode ? IDC_WAIT : IDC_ARROW));
      return TRUE;
    case WM_DESTROY:
      KillTimer(hwnd, kTimerId);
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// No exception may unwind into the system's code that called the window procedure:
// a failure here (memory, while refreshing the texts) only skips that refresh.
LRESULT CALLBACK progress_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  try {
    return handle_progress_message(hwnd, msg, wp, lp);
  } catch (...) {
    return 0;
  }
}

bool register_class() {
  static bool done = false;
  if (done) return true;
  INITCOMMONCONTROLSEX icc;
  icc.dwSize = sizeof icc;
  icc.dwICC = ICC_PROGRESS_CLASS;
  InitCommonControlsEx(&icc);
  WNDCLASSA wc;
  std::memset(&wc, 0, sizeof wc);
  wc.lpfnWndProc = progress_proc;
  wc.hInstance = g_instance;
  wc.hCursor = nullptr;  // set on WM_SETCURSOR
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kProgressClass;
  done = RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  return done;
}

// The owner is disabled before the window exists, as for a modal dialog: no click
// reaches the owner while the window is coming up. Returns whether it disabled it.
bool disable_owner(HWND owner) {
  if (!owner || !IsWindowEnabled(owner)) return false;
  EnableWindow(owner, FALSE);
  return true;
}

HWND show_progress(HWND owner, WindowState* st) {
  if (!register_class()) return nullptr;
  RECT r = {0, 0, 360, 100};
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  AdjustWindowRectEx(&r, style, FALSE, WS_EX_DLGMODALFRAME);
  int w = r.right - r.left, h = r.bottom - r.top;
  RECT area;
  if (!owner || !GetWindowRect(owner, &area)) SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  int x = area.left + ((area.right - area.left) - w) / 2, y = area.top + ((area.bottom - area.top) - h) / 2;
  HWND hwnd = CreateWindowExA(WS_EX_DLGMODALFRAME, kProgressClass, "UNLHA32.DLL", style, x, y, w, h, owner, nullptr,
                              g_instance, st);
  if (hwnd) ShowWindow(hwnd, SW_SHOWNORMAL);
  return hwnd;
}

// With cursor mode on, the wait cursor stays while the call runs: any window of the
// thread may set its own on WM_SETCURSOR, which the nested loop lets through.
void keep_wait_cursor() {
  if (g_cursor_mode) SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

// Closes an event handle on every way out.
class EventHandle {
 public:
  EventHandle() : h_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~EventHandle() {
    if (h_) CloseHandle(h_);
  }
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

int code_of_current_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return zubo::kErrOutOfMemory;
  } catch (...) {
    return zubo::kErrInternal;
  }
}

// Copies the output text into the caller's buffer: at most size bytes, NUL included.
void put_output(const std::string& text, LPSTR out, DWORD size) {
  if (!out || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The progress window's word for the command: the first word of the line, as the
// engine reads it (a line it refuses ends before any window shows).
const char* progress_title(const std::string& line) {
  const size_t at = line.find_first_not_of(" \t\r\n");
  const char command = at == std::string::npos ? 'a' : line[at];
  switch (command) {
    case 'x':
      return "展開中";
    case 't':
      return "検査中";
    case 'l':
      return "一覧作成中";
    default:
      return "圧縮中";
  }
}

int run(HWND owner, const std::string& line, std::string& out_text) {
  zubo::Win32FileSystem fs;
  RunProgress progress;
  EventHandle done;
  if (!done.get()) return zubo::kErrInternal;
  HANDLE done_event = done.get();
  int result = zubo::kErrInternal;
  // The engine's exceptions end the call, not the process.
  std::thread worker([&] {
    try {
      result = zubo::run_command_line(fs, line, &progress, out_text).code;
    } catch (...) {
      result = code_of_current_exception();
    }
    SetEvent(done_event);
  });
  HWND window = nullptr;
  bool owner_disabled = false;
  WindowState st = {progress_title(line), &progress, nullptr, nullptr, nullptr};
  // UNLHA32_PROGRESS_DELAY_MS sets the delay for tests (0: at once), so that they need not outlast it.
  char delay_text[12];
  const DWORD n = GetEnvironmentVariableA("UNLHA32_PROGRESS_DELAY_MS", delay_text, sizeof delay_text);
  const DWORD delay_ms = n > 0 && n < sizeof delay_text ? std::strtoul(delay_text, nullptr, 10) : kProgressDelayMs;
  if (WaitForSingleObject(done_event, delay_ms) == WAIT_TIMEOUT) {
    owner_disabled = disable_owner(owner);
    window = show_progress(owner, &st);
    bool quit = false;
    int quit_code = 0;
    keep_wait_cursor();
    while (!quit && MsgWaitForMultipleObjects(1, &done_event, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        keep_wait_cursor();
        if (msg.message == WM_QUIT) {
          // The program is ending: stop the command, and leave the quit for the caller's loop.
          quit = true;
          quit_code = static_cast<int>(msg.wParam);
          progress.cancel();
          break;
        }
        if (!window || !IsDialogMessageA(window, &msg)) {
          TranslateMessage(&msg);
          DispatchMessageA(&msg);
        }
      }
      keep_wait_cursor();
    }
    if (quit) {
      WaitForSingleObject(done_event, INFINITE);
      PostQuitMessage(quit_code);
    }
  }
  worker.join();
  // The owner first, so that it takes the activation back when the window goes.
  if (owner_disabled) EnableWindow(owner, TRUE);
  if (window) DestroyWindow(window);
  return result;
}

// The output text for a call that ended in an exception; allocates nothing.
void put_error(int code, LPSTR out, DWORD size) {
  char text[128];
  wsprintfA(text, "error 0x%04X: %s\n", code, zubo::error_text(code));
  if (!out || size == 0) return;
  lstrcpynA(out, text, static_cast<int>(size < sizeof text ? size : sizeof text));
}

}  // namespace

extern "C" {

WORD WINAPI UnlhaGetVersion(void) { return kVersion; }

BOOL WINAPI UnlhaGetRunning(void) { return g_running ? TRUE : FALSE; }

BOOL WINAPI UnlhaGetBackGroundMode(void) { return g_background_mode; }

BOOL WINAPI UnlhaSetBackGroundMode(const BOOL mode) {
  g_background_mode = mode ? TRUE : FALSE;
  return TRUE;
}

BOOL WINAPI UnlhaGetCursorMode(void) { return g_cursor_mode; }

// Refused (FALSE) while a command runs, so that a caller can tell the library is busy.
BOOL WINAPI UnlhaSetCursorMode(const BOOL mode) {
  if (g_running) return FALSE;
  g_cursor_mode = mode ? TRUE : FALSE;
  return TRUE;
}

WORD WINAPI UnlhaGetCursorInterval(void) { return g_cursor_interval; }

BOOL WINAPI UnlhaSetCursorInterval(const WORD interval) {
  g_cursor_interval = interval;
  return TRUE;
}

int WINAPI Unlha(const HWND hwnd, LPCSTR cmd_line, LPSTR output, const DWORD size) {
  bool expected = false;
  if (!g_running.compare_exchange_strong(expected, true)) {
    put_error(zubo::kErrBusy, output, size);
    return zubo::kErrBusy;
  }
  HCURSOR old_cursor = nullptr;
  if (g_cursor_mode) old_cursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  int code;
  // No exception leaves an entry point: the caller may not even be C++.
  try {
    std::string out_text;
    code = run(hwnd, cmd_line ? std::string(cmd_line) : std::string(), out_text);
    put_output(out_text, output, size);
  } catch (...) {
    code = code_of_current_exception();
    put_error(code, output, size);
  }
  if (g_cursor_mode) SetCursor(old_cursor);
  g_running = false;
  return code;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

}  // extern "C"
