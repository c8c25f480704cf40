// UNLHA32.DLL lists, tests and extracts: l, t and x through Unlha(), under the same
// rules and with the same texts as the unlha tool, with the Windows name rules, and
// with the progress window, Cancel and the busy rule of `a`.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "craft.h"
#include "dll_harness.h"

namespace dll_test {
namespace {

// A stored (-lh0-) level-2 member as a Windows archiver writes it: name as given
// ('\\' separates folders), a CRC that is wrong when bad_crc.
std::string stored_member(const std::string& name, const std::string& data, bool bad_crc = false) {
  zubo_test::Craft c = zubo_test::stored("-lh0-", name, data);
  c.os = 'w';
  c.time = 1700000000;
  c.header_crc = false;
  if (bad_crc) c.crc ^= 1;
  return zubo_test::level2(c);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> work_files(const TestFolder& f, const std::string& rel) {
  std::vector<std::string> found;
  for (const std::string& name : f.tree(rel)) {
    const size_t cut = name.rfind('\\', name.size() - 2);
    const std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
    if (leaf.compare(0, 6, "~unlha") == 0) found.push_back(name);
  }
  return found;
}

// Names with 0x5C as a second byte (表, ソ, 能) and a folder of such names: listed,
// tested and extracted to the same bytes under the same names.
TEST(DllUnpack, ListTestAndExtractShiftJisNames) {
  Library lib;
  ASSERT_TRUE(lib.loaded());
  TestFolder f("unpack");
  f.make_dir("src");
  f.make_dir("src\\\x83\x5C\x83\x74\x83\x67");                                              // ソフト
  f.write("src\\\x95\x5C.txt", "hyou");                                                     // 表.txt
  f.write("src\\\x83\x5C\x83\x74\x83\x67\\\x94\x5C\x97\xCD.txt", std::string(70000, 'n'));  // ソフト\能力.txt
  f.write("src\\plain.txt", "plain");
  ASSERT_EQ(lib.run("a -r2 -x1 " + quoted(f.path("x.lzh")) + " " + quoted(f.path("src\\")) + " \"\""), 0);
  const std::string names[] = {"\x95\x5C.txt", "\x83\x5C\x83\x74\x83\x67\\\x94\x5C\x97\xCD.txt", "plain.txt"};
  std::string out;
  ASSERT_EQ(lib.run("l " + quoted(f.path("x.lzh")), &out), 0);
  for (const std::string& n : names) EXPECT_TRUE(has(text_of(out), " " + n + "\n")) << text_of(out);
  ASSERT_EQ(lib.run("t " + quoted(f.path("x.lzh")), &out), 0);
  for (const std::string& n : names) EXPECT_TRUE(has(text_of(out), "ok " + n + "\n")) << text_of(out);
  ASSERT_EQ(lib.run("x " + quoted(f.path("x.lzh")) + " " + quoted(f.path("out\\")), &out), 0) << text_of(out);
  EXPECT_EQ(f.tree("out\\"), f.tree("src\\"));
  for (const std::string& n : names) EXPECT_EQ(f.read("out\\" + n), f.read("src\\" + n)) << n;
  // The text is cut to the buffer, always with its NUL.
  ASSERT_EQ(lib.run("l " + quoted(f.path("x.lzh")), &out, 10), 0);
  EXPECT_EQ(out.substr(9), std::string(1, '\0') + "#");
}

// The same archive, the same texts and results as the tool: a bad member is named and
// leaves the file of its name as it was; unsafe names (with Windows' rules too) are
// skipped by name; every other member is extracted; nothing is left but files.
TEST(DllUnpack, ExtractNeverDestroysAndSkipsUnsafeNames) {
  Library lib;
  ASSERT_TRUE(lib.loaded());
  const struct {
    const char* what;
    std::string member;
    int code;
    std::string message;
  } cases[] = {
      {"CRC mismatch", stored_member("v.txt", "new", true), kErrDamagedArchive, "error 0x8011: damaged archive: v.txt"},
      {"device name", stored_member("CON", "x"), kErrUnsafePath, "target folder: CON\n"},
      {"device name with extension", stored_member("d\\aux.txt", "x"), kErrUnsafePath, "folder: d\\aux.txt\n"},
      {"device name of a port", stored_member("LPT1.tar.gz", "x"), kErrUnsafePath, "folder: LPT1.tar.gz\n"},
      {"trailing dot", stored_member("dot.", "x"), kErrUnsafePath, "folder: dot.\n"},
      {"trailing blank", stored_member("blank ", "x"), kErrUnsafePath, "folder: blank \n"},
      {"a colon", stored_member("x:y", "x"), kErrUnsafePath, "folder: x:y\n"},
      {"a drive", stored_member("C:\\evil.txt", "x"), kErrUnsafePath, "folder: C:\\evil.txt\n"},
      {"parent folder", stored_member("..\\evil.txt", "x"), kErrUnsafePath, "folder: ..\\evil.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder f("unpack");
    f.write("a.lzh", stored_member("good.txt", "good") + c.member + std::string(1, '\0'));
    f.make_dir("out");
    f.write("out\\v.txt", "precious");
    std::string out;
    EXPECT_EQ(lib.run("x " + quoted(f.path("a.lzh")) + " " + quoted(f.path("out\\")), &out), c.code);
    EXPECT_TRUE(has(text_of(out), c.message)) << text_of(out);
    EXPECT_EQ(f.tree("out\\"), (std::vector<std::string>{"good.txt", "v.txt"}));
    EXPECT_EQ(f.read("out\\v.txt"), "precious");
    EXPECT_EQ(f.tree(), (std::vector<std::string>{"a.lzh", "out\\", "out\\good.txt", "out\\v.txt"}));
  }
}

// -n1 leaves an existing file alone; without it the file is replaced.
TEST(DllUnpack, SkipExistingSwitch) {
  Library lib;
  ASSERT_TRUE(lib.loaded());
  for (bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "-n1" : "no switch");
    TestFolder f("unpack");
    f.write("a.lzh", stored_member("a.txt", "theirs") + stored_member("b.txt", "b") + std::string(1, '\0'));
    f.make_dir("out");
    f.write("out\\a.txt", "mine");
    std::string out;
    EXPECT_EQ(
        lib.run(std::string("x ") + (skip ? "-n1 " : "") + quoted(f.path("a.lzh")) + " " + quoted(f.path("out\\")),
                &out),
        0);
    EXPECT_EQ(f.read("out\\a.txt"), skip ? "mine" : "theirs");
    EXPECT_EQ(f.read("out\\b.txt"), "b");
    EXPECT_EQ(has(text_of(out), "skipped (exists): a.txt"), skip) << text_of(out);
  }
}

// A work file of ours whose process is gone is removed by the next extraction into its
// folder; a file of any other shape is left alone.
TEST(DllUnpack, StaleWorkFilesOfDeadProcessesGo) {
  Library lib;
  ASSERT_TRUE(lib.loaded());
  TestFolder f("unpack");
  f.write("a.lzh", stored_member("sub\\f.txt", "f") + std::string(1, '\0'));
  f.make_dir("out");
  f.make_dir("out\\sub");
  f.write("out\\sub\\~unlha0000FFFF-x1.tmp", "left by a killed run");  // no process has an odd id
  f.write("out\\sub\\~unlha-mine.tmp", "a user's file");
  ASSERT_EQ(lib.run("x " + quoted(f.path("a.lzh")) + " " + quoted(f.path("out\\"))), 0);
  EXPECT_EQ(f.tree("out\\"), (std::vector<std::string>{"sub\\", "sub\\f.txt", "sub\\~unlha-mine.tmp"}));
}

// t's text is the tool's, line for line: every member, each bad one named.
TEST(DllUnpack, TestTextIsTheTools) {
  Library lib;
  ASSERT_TRUE(lib.loaded());
  TestFolder f("unpack");
  f.write("a.lzh", stored_member("one.txt", "1") + stored_member("bad.txt", "bad", true) +
                       stored_member("three.txt", "3") + std::string(1, '\0'));
  std::string out;
  EXPECT_EQ(lib.run("t " + quoted(f.path("a.lzh")), &out), kErrDamagedArchive);
  EXPECT_EQ(text_of(out),
            "ok one.txt\n"
            "error 0x8011: damaged archive: bad.txt\n"
            "ok three.txt\n");
}

// An extraction that runs long shows the progress window titled for extracting; a
// second call meanwhile is refused as busy; Cancel ends it with the file that was
// there untouched and no work file left. The call is held at its first write to the
// work file (the decoded file goes out a MiB at a time), and the decoder reports every
// MiB: a member of three MiB meets a report after the held write, which sees the
// Cancel. The delay of the progress window is left as it is: the held call outlasts
// any delay.
TEST(DllUnpack, ProgressWindowBusyAndCancel) {
  Library lib;
  ASSERT_TRUE(lib.loaded());
  TestFolder f("unpack");
  f.write("src\\big.txt", text(3u << 20));
  ASSERT_EQ(lib.run("a " + quoted(f.path("x.lzh")) + " " + quoted(f.path("src\\")) + " \"big.txt\""), 0);
  f.write("out\\big.txt", "old");
  int result = -1, busy = -1;
  char title[128] = "";
  {
    WriteGate gate(lib);
    CallThread call(lib.unlha(), "x " + quoted(f.path("x.lzh")) + " " + quoted(f.path("out\\")), &gate,
                    CallThread::Owner::none);
    HWND window = nullptr;
    ASSERT_TRUE(call.wait_for_progress_window(window));
    GetWindowTextA(window, title, sizeof title);
    busy = lib.run("l " + quoted(f.path("x.lzh")), nullptr, 0);
    ASSERT_TRUE(wait_for("the extraction to write its first MiB", [&] { return gate.reached() > 0; }));
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0);
    // Opened only once Cancel is on its way (the button goes grey as it is taken):
    // the next progress report sees it.
    EXPECT_TRUE(wait_for("the progress window to take Cancel (its button disabled)",
                         [&] { return !IsWindowEnabled(GetDlgItem(window, 2)); }));
    gate.open();
    result = call.join();
  }
  EXPECT_TRUE(has(title, "\x93\x57\x8A\x4A\x92\x86")) << title;  // 展開中
  EXPECT_EQ(busy, kErrBusy);
  EXPECT_EQ(result, kErrCancelled);
  EXPECT_TRUE(f.read("out\\big.txt") == "old") << "the file that was there is replaced";
  EXPECT_EQ(work_files(f, "out\\"), std::vector<std::string>{});
}

}  // namespace
}  // namespace dll_test
