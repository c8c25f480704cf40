// The nine entry points of UNLHA32.DLL, as the library defines them, the program
// binds them and the program's test double stands in for them. One declaration:
// a definition that differs does not compile, and a pointer type (Unlha...Proc)
// that differs cannot exist, so the calling convention of the 32-bit build
// (stdcall, the callee pops its arguments) is the same on both sides.
#ifndef ZUBO_ARCHIVER_DLL_UNLHA32_H
#define ZUBO_ARCHIVER_DLL_UNLHA32_H

#include <windows.h>

extern "C" {

WORD WINAPI UnlhaGetVersion(void);
BOOL WINAPI UnlhaGetRunning(void);
BOOL WINAPI UnlhaGetBackGroundMode(void);
BOOL WINAPI UnlhaSetBackGroundMode(BOOL mode);
BOOL WINAPI UnlhaGetCursorMode(void);
BOOL WINAPI UnlhaSetCursorMode(BOOL mode);
WORD WINAPI UnlhaGetCursorInterval(void);
BOOL WINAPI UnlhaSetCursorInterval(WORD interval);
// Runs one command line to its end; 0 for success or an error code. The output
// text goes to output: at most size bytes, NUL included.
int WINAPI Unlha(HWND owner, LPCSTR command_line, LPSTR output, DWORD size);

}  // extern "C"

// The types of the pointers GetProcAddress gives for them.
typedef decltype(&UnlhaGetVersion) UnlhaGetVersionProc;
typedef decltype(&UnlhaGetRunning) UnlhaGetRunningProc;
typedef decltype(&UnlhaGetBackGroundMode) UnlhaGetBackGroundModeProc;
typedef decltype(&UnlhaSetBackGroundMode) UnlhaSetBackGroundModeProc;
typedef decltype(&UnlhaGetCursorMode) UnlhaGetCursorModeProc;
typedef decltype(&UnlhaSetCursorMode) UnlhaSetCursorModeProc;
typedef decltype(&UnlhaGetCursorInterval) UnlhaGetCursorIntervalProc;
typedef decltype(&UnlhaSetCursorInterval) UnlhaSetCursorIntervalProc;
typedef decltype(&Unlha) UnlhaProc;

#endif
