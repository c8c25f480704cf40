// Binding of the archiver library UNLHA32.DLL, loaded once at start-up.
//
// Contract the program relies on: UnlhaGetRunning() is non-zero while the
// library is busy; UnlhaSetCursorMode(TRUE) returns zero when it cannot take
// a call; Unlha(owner, command, output, size) runs one command line to its
// end before it returns, and returns 0 for success or an error code.
// The other six entry points are only looked up.
#ifndef ZUBO_APP_ARCHIVER_H
#define ZUBO_APP_ARCHIVER_H

#include <windows.h>

#include "archiver/dll/unlha32.h"

extern HMODULE g_hArchiver;
extern FARPROC g_pfnUnlhaGetVersion;
extern UnlhaGetRunningProc g_pfnUnlhaGetRunning;
extern FARPROC g_pfnUnlhaGetBackGroundMode;
extern FARPROC g_pfnUnlhaSetBackGroundMode;
extern FARPROC g_pfnUnlhaGetCursorMode;
extern UnlhaSetCursorModeProc g_pfnUnlhaSetCursorMode;
extern FARPROC g_pfnUnlhaGetCursorInterval;
extern FARPROC g_pfnUnlhaSetCursorInterval;
extern UnlhaProc g_pfnUnlha;

// Loads the library and resolves the nine entry points in a fixed order.
// Returns 1 when bound; 0 after a fatal report (the library may stay loaded:
// the caller frees g_hArchiver when it is not NULL).
int LoadArchiver(void);

#endif
