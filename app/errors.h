// How the program tells the user about failures: message boxes only.
//
// A fatal report is latched: only the first one of a run reaches the screen.
// After a fatal report the caller either sends the fatal stop (FatalStop) to
// the main window or, during start-up, returns failure to its own caller.
#ifndef ZUBO_APP_ERRORS_H
#define ZUBO_APP_ERRORS_H

#include <windows.h>

// Caption of every error and warning box.
#define ZUBO_ERROR_CAPTION "Zubo エラー"
// Caption of questions and notices.
#define ZUBO_CAPTION "Zubo"

// Box types in use.
#define ZUBO_MB_FATAL (MB_TOPMOST | MB_TASKMODAL | MB_ICONHAND)  // 0x42010
#define ZUBO_MB_SYSTEM_STOP (MB_SYSTEMMODAL | MB_ICONHAND)       // 0x1010
#define ZUBO_MB_ITEM_ERROR (MB_TOPMOST | MB_ICONHAND)            // 0x40010
#define ZUBO_MB_WARNING (MB_TOPMOST | MB_ICONWARNING)            // 0x40030
#define ZUBO_MB_NOTICE (MB_TOPMOST | MB_ICONINFORMATION)         // 0x40040

// Set by the first fatal report, never cleared.
extern BOOL g_fatalShown;

// The system's text for GetLastError(), allocated by the system; release it
// with LocalFree. NULL when there is none. Call it right after the failed call.
LPSTR GetSystemErrorText(void);

// Formats into a 1024-byte buffer (cut at its end) and shows a box.
// Variable texts must be arguments, never the format.
int MessageBoxF(HWND owner, LPCSTR format, LPCSTR caption, UINT type, ...);

// As MessageBoxF, but only the first call of a run shows anything; returns 0
// when silenced, 1 otherwise (also when even the fallback box failed).
int FatalMessageBoxF(HWND owner, LPCSTR format, LPCSTR caption, UINT type, ...);

// Fatal box naming the failed call, with an explanation or system text.
int ReportApiFailureText(LPCSTR apiName, LPCSTR text);
// Fatal box naming the failed call, with the system's text for the last error.
int ReportApiFailure(LPCSTR apiName);
// Fatal box for an unexpected way out of start-up or the message loop.
int ReportUnrecoverable(void);
// Fatal box for a question box that could not be shown.
int ReportMessageBoxFailure(void);

// The fatal stop: asks the main window to close for good, synchronously.
void FatalStop(HWND hwndMain);

// Fatal box "[what]" (with a line of detail when not NULL), then the fatal stop.
void FatalErrorStop(HWND hwndMain, LPCSTR what, LPCSTR detail = NULL);

#endif
