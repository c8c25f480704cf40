// Layout of the main window's client area: toolbar, list, status window.
#include "ui/layout.h"

void LayoutClientArea(HWND hwndMain, WPARAM sizeType, LPARAM clientSize) {
    (void)hwndMain;
    (void)sizeType;
    (void)clientSize;
}

int ToolbarExtent(HWND bar) {
    (void)bar;
    return 0;
}

int StatusBarExtent(HWND bar) {
    (void)bar;
    return 0;
}
