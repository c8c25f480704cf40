// The main window procedure: creation of the children, command routing,
// the close and shutdown questions and the destroy latch.
#include "ui/mainwnd.h"

#include "app/errors.h"
#include "app/help.h"
#include "list/list.h"
#include "res/resource.h"

int g_destroyRequested = 0;

namespace {

const char kCompressQuestion[] = "圧縮リストが更新されています．圧縮しますか？";

LRESULT OnCreate(HWND hwnd, const CREATESTRUCTA* create) {
    (void)hwnd;
    (void)create;
    return 0;
}

// The only place the main window is destroyed; runs at most once.
LRESULT RunDestroyLatch(HWND hwnd) {
    if (g_destroyRequested) return 0;
    g_destroyRequested = 1;
    if (DestroyWindow(hwnd)) return 0;
    LPSTR text = GetSystemErrorText();
    MessageBoxF(NULL, "ウィンドウの破棄に失敗しました．\n[DestroyWindow API エラー]\n%s",
                ZUBO_ERROR_CAPTION, ZUBO_MB_SYSTEM_STOP, text ? text : "");
    if (text) LocalFree(text);
    return 0;
}

// True when the list changed and holds at least one item.
bool ListNeedsCompressing(void) {
    const LRESULT lines = SendMessageA(g_hList, EM_GETLINECOUNT, 0, 0);
    return g_listModified != 0 && lines != 1;
}

void RunCompression(HWND hwnd) {
    SendMessageA(hwnd, WM_COMMAND, IDM_COMPRESS, 0);
}

LRESULT OnClose(HWND hwnd) {
    if (ListNeedsCompressing()) {
        switch (MessageBoxA(hwnd, kCompressQuestion, ZUBO_CAPTION, MB_YESNOCANCEL | MB_ICONQUESTION)) {
        case IDCANCEL:
            return 0;
        case IDYES:
            RunCompression(hwnd);
            break;
        case 0:
            ReportMessageBoxFailure();
            break;
        default:
            break;
        }
    }
    return RunDestroyLatch(hwnd);
}

LRESULT OnEndSession(HWND hwnd, WPARAM ending) {
    const bool ask = ListNeedsCompressing();
    if (ending && ask) {
        switch (MessageBoxA(hwnd, kCompressQuestion, ZUBO_CAPTION, MB_YESNO | MB_ICONQUESTION)) {
        case IDYES:
            RunCompression(hwnd);
            break;
        case 0:
            ReportMessageBoxFailure();
            FatalStop(hwnd);
            break;
        default:
            break;
        }
    }
    return 0;
}

LRESULT OnDestroy(HWND hwnd) {
    WinHelpA(hwnd, ZUBO_HELP_FILE, HELP_QUIT, 0);
    PostQuitMessage(0);
    return 0;
}

LRESULT OnCommand(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
    case IDM_EXIT:
        SendMessageA(hwnd, WM_CLOSE, 0, 0);
        return 0;
    case IDM_CLEAR_LIST:
        SendMessageA(g_hList, EM_SETSEL, 0, -1);
        SendMessageA(g_hList, WM_CLEAR, 0, 0);
        return 0;
    case IDM_HELP_TOPICS:
        WinHelpA(hwnd, ZUBO_HELP_FILE, HELP_FINDER, 0);
        return 0;
    default:
        return DefWindowProcA(hwnd, WM_COMMAND, wParam, lParam);
    }
}

}  // namespace

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        return OnCreate(hwnd, reinterpret_cast<const CREATESTRUCTA*>(lParam));
    case WM_CLOSE:
        return OnClose(hwnd);
    case WM_ENDSESSION:
        return OnEndSession(hwnd, wParam);
    case WM_USER:
        return RunDestroyLatch(hwnd);
    case WM_DESTROY:
        return OnDestroy(hwnd);
    case WM_COMMAND:
        return OnCommand(hwnd, wParam, lParam);
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}
