// The compression list: an edit control whose lines are the items.
//
// Text model: each item is one line followed by "\r\n"; items are only
// appended; item count = line count - 1; no copy is kept in memory.
#ifndef ZUBO_LIST_LIST_H
#define ZUBO_LIST_LIST_H

#include <windows.h>

extern HWND g_hList;
extern WNDPROC g_pfnEditProc;
extern int g_listModified;
extern int g_itemCount;

// Creates the list control (class "CUSTEDIT", child IDC_LIST) and stores
// g_hList. 1, or 0 after its own report.
int CreateListControl(HWND hwndMain);
LRESULT CALLBACK ListWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// EN_CHANGE and EN_ERRSPACE of the list, from the main window's WM_COMMAND.
void OnListNotify(HWND hwndMain, WORD code);

// Appends one item at the end of the list. An item that would take the text
// past the control's limit is not added at all (the list keeps whole lines).
void AppendListItem(HWND list, LPCSTR item);
// Nonzero when `item` and its line end still fit within the control's limit.
int ListHasRoomFor(HWND list, LPCSTR item);
// Copies item `index` into buffer (MAX_PATH bytes); "" past the end.
void ReadListItem(HWND list, int index, LPSTR buffer);
// Number of items in the list.
int ListItemCount(HWND list);

#endif
