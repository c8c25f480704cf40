// Where items come from: dropped files and folders, and the command line.
#include "list/items.h"

void OnDropFiles(HWND hwndMain, HDROP hDrop) {
    (void)hwndMain;
    (void)hDrop;
}

int AddStartupItems(HWND list, LPCSTR tail) {
    (void)list;
    (void)tail;
    return 1;
}
