// The compression list control and its text model.
#include "list/list.h"

HWND g_hList = NULL;
WNDPROC g_pfnEditProc = NULL;
int g_listModified = 0;
int g_itemCount = 0;
