// Message boxes of the error reporting and the fatal-message latch.
#include <gtest/gtest.h>

#include "app/errors.h"
#include "tests/harness/recorders.h"

namespace {

// Opening lines shared by the fatal API reports; the cases below append the bracketed API name and
// any text to it.
const char kFatalHead[] = "回復出来ないエラーが発生しました．\nプログラムを終了します．\n\n";

TEST(FatalLatch, OnlyTheFirstFatalReportIsShownButWarningsGoOn) {
  BoxRecorder boxes;
  // The first fatal report sets the latch and returns 1. Each later fatal report, whether
  // formatted, an API failure or the unrecoverable one, returns 0 and shows no box.
  EXPECT_EQ(1, FatalMessageBoxF(NULL, "first %s", ZUBO_ERROR_CAPTION, ZUBO_MB_FATAL, "one"));
  EXPECT_TRUE(g_fatalShown);
  EXPECT_EQ(0, FatalMessageBoxF(NULL, "second", ZUBO_ERROR_CAPTION, ZUBO_MB_FATAL));
  EXPECT_EQ(0, ReportApiFailure("CreateWindowEx"));
  EXPECT_EQ(0, ReportUnrecoverable());
  // Warnings go through MessageBoxF, which the latch does not silence, so this becomes the second
  // recorded box.
  MessageBoxF(NULL, "warning %d", ZUBO_ERROR_CAPTION, ZUBO_MB_WARNING, 7);

  ASSERT_EQ(2u, boxes.calls.size());
  EXPECT_EQ("first one", boxes.calls[0].text);
  EXPECT_EQ(0x42010u, boxes.calls[0].type);
  EXPECT_EQ("warning 7", boxes.calls[1].text);
  EXPECT_EQ(0x40030u, boxes.calls[1].type);
}

TEST(FatalLatch, AReportRaisedWhileTheFirstBoxIsOpenIsSilent) {
  BoxRecorder boxes;
  int nestedResult = -1;
  // Runs while the first box is open. The nested report already finds the latch set and returns 0,
  // so the latch is set before the box opens, not after it closes.
  boxes.whileShown = [&](const BoxCall&) {
    if (nestedResult == -1) nestedResult = ReportApiFailure("GetMessage");
  };
  EXPECT_EQ(1, ReportUnrecoverable());
  EXPECT_EQ(0, nestedResult);
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ("回復出来ないエラーまたは例外が発生しました．\nプログラムを終了します．", boxes.calls[0].text);
}

TEST(FatalLatch, AFailedBoxFallsBackToTheFixedSystemModalBox) {
  BoxRecorder boxes;
  // An answer of 0 makes the recorded box fail, as MessageBox does on error.
  boxes.answers = {0};
  EXPECT_EQ(1, FatalMessageBoxF(NULL, "text", ZUBO_ERROR_CAPTION, ZUBO_MB_FATAL));
  ASSERT_EQ(2u, boxes.calls.size());
  const BoxCall& fallback = boxes.calls[1];
  // The fallback goes through MessageBoxEx with a fixed text and language value, so it needs
  // nothing from the text that failed.
  EXPECT_TRUE(fallback.ex);
  EXPECT_EQ("エラーが発生しましたプログラムを終了します．", fallback.text);
  EXPECT_EQ(ZUBO_ERROR_CAPTION, fallback.caption);
  EXPECT_EQ(0x1010u, fallback.type);
  EXPECT_EQ(0x0400, fallback.language);
  EXPECT_TRUE(g_fatalShown);
  // A failing plain box has no fallback.
  boxes.answers = {0};
  EXPECT_EQ(0, MessageBoxF(NULL, "plain", ZUBO_CAPTION, MB_OK));
  // Only the failing plain box itself was added: MessageBoxF returns 0 and does not try again.
  EXPECT_EQ(3u, boxes.calls.size());
}

TEST(ApiFailureReport, TextsOfTheReports) {
  struct Case {
    const char* apiName;
    const char* text;
    std::string expected;
  } cases[] = {
      {"CreateToolbarEx", "ツールバーの作成に失敗しました．",
       std::string(kFatalHead) + "[CreateToolbarEx API エラー]\nツールバーの作成に失敗しました．"},
      {"LoadIcon", nullptr, std::string(kFatalHead) + "[LoadIcon API エラー] "},
      // Variable texts are arguments: a "%" in them is shown as it stands.
      {"Get%sX", "100% %d%n", std::string(kFatalHead) + "[Get%sX API エラー]\n100% %d%n"},
  };
  // The latch is reset on each pass, since every case is a fatal report and only the first would
  // otherwise be shown.
  for (const Case& c : cases) {
    g_fatalShown = FALSE;
    BoxRecorder boxes;
    EXPECT_EQ(1, ReportApiFailureText(c.apiName, c.text));
    ASSERT_EQ(1u, boxes.calls.size());
    EXPECT_EQ(c.expected, boxes.calls[0].text) << c.apiName;
    EXPECT_EQ(ZUBO_ERROR_CAPTION, boxes.calls[0].caption);
    EXPECT_EQ(0x42010u, boxes.calls[0].type);
    EXPECT_EQ(nullptr, boxes.calls[0].owner);
  }
}

TEST(ApiFailureReport, CarriesTheSystemTextForTheLastError) {
  BoxRecorder boxes;
  SetLastError(ERROR_FILE_NOT_FOUND);
  ReportApiFailure("LoadLibrary");
  ASSERT_EQ(1u, boxes.calls.size());
  LPSTR expectedText = nullptr;
  // Builds the expected system text the same way the report does, so the test does not depend on
  // the system's language or wording for ERROR_FILE_NOT_FOUND.
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                 ERROR_FILE_NOT_FOUND, 0x0400, reinterpret_cast<LPSTR>(&expectedText), 0, NULL);
  ASSERT_NE(nullptr, expectedText);
  EXPECT_EQ(std::string(kFatalHead) + "[LoadLibrary API エラー]\n" + expectedText, boxes.calls[0].text);
  // FORMAT_MESSAGE_ALLOCATE_BUFFER hands the buffer to the caller, who must free it with
  // LocalFree.
  LocalFree(expectedText);
}

TEST(ApiFailureReport, AnErrorWithoutSystemTextEndsWithTheBracketAndABlank) {
  BoxRecorder boxes;
  // An error code with no system text. The report then ends with the bracket and one blank, with
  // no line break and no text after it.
  SetLastError(0x2BADF00D);
  ReportApiFailure("CreateStatusWindow");
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ(std::string(kFatalHead) + "[CreateStatusWindow API エラー] ", boxes.calls[0].text);
}

// This report uses a shorter head with no blank line before the bracket, and its type value
// differs from that of the latched fatal boxes.
TEST(ApiFailureReport, MessageBoxFailureReport) {
  BoxRecorder boxes;
  ReportMessageBoxFailure();
  ASSERT_EQ(1u, boxes.calls.size());
  EXPECT_EQ("回復出来ないエラーが発生しました．\nプログラムを終了します．\n[MessageBox(Ex) API エラー]",
            boxes.calls[0].text);
  EXPECT_EQ(0x1010u, boxes.calls[0].type);
}

TEST(BoxText, AnOverlongTextIsCutAtTheEndOfItsBuffer) {
  BoxRecorder boxes;
  const std::string path(3000, 'x');
  MessageBoxF(NULL, "[%s]", ZUBO_CAPTION, MB_OK, path.c_str());
  ASSERT_EQ(1u, boxes.calls.size());
  // The 3002-character text "[" + 3000 x + "]" arrives as 1023 characters: its start is kept and
  // its end is dropped.
  EXPECT_EQ(1023u, boxes.calls[0].text.size());
  EXPECT_EQ('[', boxes.calls[0].text[0]);
}

TEST(Texts, AreShiftJisBytes) {
  // Raw bytes, independent of how this file was compiled.
  EXPECT_EQ(std::string("Zubo \x83\x47\x83\x89\x81\x5b"), ZUBO_ERROR_CAPTION);
  BoxRecorder boxes;
  ReportUnrecoverable();
  ASSERT_EQ(1u, boxes.calls.size());
  // 回復 = 89 F1 95 9C; the full stop "．" = 81 44.
  EXPECT_EQ(0, boxes.calls[0].text.compare(0, 4, "\x89\xf1\x95\x9c"));
  EXPECT_NE(std::string::npos, boxes.calls[0].text.find("\x81\x44\n"));
}

}  // namespace
