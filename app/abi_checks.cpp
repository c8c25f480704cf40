// Record sizes the program hands to the system, pinned for the 32-bit
// build: they must be exactly what the system of that era expects.
// (The SDK's size macros are not constant expressions, so the same sums
// are written out from offsetof and sizeof.)
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <cstddef>

#ifndef _WIN64
static_assert(sizeof(TBBUTTON) == 20, "TBBUTTON");
// TTTOOLINFOA_V1_SIZE: the tool record up to and including lpszText.
static_assert(offsetof(TTTOOLINFOA, lpszText) + sizeof(TTTOOLINFOA::lpszText) == 40, "TTTOOLINFOA_V1_SIZE");
// OPENFILENAME_SIZE_VERSION_400A: the dialog record up to lpTemplateName.
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(OPENFILENAMEA::lpTemplateName) == 76,
              "OPENFILENAME_SIZE_VERSION_400A");
static_assert(sizeof(WNDCLASSEXA) == 48, "WNDCLASSEXA");
#endif
