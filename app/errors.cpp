// Error reporting: formatted message boxes and the fatal-message latch.
#include "app/errors.h"

#include <cstdarg>
#include <cstdio>

BOOL g_fatalShown = FALSE;

namespace {

const size_t kBoxTextSize = 1024;

// vsnprintf cuts an over-long text at the end of the buffer instead of
// writing past it; the program's own texts stay well inside.
void FormatBoxText(char (&text)[kBoxTextSize], LPCSTR format, va_list args) {
  vsnprintf(text, kBoxTextSize, format, args);
  text[kBoxTextSize - 1] = '\0';
}

}  // namespace

LPSTR GetSystemErrorText(void) {
  LPSTR buffer = NULL;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                 GetLastError(), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer), 0, NULL);
  return buffer;
}

int MessageBoxF(HWND owner, LPCSTR format, LPCSTR caption, UINT type, ...) {
  char text[kBoxTextSize];
  va_list args;
  va_start(args, type);
  FormatBoxText(text, format, args);
  va_end(args);
  return MessageBoxA(owner, text, caption, type);
}

int FatalMessageBoxF(HWND owner, LPCSTR format, LPCSTR caption, UINT type, ...) {
  // Set before anything is shown: a report raised from inside the box's
  // own modal loop must stay silent.
  if (g_fatalShown) return 0;
  g_fatalShown = TRUE;

  char text[kBoxTextSize];
  va_list args;
  va_start(args, type);
  FormatBoxText(text, format, args);
  va_end(args);
  if (MessageBoxA(owner, text, caption, type) == 0) {
    MessageBoxExA(owner, "エラーが発生しましたプログラムを終了します．", ZUBO_ERROR_CAPTION, ZUBO_MB_SYSTEM_STOP,
                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
  }
  return 1;
}

int ReportApiFailureText(LPCSTR apiName, LPCSTR text) {
  return FatalMessageBoxF(NULL,
                          "回復出来ないエラーが発生しました．\nプログラムを終了します．\n\n"
                          "[%s API エラー]%c%s",
                          ZUBO_ERROR_CAPTION, ZUBO_MB_FATAL, apiName, text ? '\n' : ' ', text ? text : "");
}

int ReportApiFailure(LPCSTR apiName) {
  LPSTR text = GetSystemErrorText();
  int result = ReportApiFailureText(apiName, text);
  if (text) LocalFree(text);
  return result;
}

int ReportUnrecoverable(void) {
  return FatalMessageBoxF(NULL, "回復出来ないエラーまたは例外が発生しました．\nプログラムを終了します．",
                          ZUBO_ERROR_CAPTION, ZUBO_MB_FATAL);
}

int ReportMessageBoxFailure(void) {
  return FatalMessageBoxF(NULL,
                          "回復出来ないエラーが発生しました．\nプログラムを終了します．\n"
                          "[MessageBox(Ex) API エラー]",
                          ZUBO_ERROR_CAPTION, ZUBO_MB_SYSTEM_STOP);
}

void FatalStop(HWND hwndMain) { SendMessageA(hwndMain, WM_USER, 0, 0); }

void FatalErrorStop(HWND hwndMain, LPCSTR what, LPCSTR detail) {
  FatalMessageBoxF(NULL, "回復出来ないエラーが発生しました．\nプログラムを終了します．\n[%s]%s%s", ZUBO_ERROR_CAPTION,
                   ZUBO_MB_FATAL, what, detail ? "\n" : "", detail ? detail : "");
  FatalStop(hwndMain);
}
