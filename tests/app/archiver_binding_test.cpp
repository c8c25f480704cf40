// Loading the archiver library and resolving its nine entry points.
#include <gtest/gtest.h>

#include "app/archiver.h"
#include "app/errors.h"
#include "tests/harness/recorders.h"

namespace {

// Names of the nine entry points in the order the tests expect them to be looked up; index i here
// matches index i of Pointers(), which the missing-entry test relies on to tell resolved pointers
// from unresolved ones.
const char* const kEntryPoints[] = {
    "UnlhaGetVersion",        "UnlhaGetRunning",        "UnlhaGetBackGroundMode",
    "UnlhaSetBackGroundMode", "UnlhaGetCursorMode",     "UnlhaSetCursorMode",
    "UnlhaGetCursorInterval", "UnlhaSetCursorInterval", "Unlha",
};

// The nine pointers in lookup order, as untyped addresses.
std::vector<const void*> Pointers() {
  return {reinterpret_cast<const void*>(g_pfnUnlhaGetVersion),
          reinterpret_cast<const void*>(g_pfnUnlhaGetRunning),
          reinterpret_cast<const void*>(g_pfnUnlhaGetBackGroundMode),
          reinterpret_cast<const void*>(g_pfnUnlhaSetBackGroundMode),
          reinterpret_cast<const void*>(g_pfnUnlhaGetCursorMode),
          reinterpret_cast<const void*>(g_pfnUnlhaSetCursorMode),
          reinterpret_cast<const void*>(g_pfnUnlhaGetCursorInterval),
          reinterpret_cast<const void*>(g_pfnUnlhaSetCursorInterval),
          reinterpret_cast<const void*>(g_pfnUnlha)};
}

// Undoes everything a load leaves behind: the library handle, all nine pointers and the fatal
// latch. Clearing g_fatalShown matters because a second fatal report would otherwise be silent,
// and the next pass would see no box at all.
void Unbind() {
  if (g_hArchiver) FreeLibrary(g_hArchiver);
  g_hArchiver = NULL;
  g_pfnUnlhaGetVersion = g_pfnUnlhaGetBackGroundMode = g_pfnUnlhaSetBackGroundMode = NULL;
  g_pfnUnlhaGetCursorMode = g_pfnUnlhaGetCursorInterval = g_pfnUnlhaSetCursorInterval = NULL;
  g_pfnUnlhaGetRunning = NULL;
  g_pfnUnlhaSetCursorMode = NULL;
  g_pfnUnlha = NULL;
  g_fatalShown = FALSE;
}

// Stands in for FormatMessageA and returns 0 characters, so no system text is available for the
// last error.
DWORD WINAPI FailFormatMessageA(DWORD, LPCVOID, DWORD, DWORD, LPSTR, DWORD, va_list*) { return 0; }

TEST(LoadArchiver, AMissingLibraryShowsOneBoxThenTheInstallationHelp) {
  BoxRecorder boxes;
  HelpRecorder help;
  SetLastError(0);
  // The load fails, so the result is 0 and no module handle is kept.
  EXPECT_EQ(0, LoadArchiver());
  EXPECT_EQ(nullptr, g_hArchiver);

  ASSERT_EQ(1u, boxes.calls.size());
  const BoxCall& box = boxes.calls[0];
  EXPECT_EQ(nullptr, box.owner);
  EXPECT_EQ(0x42010u, box.type);
  EXPECT_EQ(ZUBO_ERROR_CAPTION, box.caption);
  const std::string head = "UNLHA32.DLL のロードに失敗しました．プログラムを終了します．\n\n[LoadLibrary API エラー]\n";
  const std::string tail = "\n\n※ＯＫボタンを押すとインストールのヘルプが表示されます．";
  // The system's text for the LoadLibrary error sits between the fixed head and tail, so the box
  // must be longer than those two parts together.
  ASSERT_GT(box.text.size(), head.size() + tail.size());
  EXPECT_EQ(head, box.text.substr(0, head.size()));
  EXPECT_EQ(tail, box.text.substr(box.text.size() - tail.size()));

  ASSERT_EQ(1u, help.calls.size());
  EXPECT_EQ(nullptr, help.calls[0].owner);
  EXPECT_EQ("zubo.hlp", help.calls[0].file);
  EXPECT_EQ(static_cast<UINT>(HELP_KEY), help.calls[0].command);
  EXPECT_EQ("インストール", help.calls[0].keyword);
  // The same keyword as raw bytes, so the check holds however this source file's literals were
  // encoded.
  EXPECT_EQ(std::string("\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5b\x83\x8b"), help.calls[0].keyword);
}

TEST(LoadArchiver, WithoutSystemTextTheTextLineStaysEmpty) {
  BoxRecorder boxes;
  HelpRecorder help;
  ApiHook noText("kernel32.dll", "FormatMessageA", HookTarget(&FailFormatMessageA));
  EXPECT_EQ(0, LoadArchiver());
  ASSERT_EQ(1u, boxes.calls.size());
  // With no system text, the bracket's line break is followed at once by the two line breaks
  // before the note, which leaves an empty line where the text would be.
  EXPECT_NE(std::string::npos, boxes.calls[0].text.find("[LoadLibrary API エラー]\n\n\n※ＯＫボタン"));
}

TEST(LoadArchiver, ALibraryLackingAnEntryPointIsRefusedNamingThatLookup) {
  // One pass per entry point, each time with a double that lacks only that entry.
  for (size_t missing = 0; missing < 9; ++missing) {
    SCOPED_TRACE(kEntryPoints[missing]);
    Unbind();
    UseArchiverDouble(std::string("without-") + kEntryPoints[missing]);
    BoxRecorder boxes;
    HelpRecorder help;
    SetLastError(0);
    EXPECT_EQ(0, LoadArchiver());
    // A failed lookup leaves the library loaded, so g_hArchiver stays set until Unbind frees it.
    EXPECT_NE(nullptr, g_hArchiver) << "stays loaded until the program ends";

    ASSERT_EQ(1u, boxes.calls.size());
    const std::string call = std::string("GetProcAddress(HModule, \"") + kEntryPoints[missing] + "\")";
    const std::string expectedHead =
        "回復出来ないエラーが発生しました．\nプログラムを終了します．\n\n[" + call + " API エラー]";
    EXPECT_EQ(expectedHead, boxes.calls[0].text.substr(0, expectedHead.size()));
    EXPECT_EQ(0x42010u, boxes.calls[0].type);
    // Unlike a missing library, a missing entry point opens no installation help.
    EXPECT_TRUE(help.calls.empty());

    const std::vector<const void*> pointers = Pointers();
    // Lookup stops at the first failure, so the entries before `missing` are set and that entry
    // and all after it stay NULL. Example: missing = 3 (UnlhaSetBackGroundMode) leaves pointers 0
    // to 2 set and 3 to 8 NULL.
    for (size_t i = 0; i < 9; ++i) {
      if (i < missing)
        EXPECT_NE(nullptr, pointers[i]) << kEntryPoints[i] << " resolved";
      else
        EXPECT_EQ(nullptr, pointers[i]) << kEntryPoints[i] << " not looked up";
    }
  }
  // Frees the last double so later tests start with nothing bound.
  Unbind();
}

TEST(LoadArchiver, ACompleteLibraryBindsAllNineSilently) {
  UseArchiverDouble("complete");
  BoxRecorder boxes;
  EXPECT_EQ(1, LoadArchiver());
  EXPECT_TRUE(boxes.calls.empty());
  for (const void* pointer : Pointers()) EXPECT_NE(nullptr, pointer);
  // The bound pointers reach the library.
  auto setRunning = DoubleFunction<void(WINAPI*)(BOOL)>("DoubleSetRunning");
  setRunning(TRUE);
  EXPECT_TRUE(g_pfnUnlhaGetRunning());
  char output[1];
  // Calls Unlha through its bound pointer with a zero-sized output buffer and expects 0 back from
  // the double.
  EXPECT_EQ(0, g_pfnUnlha(NULL, "a", output, 0));
}

}  // namespace
