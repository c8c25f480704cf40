// The main (frame) window: its procedure and the one place it is destroyed.
#ifndef ZUBO_UI_MAINWND_H
#define ZUBO_UI_MAINWND_H

#include <windows.h>

// Set the first time the main window is to be destroyed; never cleared.
extern int g_destroyRequested;

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

#endif
