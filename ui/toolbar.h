// The toolbar, its tooltips and the status window.
#ifndef ZUBO_UI_TOOLBAR_H
#define ZUBO_UI_TOOLBAR_H

#include <windows.h>

extern HWND g_hToolbar;
extern HWND g_hStatus;

// Creates the toolbar (IDC_TOOLBAR) and stores g_hToolbar. 1, or 0 after
// its own fatal report.
int CreateToolbar(HWND hwndMain);
// Creates the status window (IDC_STATUS) with its one part and the drop
// prompt, and stores g_hStatus. 1, or 0 after its own fatal report.
int CreateStatusBar(HWND hwndMain);
// Registers the list's tooltip with the toolbar's tooltip control; only
// warns when that fails.
void RegisterListTooltip(HWND hwndMain);
// WM_NOTIFY of the main window: button tooltip texts, controls out of memory.
LRESULT OnNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

#endif
