// Where items come from: dropped files and folders, and the command line.
#ifndef ZUBO_LIST_ITEMS_H
#define ZUBO_LIST_ITEMS_H

#include <windows.h>
#include <shellapi.h>

// WM_DROPFILES: appends every dropped path, in order, and releases the drop.
void OnDropFiles(HWND hwndMain, HDROP hDrop);
// Appends the absolute paths of the command-line tail in their long form.
// 1 when all were appended (or there were none), 0 when it stopped at a
// path it cannot resolve; the paths before that one stay in the list.
int AddStartupItems(HWND list, LPCSTR tail);

#endif
