// Start-up, message loop and exit.
#include "app/startup.h"

#include <commctrl.h>

#include "app/archiver.h"
#include "app/errors.h"
#include "res/resource.h"
#include "ui/mainwnd.h"

HINSTANCE g_hInstance = NULL;
HCURSOR g_hArrowCursor = NULL;
HACCEL g_hAccel = NULL;

namespace {

HWND InitInstanceSteps(HINSTANCE hInstance, LPCWSTR tail, int nCmdShow, HWND* created) {
  InitCommonControls();
  g_hInstance = hInstance;
  if (!LoadArchiver()) return NULL;

  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  wc.style = 0;
  wc.lpfnWndProc = MainWndProc;
  wc.hInstance = hInstance;
  wc.hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(IDI_APP));
  if (wc.hIcon == NULL) {
    ReportApiFailure("LoadIcon");
    return NULL;
  }
  wc.hCursor = g_hArrowCursor = LoadCursorA(NULL, IDC_ARROW);
  if (wc.hCursor == NULL) {
    ReportApiFailure("LoadCursor");
    return NULL;
  }
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszMenuName = MAKEINTRESOURCEA(IDR_MAINMENU);
  wc.lpszClassName = ZUBO_MAIN_CLASS;
  wc.hIconSm = NULL;  // the system takes the small image from hIcon's resource
  if (RegisterClassExA(&wc) == 0) {
    ReportApiFailure("RegisterClassEx");
    return NULL;
  }

  int width = CW_USEDEFAULT, height = CW_USEDEFAULT;
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  if (screenWidth != 0 && screenHeight != 0) {
    width = screenWidth / 2;
    height = screenHeight / 2;
  }

  HWND hwnd =
      CreateWindowExA(WS_EX_ACCEPTFILES, ZUBO_MAIN_CLASS, "Zubo", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                      CW_USEDEFAULT, width, height, NULL, NULL, hInstance, const_cast<LPWSTR>(tail));
  if (hwnd == NULL) {
    // Silent when WM_CREATE has already reported its own cause.
    ReportApiFailure("CreateWindowEx");
    return NULL;
  }
  *created = hwnd;
  ShowWindow(hwnd, nCmdShow);

  g_hAccel = LoadAcceleratorsA(hInstance, MAKEINTRESOURCEA(IDR_ACCEL));
  if (g_hAccel == NULL) {
    ReportApiFailure("LoadAccelerators");
    return NULL;
  }
  return hwnd;
}

}  // namespace

LPCWSTR CommandLineTail(LPCWSTR commandLine) {
  LPCWSTR p = commandLine;
  if (p == NULL) return L"";
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

HWND InitInstance(HINSTANCE hInstance, LPCWSTR tail, int nCmdShow) {
  HWND created = NULL;
  HWND hwnd = NULL;
  try {
    hwnd = InitInstanceSteps(hInstance, tail, nCmdShow, &created);
  } catch (...) {
    hwnd = NULL;
  }
  if (hwnd == NULL) {
    // Every early return has reported already, so this box shows only
    // when an exception ended start-up.
    ReportUnrecoverable();
    // A fatal stop during creation may have destroyed the window already.
    if (created != NULL && IsWindow(created)) DestroyWindow(created);
  }
  return hwnd;
}

int RunZubo(HINSTANCE hInstance, LPCWSTR tail, int nCmdShow) {
  BOOL lastGetMessage = 0;
  HWND hwnd = NULL;
  bool leftEarly = true;
  int exitCode = 0;
  try {
    hwnd = InitInstance(hInstance, tail, nCmdShow);
    if (hwnd != NULL) {
      MSG msg;
      for (;;) {
        lastGetMessage = GetMessageA(&msg, NULL, 0, 0);
        if (lastGetMessage == 0) {
          exitCode = static_cast<int>(msg.wParam);
          leftEarly = false;
          break;
        }
        if (lastGetMessage == -1) {
          ReportApiFailure("GetMessage");
          break;
        }
        if (TranslateAcceleratorA(hwnd, g_hAccel, &msg) == 0) {
          TranslateMessage(&msg);
          DispatchMessageA(&msg);
        }
      }
    }
  } catch (...) {
    leftEarly = true;
  }
  if (leftEarly) {
    ReportUnrecoverable();
    if (lastGetMessage == -1) DestroyWindow(hwnd);
  }
  if (g_hArchiver != NULL) FreeLibrary(g_hArchiver);
  return exitCode;
}
