// The About box.
#include "ui/about.h"

void ShowAboutBox(HWND hwndMain) { (void)hwndMain; }

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)dialog;
    (void)message;
    (void)wParam;
    (void)lParam;
    return FALSE;
}
