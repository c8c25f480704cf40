// Drives a running zubo.exe from outside, as a user would: starts it with
// items on its command line, presses the "-lhd-" button, gives the Compress
// command, types the archive path into the Save As dialog and confirms, and
// answers the program's message boxes. Prints what it saw:
//   box <caption> <text>      one line per message box answered (\n as "\n")
//   exit <code>               the program's exit code
// Exit code 0 when the program ended in time, 1 otherwise, 2 for bad usage.
//
//   zubo_e2e_driver ZUBO.EXE MODE ARCHIVE [--lhd] [--] ITEM...
//   The items reach the program in UTF-16, names outside code page 932 too.
//   ARCHIVE "-" keeps the name the dialog proposes.
//   MODE: compress  Compress, then close the window
//         exit      Compress-then-close: the program ends by itself
//         show      open the Save As dialog, print "dialog", keep it open until
//                   a file ARCHIVE exists, then cancel and close the program
//         look      print the list's items ("item <path>", one line each) and
//                   "ready", keep the program open until a file ARCHIVE exists,
//                   then close it (make run's screenshot)
// Every wait is bounded (kPatience); one that runs out ends the run with a line
// on stderr that names what it waited for.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/harness/patience.h"

namespace {

const DWORD kPatience = ZuboPatienceMs();  // ms to wait for any one step before giving up
const char kDialogTitle[] = "圧縮して保存";

DWORD g_pid = 0;

struct Found {
  HWND dialog = NULL;  // the Save As dialog
  HWND box = NULL;     // a message box
};

BOOL CALLBACK FindProgramWindows(HWND hwnd, LPARAM lParam) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != g_pid || !IsWindowVisible(hwnd)) return TRUE;
  char cls[64] = "", title[256] = "";
  GetClassNameA(hwnd, cls, sizeof cls);
  if (lstrcmpA(cls, "#32770") != 0) return TRUE;
  GetWindowTextA(hwnd, title, sizeof title);
  Found* found = reinterpret_cast<Found*>(lParam);
  if (lstrcmpA(title, kDialogTitle) == 0)
    found->dialog = hwnd;
  else if (GetDlgItem(hwnd, 0xFFFF) != NULL)
    found->box = hwnd;  // the box's text control
  return TRUE;
}

Found Look() {
  Found found;
  EnumWindows(FindProgramWindows, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string OneLine(const char* text) {
  std::string line;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n')
      line += "\\n";
    else if (*p != '\r')
      line += *p;
  }
  return line;
}

// Reads a message box, prints it and presses its first button.
void Answer(HWND box) {
  char caption[256] = "", text[2048] = "";
  GetWindowTextA(box, caption, sizeof caption);
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  printf("box\t%s\t%s\n", caption, OneLine(text).c_str());
  fflush(stdout);
  const int buttons[] = {IDOK, IDNO, IDCANCEL};
  for (int id : buttons) {
    if (GetDlgItem(box, id)) {
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
      break;
    }
  }
  // Wait for the box to go before looking again.
  for (DWORD waited = 0; IsWindow(box) && waited < kPatience; waited += 50) Sleep(50);
  if (IsWindow(box)) fprintf(stderr, "waited %lu s for the box \"%s\" to go\n", kPatience / 1000, caption);
}

BOOL CALLBACK FindMainWindow(HWND hwnd, LPARAM lParam) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char cls[64] = "";
  GetClassNameA(hwnd, cls, sizeof cls);
  if (pid != g_pid || lstrcmpA(cls, "Zubo") != 0 || !IsWindowVisible(hwnd)) return TRUE;
  *reinterpret_cast<HWND*>(lParam) = hwnd;
  return FALSE;
}

// The program's own main window, also when other instances run. It shows once
// its WM_CREATE has returned: start-up items added, a start-up warning answered
// (the box comes while the window is still hidden, and is answered here).
HWND WaitForMainWindow(HANDLE process) {
  for (DWORD waited = 0; waited < kPatience; waited += 100) {
    HWND main = NULL;
    EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&main));
    if (main) return main;
    Found found = Look();
    if (found.box) {
      Answer(found.box);
      continue;
    }
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) {
      fprintf(stderr, "the program ended before it showed its main window\n");
      return NULL;
    }
  }
  fprintf(stderr, "waited %lu s for the program's main window\n", kPatience / 1000);
  return NULL;
}

// Waits for a file the caller makes when it is done looking.
bool WaitForFile(const std::string& path) {
  for (DWORD waited = 0; waited < kPatience; waited += 100) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(100);
  }
  fprintf(stderr, "waited %lu s for the file %s\n", kPatience / 1000, path.c_str());
  return false;
}

// Prints each line of the list (an edit control: one item per line).
void PrintItems(HWND list) {
  const LRESULT length = SendMessageA(list, WM_GETTEXTLENGTH, 0, 0);
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  SendMessageA(list, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  const char* line = text.data();
  while (*line) {
    const char* end = strstr(line, "\r\n");
    const size_t n = end ? static_cast<size_t>(end - line) : strlen(line);
    printf("item\t%.*s\n", static_cast<int>(n), line);
    line += n + (end ? 2 : 0);
  }
}

HWND WaitForDialog(HANDLE process) {
  for (DWORD waited = 0; waited < kPatience; waited += 100) {
    Found found = Look();
    if (found.dialog) return found.dialog;
    if (found.box) Answer(found.box);
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) {
      fprintf(stderr, "the program ended before it showed the Save As dialog\n");
      return NULL;
    }
  }
  fprintf(stderr, "waited %lu s for the Save As dialog\n", kPatience / 1000);
  return NULL;
}

// The file name field: an edit in the old template, a combo box in the newer one.
bool TypeFileName(HWND dialog, const char* path) {
  const int ids[] = {0x47C /* cmb13 */, 0x480 /* edt1 */};
  for (int id : ids) {
    HWND field = GetDlgItem(dialog, id);
    if (field && IsWindowVisible(field)) {
      SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path));
      return true;
    }
  }
  return false;
}

// Until the run is over: the list is enabled again and no dialog is open.
bool WaitForRunEnd(HANDLE process, HWND list) {
  for (DWORD waited = 0; waited < kPatience; waited += 100) {
    Found found = Look();
    if (found.box) {
      Answer(found.box);
      waited = 0;
      continue;
    }
    if (!found.dialog && IsWindowEnabled(list)) return true;
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) return true;
  }
  fprintf(stderr, "waited %lu s for the run to end (the list enabled again, no dialog)\n", kPatience / 1000);
  return false;
}

bool WaitForExit(HANDLE process) {
  for (DWORD waited = 0; waited < kPatience; waited += 100) {
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) return true;
    Found found = Look();
    if (found.box) Answer(found.box);
  }
  fprintf(stderr, "waited %lu s for the program to end\n", kPatience / 1000);
  return false;
}

// Closes the program (a close question is answered No) and prints its exit code.
int CloseAndReport(HANDLE process, HWND main) {
  PostMessageA(main, WM_CLOSE, 0, 0);
  if (!WaitForExit(process)) {
    TerminateProcess(process, 1);
    return 1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  printf("exit %lu\n", code);
  return 0;
}

int Usage() {
  fprintf(stderr, "usage: zubo_e2e_driver ZUBO.EXE compress|exit|show|look ARCHIVE [--lhd] [--] ITEM...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string zubo = argv[1], mode = argv[2], archive = argv[3];
  if (mode != "compress" && mode != "exit" && mode != "show" && mode != "look") return Usage();
  // The program gets its items in UTF-16, as Explorer hands them over: the
  // ANSI argv holds best-fit forms of names that code page 932 lacks.
  int wideCount = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  if (wide == NULL || wideCount != argc) return Usage();
  bool lhd = false;
  std::wstring commandLine = L"\"" + std::wstring(wide[1]) + L"\"";
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "--lhd") == 0)
      lhd = true;
    else if (strcmp(argv[i], "--") != 0)
      commandLine += std::wstring(L" ") + wide[i];
  }
  LocalFree(wide);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  if (!CreateProcessW(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    fprintf(stderr, "cannot start %s (%lu)\n", zubo.c_str(), GetLastError());
    return 1;
  }
  g_pid = pi.dwProcessId;

  HWND main = WaitForMainWindow(pi.hProcess);
  if (!main) return 1;
  HWND list = GetDlgItem(main, IDC_LIST);
  HWND toolbar = GetDlgItem(main, IDC_TOOLBAR);
  if (mode == "look") {
    // Painted before "ready": whoever looks at the screen then sees the window.
    RedrawWindow(main, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    // Back in its message loop, the program has put what it painted on the screen.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_NORMAL, kPatience, &ignored);
    PrintItems(list);
    printf("ready\n");
    fflush(stdout);
    const bool done = WaitForFile(archive);
    return CloseAndReport(pi.hProcess, main) == 0 && done ? 0 : 1;
  }

  if (lhd) {
    // What a click does: the button checks itself, then sends its command.
    SendMessageA(toolbar, TB_CHECKBUTTON, IDM_LHD_OPTION, MAKELPARAM(TRUE, 0));
    SendMessageA(main, WM_COMMAND, IDM_LHD_OPTION, reinterpret_cast<LPARAM>(toolbar));
  }

  PostMessageA(main, WM_COMMAND, mode == "exit" ? IDM_COMPRESS_EXIT : IDM_COMPRESS, 0);
  HWND dialog = WaitForDialog(pi.hProcess);
  if (!dialog) return 1;
  if (mode == "show") {
    printf("dialog\n");
    fflush(stdout);
    const bool done = WaitForFile(archive);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    if (!WaitForRunEnd(pi.hProcess, list)) return 1;
    return CloseAndReport(pi.hProcess, main) == 0 && done ? 0 : 1;
  }
  if (archive != "-" && !TypeFileName(dialog, archive.c_str())) {
    fprintf(stderr, "no file name field in the dialog\n");
    return 1;
  }
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));

  if (mode == "compress") {
    if (!WaitForRunEnd(pi.hProcess, list)) return 1;
    PostMessageA(main, WM_CLOSE, 0, 0);
  }
  if (!WaitForExit(pi.hProcess)) {
    TerminateProcess(pi.hProcess, 1);
    return 1;
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  printf("exit %lu\n", code);
  return 0;
}
