// The compression run: every item of the list into one archive.
#include "compress/run.h"

#include <commctrl.h>

#include "app/errors.h"
#include "compress/item.h"
#include "compress/target.h"
#include "list/list.h"
#include "res/resource.h"
#include "ui/toolbar.h"

int g_runFailed = 0;
int g_lhdOption = 0;

namespace {

// A cancelled dialog is no error; a failed one ends the program.
void ReportDialogFailure(HWND hwndMain, int errorCode) {
  if (errorCode == 0) return;
  LPCSTR name = CommDlgErrorName(errorCode);
  FatalErrorStop(hwndMain, "コモンダイアログ (GetSaveFileName  API) エラー", name ? name : "");
}

}  // namespace

void RunCompression(HWND hwndMain) {
  g_runFailed = 0;
  // No double-click or right click reaches the list while the run uses it.
  EnableWindow(g_hList, FALSE);

  char archivePath[MAX_PATH];
  ReadFirstItemDirectory(g_hList, archivePath);
  int errorCode = 0;
  if (!ChooseArchivePath(hwndMain, archivePath, &errorCode)) {
    ReportDialogFailure(hwndMain, errorCode);
    g_runFailed = 1;
    EnableWindow(g_hList, TRUE);
    return;  // the list counts as changed as before
  }

  const int count = ListItemCount(g_hList);
  char item[MAX_PATH];
  for (int i = 0; i < count; ++i) {
    ReadListItem(g_hList, i, item);
    if (!CompressItem(hwndMain, archivePath, item)) {
      g_runFailed = 1;  // the user has been told; later items are not tried
      break;
    }
  }

  EnableWindow(g_hList, TRUE);
  g_listModified = 0;
}

void CompressThenExit(HWND hwndMain) {
  (void)hwndMain;
  // The list's double-click runs the compression and closes the program
  // when it went through.
  SendMessageA(g_hList, WM_LBUTTONDBLCLK, 0, 0);
}

void ReadLhdOption(HWND hwndMain) {
  // The check button has already turned its state over when this arrives.
  const LRESULT state = SendMessageA(g_hToolbar, TB_GETSTATE, IDM_LHD_OPTION, 0);
  if (state < 0) {
    FatalErrorStop(hwndMain, "ツールバー[-lhd-]ボタン 状態取得エラー");
    return;
  }
  g_lhdOption = (state & TBSTATE_CHECKED) ? 1 : 0;
}
