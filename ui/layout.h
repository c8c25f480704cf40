// Layout of the main window's client area: toolbar, list, status window.
#ifndef ZUBO_UI_LAYOUT_H
#define ZUBO_UI_LAYOUT_H

#include <windows.h>

// WM_SIZE of the main window; ends the program through the fatal stop when
// the layout cannot be measured or applied.
void LayoutClientArea(HWND hwndMain, WPARAM sizeType, LPARAM clientSize);
// Client pixels the toolbar covers at the top of its parent; -1 on failure.
int ToolbarExtent(HWND bar);
// Client pixels the status window covers at the bottom of its parent; -1 on failure.
int StatusBarExtent(HWND bar);

#endif
