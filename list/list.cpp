// The compression list control and its text model.
#include "list/list.h"

HWND g_hList = NULL;
WNDPROC g_pfnEditProc = NULL;
int g_listModified = 0;
int g_itemCount = 0;

int CreateListControl(HWND hwndMain) {
    (void)hwndMain;
    return 1;
}

LRESULT CALLBACK ListWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return CallWindowProcA(g_pfnEditProc, hwnd, message, wParam, lParam);
}

void OnListNotify(HWND hwndMain, WORD code) {
    (void)hwndMain;
    (void)code;
}

void AppendListItem(HWND list, LPCSTR item) {
    (void)list;
    (void)item;
}

void ReadListItem(HWND list, int index, LPSTR buffer) {
    (void)list;
    (void)index;
    buffer[0] = '\0';
}

int ListItemCount(HWND list) {
    (void)list;
    return 0;
}
