// One item of the list handed to the archiver as one command line.
#include "compress/item.h"

#include "app/archiver.h"
#include "app/errors.h"
#include "compress/run.h"
#include "compress/target.h"

namespace {

// Indexed by g_lhdOption. Arguments: archive, base directory, item name.
const char* const kCommandFormats[2] = {
    "a -r2 -x1 -a1 -z2 -jso1 \"%s\" \"%s\" \"%s\"",
    "a -d1 -z2 -jso1 \"%s\" \"%s\" \"%s\"",
};

}  // namespace

void FormatArchiverCommand(LPSTR commandLine, int lhdOption, LPCSTR archivePath, LPCSTR item) {
  char baseDirectory[MAX_PATH];
  lstrcpynA(baseDirectory, item, MAX_PATH);
  ParentDirectory(baseDirectory);
  // The base directory is a prefix of the item; the name is what follows.
  LPCSTR name = item + lstrlenA(baseDirectory);
  // wsprintfA never writes more than 1024 bytes; three paths of at most
  // 259 characters and the format's 32 stay well below that.
  wsprintfA(commandLine, kCommandFormats[lhdOption ? 1 : 0], archivePath, baseDirectory, name);
}

int CompressItem(HWND owner, LPCSTR archivePath, LPCSTR item) {
  char commandLine[ZUBO_COMMAND_LINE_SIZE];
  FormatArchiverCommand(commandLine, g_lhdOption, archivePath, item);

  if (g_pfnUnlhaGetRunning() || !g_pfnUnlhaSetCursorMode(TRUE)) {
    MessageBoxA(owner, "UNLHA32.DLL が他で使用されている為\n圧縮出来ません．", ZUBO_CAPTION, ZUBO_MB_NOTICE);
    return 0;
  }

  char output[1] = {0};  // no output text is asked for
  const int result = g_pfnUnlha(owner, commandLine, output, 0);
  if (result == 0) return 1;

  MessageBoxF(owner, "%s ファイル(フォルダ)の圧縮に失敗しました．\n圧縮を中止します．(Unlha エラーコード = 0X%08X)",
              ZUBO_ERROR_CAPTION, ZUBO_MB_ITEM_ERROR, item, result);
  return 0;
}
