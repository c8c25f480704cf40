// Compress, then close: the program's own main window and list, the Save As
// dialog and the archiver stood in for.
#include <gtest/gtest.h>

#include <string>

#include "app/errors.h"
#include "app/startup.h"
#include "compress/run.h"
#include "list/list.h"
#include "res/resource.h"
#include "tests/compress/save_as_fake.h"
#include "tests/harness/recorders.h"

namespace {

// The whole text the first box must carry when a modified list is closed; CloseAnsweringYes
// compares it exactly.
const char kQuestion[] = "圧縮リストが更新されています．圧縮しますか？";

// One main window per process: its classes are registered once.
class CompressThenClose : public ::testing::Test {
 protected:
  // Starts the real main window hidden, with the archiver double in its "complete" mode; the
  // window and the global list handle must both exist before any test body runs.
  void SetUp() override {
    UseArchiverDouble("complete");
    main_ = InitInstance(GetModuleHandleA(NULL), L"", SW_HIDE);
    ASSERT_NE(nullptr, main_);
    ASSERT_NE(nullptr, g_hList);
  }
  // The count check catches a path that the list refuses or splits before the run ever sees it.
  void AddItems(std::initializer_list<const char*> items) {
    for (const char* item : items) AppendListItem(g_hList, item);
    ASSERT_EQ(static_cast<int>(items.size()), ListItemCount(g_hList));
  }
  // Calls before index return 0 and the call at index returns 0x8020, which the run treats as a
  // failure; FailCall(1) gives {0, 0x8020}, so the second item fails.
  void FailCall(int index) {
    std::vector<int> script(index + 1, 0);
    script[index] = 0x8020;
    DoubleFunction<void(WINAPI*)(const int*, int)>("DoubleScriptResults")(script.data(),
                                                                          static_cast<int>(script.size()));
  }
  int UnlhaCalls() { return DoubleFunction<int(WINAPI*)(void)>("DoubleCallCount")(); }

  HWND main_ = NULL;
  HelpRecorder help_;  // the window's end releases the help file
};

// With two items and a chosen path, the command opens the dialog once, makes one archiver call per
// item, shows no box and destroys the window.
TEST_F(CompressThenClose, EveryItemSucceeded_ClosesWithoutAQuestion) {
  AddItems({"C:\\data\\a.txt", "C:\\data\\photos"});
  ASSERT_EQ(1, g_listModified);
  BoxRecorder boxes;
  SaveAsDialog dialog;
  dialog.choose = "D:\\out\\x.lzh";

  SendMessageA(main_, WM_COMMAND, IDM_COMPRESS_EXIT, 0);

  EXPECT_EQ(1, dialog.calls);
  EXPECT_EQ(2, UnlhaCalls());
  EXPECT_TRUE(boxes.calls.empty());
  EXPECT_FALSE(IsWindow(main_)) << "the program closes";
}

// The dialog's default script chooses nothing and sets no error code, which counts as a cancel: no
// call, no box, and the list keeps its item, its enabled state and its modified flag.
TEST_F(CompressThenClose, Cancelled_StaysOpen) {
  AddItems({"C:\\data\\a.txt"});
  BoxRecorder boxes;
  SaveAsDialog dialog;

  SendMessageA(main_, WM_COMMAND, IDM_COMPRESS_EXIT, 0);

  EXPECT_EQ(1, dialog.calls);
  EXPECT_EQ(0, UnlhaCalls());
  EXPECT_TRUE(boxes.calls.empty());
  ASSERT_TRUE(IsWindow(main_));
  EXPECT_EQ(1, g_runFailed);
  EXPECT_EQ(1, g_listModified);
  EXPECT_TRUE(IsWindowEnabled(g_hList));
  EXPECT_EQ(1, ListItemCount(g_hList));
}

// The third item is never tried; the modified flag is cleared even though the run failed, while
// all three items remain.
TEST_F(CompressThenClose, AFailedItem_StaysOpen) {
  AddItems({"C:\\data\\a.txt", "C:\\data\\photos", "E:\\"});
  FailCall(1);
  BoxRecorder boxes;
  SaveAsDialog dialog;
  dialog.choose = "D:\\out\\x.lzh";

  SendMessageA(main_, WM_COMMAND, IDM_COMPRESS_EXIT, 0);

  EXPECT_EQ(2, UnlhaCalls());
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(0u, boxes.calls[0].text.find("C:\\data\\photos "));
  ASSERT_TRUE(IsWindow(main_));
  EXPECT_EQ(1, g_runFailed);
  EXPECT_EQ(0, g_listModified);
  EXPECT_TRUE(IsWindowEnabled(g_hList));
  EXPECT_EQ(3, ListItemCount(g_hList));
}

// RunCompression called directly on an empty list still opens the dialog, so this command must
// skip the run before any dialog appears.
TEST_F(CompressThenClose, AnEmptyList_DoesNothing) {
  BoxRecorder boxes;
  SaveAsDialog dialog;
  dialog.choose = "D:\\out\\x.lzh";

  SendMessageA(main_, WM_COMMAND, IDM_COMPRESS_EXIT, 0);

  EXPECT_EQ(0, dialog.calls);
  EXPECT_EQ(0, UnlhaCalls());
  EXPECT_TRUE(boxes.calls.empty());
  EXPECT_TRUE(IsWindow(main_));
}

// The option is set without the toolbar; both items, including the drive root with its empty name,
// get "-d1".
TEST_F(CompressThenClose, TheLhdOptionReachesEveryItemOfTheRun) {
  AddItems({"C:\\data\\a.txt", "E:\\"});
  g_lhdOption = 1;
  BoxRecorder boxes;
  SaveAsDialog dialog;
  dialog.choose = "D:\\x.lzh";

  SendMessageA(main_, WM_COMMAND, IDM_COMPRESS_EXIT, 0);

  auto commandLine = DoubleFunction<LPCSTR(WINAPI*)(int)>("DoubleCommandLine");
  ASSERT_EQ(2, UnlhaCalls());
  EXPECT_STREQ("a -d1 -z2 -jso1 \"D:\\x.lzh\" \"C:\\data\\\" \"a.txt\"", commandLine(0));
  EXPECT_STREQ("a -d1 -z2 -jso1 \"D:\\x.lzh\" \"E:\\\" \"\"", commandLine(1));
  EXPECT_FALSE(IsWindow(main_));
}

// Yes to the question on closing runs the compression and then closes,
// whatever the run's outcome.
void CloseAnsweringYes(HWND main, const char* choose, bool itemFails) {
  AppendListItem(g_hList, "C:\\data\\a.txt");
  ASSERT_EQ(1, g_listModified);
  if (itemFails) {
    const int results[] = {0x8020};
    DoubleFunction<void(WINAPI*)(const int*, int)>("DoubleScriptResults")(results, 1);
  }
  BoxRecorder boxes;
  boxes.answers = {IDYES};
  SaveAsDialog dialog;
  dialog.choose = choose;

  // The question comes first; the window closes whether the run succeeded, failed or was
  // cancelled.
  SendMessageA(main, WM_CLOSE, 0, 0);

  ASSERT_LE(1u, boxes.calls.size());
  EXPECT_EQ(kQuestion, boxes.calls[0].text);
  EXPECT_EQ(1, dialog.calls);
  EXPECT_EQ(itemFails ? 2u : 1u, boxes.calls.size());
  EXPECT_EQ(choose ? 1 : 0, DoubleFunction<int(WINAPI*)(void)>("DoubleCallCount")());
  EXPECT_FALSE(IsWindow(main));
}

TEST_F(CompressThenClose, YesOnClosing_Succeeded_Closes) { CloseAnsweringYes(main_, "D:\\x.lzh", false); }
TEST_F(CompressThenClose, YesOnClosing_Cancelled_Closes) { CloseAnsweringYes(main_, nullptr, false); }
TEST_F(CompressThenClose, YesOnClosing_ItemFailed_Closes) { CloseAnsweringYes(main_, "D:\\x.lzh", true); }

}  // namespace
