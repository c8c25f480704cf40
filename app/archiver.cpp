// Loading UNLHA32.DLL and resolving its entry points.
#include "app/archiver.h"

#include "app/errors.h"
#include "app/help.h"

#include <cstring>

HMODULE g_hArchiver = NULL;
FARPROC g_pfnUnlhaGetVersion = NULL;
UnlhaGetRunningProc g_pfnUnlhaGetRunning = NULL;
FARPROC g_pfnUnlhaGetBackGroundMode = NULL;
FARPROC g_pfnUnlhaSetBackGroundMode = NULL;
FARPROC g_pfnUnlhaGetCursorMode = NULL;
UnlhaSetCursorModeProc g_pfnUnlhaSetCursorMode = NULL;
FARPROC g_pfnUnlhaGetCursorInterval = NULL;
FARPROC g_pfnUnlhaSetCursorInterval = NULL;
UnlhaProc g_pfnUnlha = NULL;

namespace {

struct EntryPoint {
  const char* name;
  const char* reportName;  // the failed lookup, written as a call
  void* slot;              // the typed pointer to fill
};

#define ENTRY(name) \
  { #name, "GetProcAddress(HModule, \"" #name "\")", &g_pfn##name }

const EntryPoint kEntryPoints[] = {
    ENTRY(UnlhaGetVersion),        ENTRY(UnlhaGetRunning),        ENTRY(UnlhaGetBackGroundMode),
    ENTRY(UnlhaSetBackGroundMode), ENTRY(UnlhaGetCursorMode),     ENTRY(UnlhaSetCursorMode),
    ENTRY(UnlhaGetCursorInterval), ENTRY(UnlhaSetCursorInterval), ENTRY(Unlha),
};

#undef ENTRY

}  // namespace

int LoadArchiver(void) {
  g_hArchiver = LoadLibraryA("UNLHA32.DLL");
  if (g_hArchiver == NULL) {
    LPSTR text = GetSystemErrorText();
    FatalMessageBoxF(NULL,
                     "UNLHA32.DLL のロードに失敗しました．プログラムを終了します．\n\n"
                     "[LoadLibrary API エラー]\n%s\n\n"
                     "※ＯＫボタンを押すとインストールのヘルプが表示されます．",
                     ZUBO_ERROR_CAPTION, ZUBO_MB_FATAL, text ? text : "");
    if (text) LocalFree(text);
    WinHelpA(NULL, ZUBO_HELP_FILE, HELP_KEY, reinterpret_cast<ULONG_PTR>(ZUBO_HELP_INSTALL_KEYWORD));
    return 0;
  }
  for (const EntryPoint& entry : kEntryPoints) {
    FARPROC address = GetProcAddress(g_hArchiver, entry.name);
    if (address == NULL) {
      ReportApiFailure(entry.reportName);
      return 0;
    }
    // Every entry point pointer is a plain code pointer of the same size.
    static_assert(sizeof(UnlhaProc) == sizeof(FARPROC), "code pointers differ in size");
    memcpy(entry.slot, &address, sizeof address);
  }
  return 1;
}
