// Menu help: one line in the status window for the highlighted menu entry.
#include "ui/menuhelp.h"

#include <commctrl.h>

#include "res/resource.h"

MenuHelpEntry g_menuHelpTable[MENU_HELP_ROWS];

namespace {

const INT32 kPopupRow = -1;
const INT32 kCommandRow = 1;
const INT32 kEndRow = 0;
const WORD kMenuClosed = 0xFFFF;
const WPARAM kSimpleText = SB_SIMPLEID | SBT_NOBORDERS;

// Reused for every selection: the text shown last.
char g_helpText[256];

// Menu handles are stored in the table's 32-bit key; window-manager handles
// keep their meaning in their low 32 bits.
UINT32 MenuKey(HMENU menu) { return static_cast<UINT32>(reinterpret_cast<UINT_PTR>(menu)); }

void SetRow(int row, INT32 kind, UINT32 key, UINT32 string) {
  g_menuHelpTable[row].kind = kind;
  g_menuHelpTable[row].key = key;
  g_menuHelpTable[row].string = string;
}

// The first row of `kind` whose key is `key`; NULL when none.
const MenuHelpEntry* FindRow(const MenuHelpEntry* table, INT32 kind, UINT32 key) {
  for (const MenuHelpEntry* row = table; row->kind != kEndRow; ++row) {
    if (row->kind == kind && row->key == key) return row;
  }
  return NULL;
}

}  // namespace

void BuildMenuHelpTable(HWND hwndMain) {
  HMENU bar = GetMenu(hwndMain);
  SetRow(0, kPopupRow, MenuKey(GetSystemMenu(hwndMain, FALSE)), IDS_SYSMENU);
  SetRow(1, kCommandRow, SC_RESTORE, IDS_SC_RESTORE);
  SetRow(2, kCommandRow, SC_MOVE, IDS_SC_MOVE);
  SetRow(3, kCommandRow, SC_SIZE, IDS_SC_SIZE);
  SetRow(4, kCommandRow, SC_MINIMIZE, IDS_SC_MINIMIZE);
  SetRow(5, kCommandRow, SC_MAXIMIZE, IDS_SC_MAXIMIZE);
  SetRow(6, kCommandRow, SC_CLOSE, IDS_SC_CLOSE);
  SetRow(7, kPopupRow, MenuKey(GetSubMenu(bar, 0)), IDS_FILE_MENU);
  SetRow(8, kCommandRow, IDM_COMPRESS, IDM_COMPRESS);
  SetRow(9, kCommandRow, IDM_COMPRESS_EXIT, IDM_COMPRESS_EXIT);
  SetRow(10, kCommandRow, IDM_EXIT, IDM_EXIT);
  SetRow(11, kPopupRow, MenuKey(GetSubMenu(bar, 1)), IDS_EDIT_MENU);
  SetRow(12, kCommandRow, IDM_CLEAR_LIST, IDM_CLEAR_LIST);
  SetRow(13, kPopupRow, MenuKey(GetSubMenu(bar, 2)), IDS_HELP_MENU);
  SetRow(14, kCommandRow, IDM_HELP_TOPICS, IDM_HELP_TOPICS);
  SetRow(15, kCommandRow, IDM_ABOUT, IDM_ABOUT);
  g_menuHelpTable[16].kind = kEndRow;
}

int ShowMenuHelp(WPARAM wParam, HMENU hMenu, HINSTANCE hInstance, HWND hStatus, const MenuHelpEntry* table) {
  g_helpText[0] = '\0';
  const WORD item = LOWORD(wParam);
  const WORD flags = HIWORD(wParam);

  if (flags == kMenuClosed && hMenu == NULL) {
    // Empty the simple text before leaving simple mode, so that part 0
    // comes back with its last text.
    if (SendMessageA(hStatus, SB_SETTEXTA, kSimpleText, reinterpret_cast<LPARAM>(g_helpText)) == 0) return -1;
    SendMessageA(hStatus, SB_SIMPLE, FALSE, 0);
    return 0;
  }

  const MenuHelpEntry* row;
  if (flags & MF_POPUP) {
    // item is the popup's position in hMenu.
    HMENU popup = GetSubMenu(hMenu, item);
    if (popup == NULL) return -2;
    row = FindRow(table, kPopupRow, MenuKey(popup));
    if (row != NULL && LoadStringA(hInstance, row->string, g_helpText, sizeof g_helpText) == 0) return -3;
  } else {
    // Compared unsigned: the system commands lie above 0x7FFF.
    row = FindRow(table, kCommandRow, item);
    if (row != NULL && LoadStringA(hInstance, row->string, g_helpText, sizeof g_helpText) == 0) return -4;
  }

  SendMessageA(hStatus, SB_SIMPLE, TRUE, 0);
  if (SendMessageA(hStatus, SB_SETTEXTA, kSimpleText, reinterpret_cast<LPARAM>(g_helpText)) == 0) return -5;
  if (!UpdateWindow(hStatus)) return -6;
  return row != NULL ? 1 : 0;
}
