// The About box: its template, the ways to close it, and its failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/errors.h"
#include "res/resource.h"
#include "tests/ui/main_window.h"
#include "ui/about.h"

namespace {

// Converts with an explicit source length of -1, so the count returned includes the terminating
// null, hence n - 1. A failed conversion returns 0 and gives an empty string, as does text that
// needs more than 256 wide characters.
std::wstring Wide(const char* text) {  // the program's texts are code page 932
  wchar_t buffer[256];
  const int n = MultiByteToWideChar(932, 0, text, -1, buffer, 256);
  return std::wstring(buffer, n > 0 ? n - 1 : 0);
}

// Reads a sz_Or_Ord field of a dialog template: a string, or "#n" for an ordinal.
std::wstring ReadField(const WORD*& p) {
  // A leading 0xFFFF word marks an ordinal, and the word after it is the value, so the field takes
  // two words. For example, FFFF 0082 reads as "#130".
  if (*p == 0xFFFF) {
    std::wstring ordinal = L"#" + std::to_wstring(p[1]);
    p += 2;
    return ordinal;
  }
  // Otherwise the field is a null-terminated UTF-16 string. An empty field is a single zero word,
  // which gives L"" and moves p on by one word.
  std::wstring text;
  while (*p) text += static_cast<wchar_t>(*p++);
  ++p;
  return text;
}

// Finds the Japanese-language RT_DIALOG resource by IDD_ABOUT and walks the template by hand,
// field by field. Any change to the .rc entry must match the values here exactly.
TEST(AboutTemplate, IsExactlyTheDialogOfTheTable) {
  HMODULE self = GetModuleHandleA(NULL);
  HRSRC resource = FindResourceExA(self, MAKEINTRESOURCEA(5) /*RT_DIALOG*/, MAKEINTRESOURCEA(IDD_ABOUT),
                                   MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  ASSERT_NE(nullptr, resource);
  const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(self, resource)));
  ASSERT_NE(nullptr, base);
  // A DLGTEMPLATEEX carries the 0xFFFF signature in its second word. Any other value there means a
  // plain DLGTEMPLATE, and the offsets below assume that layout.
  ASSERT_NE(0xFFFF, reinterpret_cast<const WORD*>(base)[1]) << "a plain DIALOG, not DIALOGEX";
  const auto* dialog = reinterpret_cast<const DLGTEMPLATE*>(base);
  EXPECT_EQ(static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT),
            dialog->style);
  EXPECT_EQ(0u, dialog->dwExtendedStyle);
  EXPECT_EQ(16, dialog->x);
  EXPECT_EQ(8, dialog->y);
  EXPECT_EQ(200, dialog->cx);
  EXPECT_EQ(50, dialog->cy);
  // ASSERT rather than EXPECT, because the loop below reads exactly four items and would walk past
  // the resource if there were fewer.
  ASSERT_EQ(4, dialog->cdit);
  // DLGTEMPLATE is 18 bytes: two DWORDs, cdit, and four shorts. The menu, class and title fields
  // follow it directly, with no padding.
  const WORD* p = reinterpret_cast<const WORD*>(base + 18);
  EXPECT_EQ(L"", ReadField(p)) << "no menu";
  EXPECT_EQ(L"", ReadField(p)) << "the standard dialog class";
  EXPECT_EQ(Wide("ﾊﾞｰｼﾞｮﾝ情報"), ReadField(p));
  // Because DS_SETFONT is set, a point size word and a font name follow the title. Without that
  // style these two fields would be absent.
  EXPECT_EQ(12, *p++);
  EXPECT_EQ(Wide("ＭＳ ゴシック"), ReadField(p));

  // In the template, the predefined classes are ordinals: 0x0082 ("#130") is the static class and
  // 0x0080 ("#128") is the button class. The icon's text "#1" is an ordinal resource id.
  struct Item {
    DWORD style;
    short x, y, cx, cy;
    WORD id;
    const wchar_t* cls;
    std::wstring text;
  } items[] = {
      {WS_CHILD | WS_VISIBLE | SS_ICON, 10, 8, 0, 0, 0xFFFF, L"#130", L"#1"},
      {WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX | SS_LEFT, 40, 8, 152, 8, IDC_ABOUT_VERSION, L"#130", L""},
      {WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX | SS_LEFT, 40, 19, 152, 8, IDC_ABOUT_NOTICE, L"#130", L""},
      {WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 80, 35, 40, 14, IDCANCEL, L"#128", L"OK"},
  };
  for (const Item& want : items) {
    // Each item starts on a DWORD boundary.
    const BYTE* at = reinterpret_cast<const BYTE*>(p);
    // Pads to the next multiple of 4 from the start of the resource. For example, offset 70 gives
    // (4 - 2) % 4 = 2, so 72; offset 72 gives (4 - 0) % 4 = 0, so no move.
    at += (4 - (at - base) % 4) % 4;
    const auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>(at);
    EXPECT_EQ(want.style, item->style) << want.id;
    EXPECT_EQ(0u, item->dwExtendedStyle) << want.id;
    EXPECT_EQ(want.x, item->x) << want.id;
    EXPECT_EQ(want.y, item->y) << want.id;
    EXPECT_EQ(want.cx, item->cx) << want.id;
    EXPECT_EQ(want.cy, item->cy) << want.id;
    EXPECT_EQ(want.id, item->id);
    // DLGITEMTEMPLATE is also 18 bytes, and the item's class field starts right after it.
    p = reinterpret_cast<const WORD*>(at + 18);
    EXPECT_EQ(want.cls, ReadField(p)) << want.id;
    EXPECT_EQ(want.text, ReadField(p)) << want.id;
    // The first word is the size of the creation data in bytes. With a size of 0 only that count
    // word is skipped.
    p += 1 + *p / sizeof(WORD);  // creation data
  }
}

// ---- the box on the screen

enum Action { kOkButton, kEnter, kEscape, kCloseBox };
// Chooses how ActOnAboutBox closes the next About box; it is set before each IDM_ABOUT.
Action g_action;
struct Seen {
  std::string version, notice;
  bool okIsDefault;
};
std::vector<Seen> g_seen;
// Remembers the last box handled, so a box that is activated again is not recorded or acted on
// twice.
HWND g_lastDialog = NULL;
// A CBT hook on the test thread sees HCBT_ACTIVATE for the modal box while DialogBoxParamA is
// still inside its own loop. Posted messages then reach the box through that loop after the hook
// returns.
LRESULT CALLBACK ActOnAboutBox(int code, WPARAM wParam, LPARAM lParam) {
  // Once per box: a box may be activated more than once.
  if (code == HCBT_ACTIVATE && reinterpret_cast<HWND>(wParam) != g_lastDialog) {
    HWND dialog = reinterpret_cast<HWND>(wParam);
    char caption[64] = "";
    GetWindowTextA(dialog, caption, sizeof caption);
    if (lstrcmpA(caption, "ﾊﾞｰｼﾞｮﾝ情報") == 0) {
      g_lastDialog = dialog;
      char version[128] = "", notice[128] = "";
      GetDlgItemTextA(dialog, IDC_ABOUT_VERSION, version, sizeof version);
      GetDlgItemTextA(dialog, IDC_ABOUT_NOTICE, notice, sizeof notice);
      HWND ok = GetDlgItem(dialog, IDCANCEL);
      // The low four bits of a button style hold its type, so masking with 0x0F tells a default
      // push button from a plain one.
      g_seen.push_back({version, notice, (GetWindowLongPtrA(ok, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON});
      switch (g_action) {
        case kOkButton:
          PostMessageA(ok, BM_CLICK, 0, 0);
          break;
        case kEnter:
          PostMessageA(ok, WM_KEYDOWN, VK_RETURN, 0);
          break;
        case kEscape:
          PostMessageA(ok, WM_KEYDOWN, VK_ESCAPE, 0);
          break;
        case kCloseBox:
          PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
          break;
      }
    }
  }
  // The hook handle argument is passed as NULL; the call still hands the event on to the next
  // hook.
  return CallNextHookEx(NULL, code, wParam, lParam);
}

// Holds every result passed to EndDialog, in order, recorded before the call is either failed or
// forwarded.
std::vector<int> g_endDialogResults;
bool g_failEndDialog = false;
ApiHook* g_endHook = nullptr;
// Replaces EndDialog through ApiHook. When g_failEndDialog is set, it reports failure with an
// error code; otherwise it calls the real function through g_endHook.
BOOL WINAPI RecordEndDialog(HWND dialog, INT_PTR result) {
  g_endDialogResults.push_back(static_cast<int>(result));
  if (g_failEndDialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return g_endHook->Original<decltype(&EndDialog)>()(dialog, result);
}

TEST(AboutBox, OkEnterEscapeAndTheCloseBoxEachEndItAndTheProgramGoesOn) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  BoxRecorder boxes;
  ApiHook end("user32.dll", "EndDialog", HookTarget(&RecordEndDialog));
  g_endHook = &end;
  HHOOK hook = SetWindowsHookExA(WH_CBT, ActOnAboutBox, NULL, GetCurrentThreadId());
  for (Action action : {kOkButton, kEnter, kEscape, kCloseBox}) {
    g_action = action;
    // SendMessageA returns only after the modal box has ended, so each pass sees exactly one box,
    // closed by that pass's action.
    EXPECT_EQ(0, SendMessageA(main, WM_COMMAND, IDM_ABOUT, 0)) << action;
    EXPECT_TRUE(IsWindow(main)) << action;
  }
  UnhookWindowsHookEx(hook);
  ASSERT_EQ(4u, g_seen.size());
  for (const Seen& seen : g_seen) {
    EXPECT_EQ("Zubo  Version 0.04A", seen.version);
    EXPECT_FALSE(seen.notice.empty());
    EXPECT_TRUE(seen.okIsDefault);
  }
  // All four ways out end the box with result 0, and none of them shows a message box.
  EXPECT_EQ(std::vector<int>(4, 0), g_endDialogResults);
  EXPECT_TRUE(boxes.calls.empty());
}

// Replaces DialogBoxParamA so that it fails at once, returning -1 without creating a window.
INT_PTR WINAPI FailDialogBoxParamA(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM) {
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return -1;
}

TEST(AboutBox, ABoxThatCannotOpenOnlyWarns) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  BoxRecorder boxes;
  ApiHook dialog("user32.dll", "DialogBoxParamA", HookTarget(&FailDialogBoxParamA));
  EXPECT_EQ(0, SendMessageA(main, WM_COMMAND, IDM_ABOUT, 0));
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  LPSTR system = GetSystemErrorText();
  const std::string systemText = system ? system : "";
  if (system) LocalFree(system);
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ("バージョン情報の表示に失敗しました．\n[DialogBox API エラー]\n" + systemText, boxes.calls[0].text);
  EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
  EXPECT_EQ(0x40030u, boxes.calls[0].type);
  EXPECT_EQ(main, boxes.calls[0].owner);
  EXPECT_TRUE(IsWindow(main));
}

TEST(AboutBox, OnlyTheCancelCommandEndsItAndAFailedEndStopsTheProgram) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  BoxRecorder boxes;
  ApiHook end("user32.dll", "EndDialog", HookTarget(&RecordEndDialog));
  g_endHook = &end;
  g_failEndDialog = true;
  // Creates the box modeless, so AboutDlgProc can be called directly, one message at a time,
  // without a modal loop.
  HWND dialog = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_ABOUT), main, AboutDlgProc, 0);
  ASSERT_NE(nullptr, dialog);
  EXPECT_EQ(main, GetParent(dialog));

  struct Case {
    UINT message;
    WPARAM wParam;
    INT_PTR result;
  } ignored[] = {
      {WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), FALSE},
      {WM_COMMAND, MAKEWPARAM(IDC_ABOUT_VERSION, 0), FALSE},
      {WM_TIMER, 2, FALSE},
  };
  // IDOK, other control ids and other messages are not handled: each returns FALSE and calls no
  // EndDialog.
  for (const Case& c : ignored) EXPECT_EQ(c.result, AboutDlgProc(dialog, c.message, c.wParam, 0));
  EXPECT_TRUE(g_endDialogResults.empty());

  // Whatever the high word.
  EXPECT_EQ(TRUE, AboutDlgProc(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0x1234), 0));
  // Exactly one EndDialog call, even though it failed, and that failure produced one fatal box.
  ASSERT_EQ(1u, g_endDialogResults.size());
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(0u, boxes.calls[0].text.rfind(std::string(kFatalHead) + "\n[EndDialog API エラー]", 0))
      << boxes.calls[0].text;
  EXPECT_EQ(0x42010u, boxes.calls[0].type);
  // The fatal stop destroys the main window, so the handle is no longer valid.
  EXPECT_FALSE(IsWindow(main)) << "the fatal stop reached the main window";
}

}  // namespace
