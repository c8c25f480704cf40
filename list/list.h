// The compression list: an edit control whose lines are the items.
#ifndef ZUBO_LIST_LIST_H
#define ZUBO_LIST_LIST_H

#include <windows.h>

extern HWND g_hList;
extern WNDPROC g_pfnEditProc;
extern int g_listModified;
extern int g_itemCount;

#endif
