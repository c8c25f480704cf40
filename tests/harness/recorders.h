// Observers of the platform calls the program makes, for in-process tests.
#ifndef ZUBO_TESTS_RECORDERS_H
#define ZUBO_TESTS_RECORDERS_H

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/iat_hook.h"

// One message box the program asked for (MessageBoxA or MessageBoxExA).
struct BoxCall {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
  bool ex;        // shown with MessageBoxExA
  WORD language;  // MessageBoxExA's language, 0 otherwise
};

// Replaces MessageBoxA and MessageBoxExA: records each box and answers it
// from a script (IDOK when the script is empty; 0 makes the box fail).
// While one lives, no real box appears.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  std::vector<BoxCall> calls;
  std::deque<int> answers;
  // Runs inside the "box", before it answers: a report raised from a
  // box's modal loop is simulated here.
  std::function<void(const BoxCall&)> whileShown;

  static BoxRecorder* current;

 private:
  ApiHook boxHook_;
  ApiHook boxExHook_;
};

struct HelpCall {
  HWND owner;
  std::string file;
  UINT command;
  ULONG_PTR data;
  std::string keyword;  // for HELP_KEY
};

// Replaces WinHelpA and records its calls; the viewer never starts.
class HelpRecorder {
 public:
  HelpRecorder();
  ~HelpRecorder();
  std::vector<HelpCall> calls;
  static HelpRecorder* current;

 private:
  ApiHook hook_;
};

// Answers the real message boxes of this thread: a WH_CBT hook reads each
// box as it activates (caption and text) and presses a button.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::deque<int> answers);
  ~BoxAnswerer();
  struct Seen {
    std::string caption;
    std::string text;
  };
  std::vector<Seen> seen;
  std::deque<int> answers;
  static BoxAnswerer* current;

 private:
  HHOOK hook_;
};

// The main window of this test, if it exists. Tests run side by side, so a
// window search must never reach another test's process.
HWND FindOwnWindow(const char* className);

// Folder of the test executable, with a trailing backslash.
std::string TestDirectory();
// Makes the archiver double `variant` ("complete", "without-Unlha", ...)
// the UNLHA32.DLL that LoadLibraryA finds.
void UseArchiverDouble(const std::string& variant);
// A control function of the loaded archiver double.
FARPROC DoubleControl(const char* name);
template <typename Proc>
Proc DoubleFunction(const char* name) {
  FARPROC address = DoubleControl(name);
  Proc proc;
  static_assert(sizeof proc == sizeof address, "code pointer size");
  memcpy(&proc, &address, sizeof proc);
  return proc;
}

#endif
