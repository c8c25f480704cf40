// zubo.exe as a user starts it, in a folder without the archiver library:
// one box, no main window, exit code 0.
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/recorders.h"
#include "tests/harness/patience.h"

namespace {

struct ProcessWindows {
  DWORD processId;
  HWND box;
  bool mainWindowSeen;
};

BOOL CALLBACK InspectWindow(HWND hwnd, LPARAM lParam) {
  auto* found = reinterpret_cast<ProcessWindows*>(lParam);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != found->processId) return TRUE;
  char className[64] = "";
  GetClassNameA(hwnd, className, sizeof className);
  if (lstrcmpA(className, "Zubo") == 0) found->mainWindowSeen = true;
  if (lstrcmpA(className, "#32770") == 0 && IsWindowVisible(hwnd)) found->box = hwnd;
  return TRUE;
}

// How long the program may take for any one step.
const DWORD kPatienceMs = ZuboPatienceMs();

// The processes `parent` started (the help viewer it opens on its way out), and
// only those: other tests running at the same time have viewers of their own.
std::vector<DWORD> ChildrenOf(DWORD parent) {
  std::vector<DWORD> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    if (entry.th32ParentProcessID == parent) children.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  return children;
}

// Closes each window of a process once, as it comes: the viewer may make its
// window only after the program that asked for it has ended.
struct Closer {
  DWORD processId;
  std::vector<HWND> closed;
};

BOOL CALLBACK CloseNewWindows(HWND hwnd, LPARAM lParam) {
  auto* closer = reinterpret_cast<Closer*>(lParam);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  // Hidden ones too: a viewer that missed the program's request waits for one,
  // its window hidden.
  if (pid != closer->processId) return TRUE;
  for (HWND done : closer->closed)
    if (done == hwnd) return TRUE;
  closer->closed.push_back(hwnd);
  PostMessageA(hwnd, WM_CLOSE, 0, 0);
  return TRUE;
}

TEST(ZuboProcess, WithoutTheArchiverShowsOneBoxAndExitsWithZero) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string dir = std::string(temp) + "zubo-no-archiver-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), NULL);
  const std::string exe = dir + "\\zubo.exe";
  ASSERT_TRUE(CopyFileA((TestDirectory() + "..\\zubo.exe").c_str(), exe.c_str(), FALSE));

  std::string commandLine = "\"" + exe + "\"";
  // The help viewer that the program starts outlives it: it must not hold
  // on to this test's output, or the test runner waits for it.
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, NULL);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(exe.c_str(), &commandLine[0], NULL, NULL, TRUE, 0, NULL, dir.c_str(), &startup, &process));
  CloseHandle(nul);

  ProcessWindows found{process.dwProcessId, NULL, false};
  for (DWORD start = GetTickCount(); found.box == NULL && GetTickCount() - start < kPatienceMs;) {
    EnumWindows(InspectWindow, reinterpret_cast<LPARAM>(&found));
    // Ends early when the program does, which then showed no box.
    if (found.box == NULL && WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
  }
  ASSERT_NE(nullptr, found.box) << "waited " << kPatienceMs / 1000 << " s for the program's message box";
  char caption[64] = "", text[1024] = "";
  GetWindowTextA(found.box, caption, sizeof caption);
  GetDlgItemTextA(found.box, 0xFFFF, text, sizeof text);
  EXPECT_STREQ("Zubo エラー", caption);
  EXPECT_EQ(0, std::string(text).rfind("UNLHA32.DLL のロードに失敗しました．", 0)) << text;
  PostMessageA(found.box, WM_COMMAND, IDOK, 0);

  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, kPatienceMs))
      << "waited " << kPatienceMs / 1000 << " s for the program to end after its box";
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  EXPECT_EQ(0u, exitCode);
  EXPECT_FALSE(found.mainWindowSeen);
  // The installation help the program opened on its way out: each of its
  // windows is closed as it shows, until the viewer ends.
  for (DWORD child : ChildrenOf(process.dwProcessId)) {
    HANDLE viewer = OpenProcess(SYNCHRONIZE, FALSE, child);
    if (viewer == NULL) continue;  // gone already
    Closer closer{child, {}};
    bool ended = false;
    for (DWORD start = GetTickCount(); !ended && GetTickCount() - start < kPatienceMs;) {
      EnumWindows(CloseNewWindows, reinterpret_cast<LPARAM>(&closer));
      ended = WaitForSingleObject(viewer, 100) == WAIT_OBJECT_0;
    }
    EXPECT_TRUE(ended) << "waited " << kPatienceMs / 1000 << " s for the help viewer to end; " << closer.closed.size()
                       << " of its windows were closed";
    CloseHandle(viewer);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  DeleteFileA(exe.c_str());
  RemoveDirectoryA(dir.c_str());
}

}  // namespace
