// The toolbar, its tooltips and the status window.
#include "ui/toolbar.h"

HWND g_hToolbar = NULL;
HWND g_hStatus = NULL;

int CreateToolbar(HWND hwndMain) {
    (void)hwndMain;
    return 1;
}

int CreateStatusBar(HWND hwndMain) {
    (void)hwndMain;
    return 1;
}

void RegisterListTooltip(HWND hwndMain) { (void)hwndMain; }

LRESULT OnNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
}
