// zubo.exe as a user starts it, in a folder without the archiver library:
// one box, no main window, exit code 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/harness/recorders.h"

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
  for (int tries = 0; tries < 300 && found.box == NULL; ++tries) {
    Sleep(100);
    EnumWindows(InspectWindow, reinterpret_cast<LPARAM>(&found));
  }
  ASSERT_NE(nullptr, found.box) << "no message box appeared";
  char caption[64] = "", text[1024] = "";
  GetWindowTextA(found.box, caption, sizeof caption);
  GetDlgItemTextA(found.box, 0xFFFF, text, sizeof text);
  EXPECT_STREQ("Zubo エラー", caption);
  EXPECT_EQ(0, std::string(text).rfind("UNLHA32.DLL のロードに失敗しました．", 0)) << text;
  PostMessageA(found.box, WM_COMMAND, IDOK, 0);

  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 30000));
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  EXPECT_EQ(0u, exitCode);
  EXPECT_FALSE(found.mainWindowSeen);
  // The installation help the program opened on its way out.
  for (int tries = 0; tries < 50; ++tries) {
    HWND viewer = FindWindowA("MS_WINHELP", NULL);
    if (viewer == NULL) break;
    PostMessageA(viewer, WM_CLOSE, 0, 0);
    Sleep(100);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  DeleteFileA(exe.c_str());
  RemoveDirectoryA(dir.c_str());
}

}  // namespace
