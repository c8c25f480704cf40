// A stand-in for the Save As dialog: GetSaveFileNameA and
// CommDlgExtendedError replaced for the code linked into the test, the
// dialog record captured as the dialog receives it, the user's answer scripted.
#ifndef ZUBO_TESTS_COMPRESS_SAVE_AS_FAKE_H
#define ZUBO_TESTS_COMPRESS_SAVE_AS_FAKE_H

#include <windows.h>
#include <commdlg.h>

#include <string>

#include "list/list.h"
#include "tests/harness/iat_hook.h"

struct SaveAsDialog {
  // The script: a path to "choose", or nullptr to cancel (extendedError 0)
  // or to fail (extendedError not 0).
  const char* choose = nullptr;
  DWORD extendedError = 0;

  // What the dialog saw.
  int calls = 0;
  OPENFILENAMEA record{};
  std::string filterBlock;  // up to and including the closing double NUL
  std::string presetName;   // lpstrFile on entry
  std::string initialDir;
  std::string title;
  bool listEnabled = true;  // the list control's state while the dialog was open

  static inline SaveAsDialog* current = nullptr;

  SaveAsDialog()
      : dialogHook_("comdlg32.dll", "GetSaveFileNameA", HookTarget(&FakeGetSaveFileNameA)),
        errorHook_("comdlg32.dll", "CommDlgExtendedError", HookTarget(&FakeCommDlgExtendedError)) {
    current = this;
  }
  ~SaveAsDialog() { current = nullptr; }
  SaveAsDialog(const SaveAsDialog&) = delete;
  SaveAsDialog& operator=(const SaveAsDialog&) = delete;

 private:
  static std::string Block(const char* p) {
    if (!p) return std::string();
    const char* end = p;
    while (end[0] || end[1]) ++end;
    return std::string(p, end + 2);
  }
  static BOOL WINAPI FakeGetSaveFileNameA(LPOPENFILENAMEA ofn) {
    SaveAsDialog& d = *current;
    ++d.calls;
    // The whole record, also past lStructSize: the later fields must be zero.
    memcpy(&d.record, ofn, sizeof d.record);
    d.filterBlock = Block(ofn->lpstrFilter);
    d.presetName = ofn->lpstrFile ? ofn->lpstrFile : "";
    d.initialDir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "(null)";
    d.title = ofn->lpstrTitle ? ofn->lpstrTitle : "(null)";
    d.listEnabled = g_hList && IsWindowEnabled(g_hList);
    if (d.choose) {
      lstrcpynA(ofn->lpstrFile, d.choose, ofn->nMaxFile);
      return TRUE;
    }
    // A real dialog may leave anything in the buffer when it fails.
    lstrcpynA(ofn->lpstrFile, "left over", ofn->nMaxFile);
    return FALSE;
  }
  static DWORD WINAPI FakeCommDlgExtendedError(void) { return current->extendedError; }

  ApiHook dialogHook_;
  ApiHook errorHook_;
};

#endif
