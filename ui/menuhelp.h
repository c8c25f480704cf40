// Menu help: one line in the status window for the highlighted menu entry.
#ifndef ZUBO_UI_MENUHELP_H
#define ZUBO_UI_MENUHELP_H

#include <windows.h>

// One row of the menu help table. kind: -1 popup (key is its menu handle),
// 1 command (key is its identifier), 0 end of the table.
struct MenuHelpEntry {
  INT32 kind;
  UINT32 key;
  UINT32 string;
};

#define MENU_HELP_ROWS 17
extern MenuHelpEntry g_menuHelpTable[MENU_HELP_ROWS];

// Fills g_menuHelpTable from the live menus of the main window.
void BuildMenuHelpTable(HWND hwndMain);
// Handles one WM_MENUSELECT: 1 a row matched, 0 nothing to show or the menu
// closed, negative when a step failed (the caller warns).
int ShowMenuHelp(WPARAM wParam, HMENU hMenu, HINSTANCE hInstance, HWND hStatus, const MenuHelpEntry* table);

#endif
