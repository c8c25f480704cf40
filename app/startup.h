// Start-up, message loop and exit.
#ifndef ZUBO_APP_STARTUP_H
#define ZUBO_APP_STARTUP_H

#include <windows.h>

extern HINSTANCE g_hInstance;
extern HCURSOR g_hArrowCursor;
extern HACCEL g_hAccel;

// Class name and title of the main window.
#define ZUBO_MAIN_CLASS "Zubo"

// The command-line tail of a UTF-16 command line: what follows the program's
// name (quoted or up to the first blank or tab) and the blanks and tabs after
// it. The items arrive in UTF-16: the ANSI tail holds best-fit forms of
// names that code page 932 lacks, which may name other files.
LPCWSTR CommandLineTail(LPCWSTR commandLine);

// Binds the archiver, registers the main window class, creates and shows the
// main window (half the screen) with the command-line tail as its creation
// parameter, loads the accelerators. NULL after a reported failure; any
// window it created is destroyed by then.
HWND InitInstance(HINSTANCE hInstance, LPCWSTR tail, int nCmdShow);

// The whole run of the program: start-up, message loop and release of the
// archiver library on every way out. Returns the exit code.
int RunZubo(HINSTANCE hInstance, LPCWSTR tail, int nCmdShow);

#endif
