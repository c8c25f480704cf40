// Menu help: one line in the status window for the highlighted menu entry.
#include "ui/menuhelp.h"

MenuHelpEntry g_menuHelpTable[MENU_HELP_ROWS];

void BuildMenuHelpTable(HWND hwndMain) { (void)hwndMain; }

int ShowMenuHelp(WPARAM wParam, HMENU hMenu, HINSTANCE hInstance, HWND hStatus,
                 const MenuHelpEntry* table) {
    (void)wParam;
    (void)hMenu;
    (void)hInstance;
    (void)hStatus;
    (void)table;
    return 0;
}
