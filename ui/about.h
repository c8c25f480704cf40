// The About box.
#ifndef ZUBO_UI_ABOUT_H
#define ZUBO_UI_ABOUT_H

#include <windows.h>

// IDM_ABOUT: shows the modal About box owned by the main window; only warns
// when it cannot be opened.
void ShowAboutBox(HWND hwndMain);
INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
