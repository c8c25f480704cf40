/*
 * Captures the program's dialogs and help requests in tests. BoxRecorder hooks MessageBoxA and
 * MessageBoxExA: it records each call and answers from a script without showing anything.
 * HelpRecorder records WinHelpA calls. BoxAnswerer, through a CBT hook on this thread, presses a
 * button in each real dialog that activates. Each class publishes its live instance through a
 * static current pointer, which the context-free replacement functions read, so only one of each
 * kind can work at a time. Helpers find this thread's windows and point the DLL search at an
 * archiver double.
 */
#include "tests/harness/recorders.h"

#include <stdexcept>

// These pointers are null outside an instance's lifetime, and the replacement functions
// dereference them without checking.
BoxRecorder* BoxRecorder::current = nullptr;
HelpRecorder* HelpRecorder::current = nullptr;
BoxAnswerer* BoxAnswerer::current = nullptr;

namespace {

// The call is stored before whileShown runs, so the callback already finds it in calls. Answers
// are consumed in order, and IDOK follows once they run out: {IDNO} answers the first box IDNO and
// every later one IDOK.
int Answer(BoxRecorder& recorder, const BoxCall& call) {
  recorder.calls.push_back(call);
  if (recorder.whileShown) recorder.whileShown(call);
  if (recorder.answers.empty()) return IDOK;
  const int answer = recorder.answers.front();
  recorder.answers.pop_front();
  return answer;
}

int WINAPI RecordMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return Answer(*BoxRecorder::current, {owner, text ? text : "", caption ? caption : "", type, false, 0});
}

int WINAPI RecordMessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD language) {
  return Answer(*BoxRecorder::current, {owner, text ? text : "", caption ? caption : "", type, true, language});
}

// Only HELP_KEY carries a string in data, so only then is a keyword copied; for other commands the
// number stays in data.
BOOL WINAPI RecordWinHelpA(HWND owner, LPCSTR file, UINT command, ULONG_PTR data) {
  HelpCall call{owner, file ? file : "", command, data, ""};
  if (command == HELP_KEY && data) call.keyword = reinterpret_cast<const char*>(data);
  HelpRecorder::current->calls.push_back(call);
  return TRUE;
}

// HCBT_ACTIVATE arrives as the dialog becomes active. Its text is read from control 0xFFFF, and
// the click is posted rather than sent, so the dialog handles it from its own message loop once it
// is running.
LRESULT CALLBACK AnswerBoxes(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && BoxAnswerer::current) {
    HWND box = reinterpret_cast<HWND>(wParam);
    char className[32] = "";
    GetClassNameA(box, className, sizeof className);
    if (lstrcmpA(className, "#32770") == 0) {
      char caption[256] = "", text[1024] = "";
      GetWindowTextA(box, caption, sizeof caption);
      GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
      BoxAnswerer& answerer = *BoxAnswerer::current;
      answerer.seen.push_back({caption, text});
      int answer = IDOK;
      if (!answerer.answers.empty()) {
        answer = answerer.answers.front();
        answerer.answers.pop_front();
      }
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
    }
  }
  // Other hooks in the chain still see every event.
  return CallNextHookEx(NULL, code, wParam, lParam);
}

}  // namespace

BoxRecorder::BoxRecorder()
    : boxHook_("user32.dll", "MessageBoxA", HookTarget(&RecordMessageBoxA)),
      boxExHook_("user32.dll", "MessageBoxExA", HookTarget(&RecordMessageBoxExA)) {
  current = this;
}
BoxRecorder::~BoxRecorder() { current = nullptr; }

HelpRecorder::HelpRecorder() : hook_("user32.dll", "WinHelpA", HookTarget(&RecordWinHelpA)) { current = this; }
HelpRecorder::~HelpRecorder() { current = nullptr; }

// The hook covers only the calling thread, so only dialogs that this thread creates are answered.
// If installation fails, the constructor throws instead of leaving boxes unanswered.
BoxAnswerer::BoxAnswerer(std::deque<int> script)
    : answers(std::move(script)), hook_(SetWindowsHookExA(WH_CBT, AnswerBoxes, NULL, GetCurrentThreadId())) {
  if (!hook_) throw std::runtime_error("SetWindowsHookEx(WH_CBT) failed");
  current = this;
}
BoxAnswerer::~BoxAnswerer() {
  UnhookWindowsHookEx(hook_);
  current = nullptr;
}

namespace {
struct WindowSearch {
  const char* className;
  HWND found;
};
BOOL CALLBACK MatchClass(HWND hwnd, LPARAM lParam) {
  auto* search = reinterpret_cast<WindowSearch*>(lParam);
  char name[64] = "";
  GetClassNameA(hwnd, name, sizeof name);
  if (lstrcmpA(name, search->className) != 0) return TRUE;
  search->found = hwnd;
  return FALSE;
}
}  // namespace

// Only top-level windows of the calling thread are searched, and the first one with a matching
// class wins.
HWND FindOwnWindow(const char* className) {
  WindowSearch search{className, NULL};
  EnumThreadWindows(GetCurrentThreadId(), MatchClass, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string TestDirectory() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
  std::string dir(path, n);
  // The returned path keeps its trailing backslash, ready for names to be appended.
  return dir.substr(0, dir.find_last_of('\\') + 1);
}

// The double's folder is checked for UNLHA32.DLL and then added to the DLL search path. This
// affects only loads that happen afterwards, so it must be called before the library is loaded.
void UseArchiverDouble(const std::string& variant) {
  const std::string dir = TestDirectory() + "doubles\\" + variant;
  if (GetFileAttributesA((dir + "\\UNLHA32.DLL").c_str()) == INVALID_FILE_ATTRIBUTES)
    throw std::runtime_error("no archiver double at " + dir);
  SetDllDirectoryA(dir.c_str());
}

// GetModuleHandleA does not load anything, so the double must already be loaded. The function
// throws when the DLL is absent or lacks the export.
FARPROC DoubleControl(const char* name) {
  HMODULE module = GetModuleHandleA("UNLHA32.DLL");
  FARPROC proc = module ? GetProcAddress(module, name) : NULL;
  if (!proc) throw std::runtime_error(std::string("archiver double lacks ") + name);
  return proc;
}
