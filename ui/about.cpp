// The About box.
#include "ui/about.h"

#include "app/errors.h"
#include "app/startup.h"
#include "res/resource.h"

namespace {

const char kVersionLine[] = "Zubo  Version 0.04A";
const char kNoticeLine[] = "ドロップした物を LZH 書庫に纏めます．";

void SetControlText(HWND dialog, int control, LPCSTR text) {
  SendMessageA(GetDlgItem(dialog, control), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

}  // namespace

void ShowAboutBox(HWND hwndMain) {
  // DialogBoxParamA returns -1 only when the box cannot be shown; AboutDlgProc ends it with 0, so
  // a normal close returns here.
  if (DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_ABOUT), hwndMain, AboutDlgProc, 0) != -1) return;
  LPSTR text = GetSystemErrorText();
  MessageBoxF(hwndMain, "バージョン情報の表示に失敗しました．\n[DialogBox API エラー]\n%s", ZUBO_ERROR_CAPTION,
              ZUBO_MB_WARNING, text ? text : "");
  // The error text is released only after the message box has used it.
  if (text) LocalFree(text);
}

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (message) {
    case WM_INITDIALOG:
      // Both texts are set at runtime rather than taken from the dialog resource.
      SetControlText(dialog, IDC_ABOUT_VERSION, kVersionLine);
      SetControlText(dialog, IDC_ABOUT_NOTICE, kNoticeLine);
      // Returning TRUE lets the system give the default control the focus.
      return TRUE;
    case WM_COMMAND:
      // OK, Enter, Esc and the close box all arrive as IDCANCEL.
      if (LOWORD(wParam) != IDCANCEL) return FALSE;
      // If EndDialog fails, the dialog cannot be closed, so the program is stopped.
      if (!EndDialog(dialog, 0)) {
        ReportApiFailure("EndDialog");
        FatalStop(GetParent(dialog));
      }
      return TRUE;
    default:
      return FALSE;
  }
}
