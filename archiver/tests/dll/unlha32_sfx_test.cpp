// UNLHA32.DLL and self-extracting archives: an archive after a program's code (this
// very test program, as the cross compiler made it; a crafted Windows program whose
// overlay starts past the first MiB; an MS-DOS program with a level-0 archive) is
// listed with where it begins, tested and extracted; `a` refuses it and leaves it as
// it was. A folder member without a name is the target folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "craft.h"
#include "dll_harness.h"

namespace dll_test {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The bytes of this test program's own file.
std::string own_program() {
  wchar_t name[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, name, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::string();
  HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
  CloseHandle(h);
  return bytes;
}

// An archive as MS-DOS extracting programs carried them (level 0), with the files of
// the source tree.
std::string dos_archive(const TestFolder& f) {
  return zubo_test::level0(zubo_test::stored("-lh0-", "a.txt", f.read("src\\a.txt"))) +
         zubo_test::level0(zubo_test::stored("-lh0-", "sub\\b.txt", f.read("src\\sub\\b.txt"))) + std::string(1, '\0');
}

TEST(DllSelfExtracting, ListedTestedExtractedAndNeverAddedTo) {
  Library lib;
  ASSERT_TRUE(lib.loaded());
  TestFolder f("sfx");
  ASSERT_TRUE(f.made());
  f.write("src\\a.txt", text(30000));
  f.write("src\\sub\\b.txt", "b\r\n");
  ASSERT_EQ(lib.run("a -r2 -x1 " + quoted(f.path("ours.lzh")) + " " + quoted(f.path("src\\")) + " \"\""), 0);
  const std::string ours = f.read("ours.lzh");
  const std::string program = own_program();
  ASSERT_GT(program.size(), 1000u);
  ASSERT_EQ(program.substr(0, 2), "MZ");
  const struct {
    const char* what;
    std::string program, archive;
  } cases[] = {
      {"this test program", program, ours},
      {"a Windows program whose overlay starts past the first MiB", zubo_test::pe_program(3 << 19, 1), ours},
      {"an MS-DOS program, a level-0 archive", zubo_test::plain_program("MZ", 9000, 2), dos_archive(f)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "case" + std::to_string(++n) + "\\";
    f.write(dir + "plain.lzh", c.archive);
    f.write(dir + "a.exe", c.program + c.archive);
    std::string plain, out;
    ASSERT_EQ(lib.run("l " + quoted(f.path(dir + "plain.lzh")), &plain), 0) << text_of(plain);
    ASSERT_EQ(lib.run("l " + quoted(f.path(dir + "a.exe")), &out), 0) << text_of(out);
    EXPECT_EQ(text_of(out), "archive begins at byte " + std::to_string(c.program.size()) + "\n" + text_of(plain));
    ASSERT_EQ(lib.run("t " + quoted(f.path(dir + "a.exe")), &out), 0) << text_of(out);
    EXPECT_FALSE(has(text_of(out), "error")) << text_of(out);
    ASSERT_EQ(lib.run("x " + quoted(f.path(dir + "a.exe")) + " " + quoted(f.path(dir + "out\\")), &out), 0)
        << text_of(out);
    EXPECT_EQ(f.tree(dir + "out\\"), f.tree("src\\"));
    for (const std::string& name : f.tree("src\\")) {
      if (name.back() == '\\') continue;
      EXPECT_EQ(f.read(dir + "out\\" + name), f.read("src\\" + name)) << name;
    }

    // `a`: refused, the file as it was, nothing beside it.
    EXPECT_EQ(lib.run("a " + quoted(f.path(dir + "a.exe")) + " " + quoted(f.path("src\\")) + " \"a.txt\"", &out),
              kErrCannotWrite);
    EXPECT_TRUE(has(text_of(out), "(a self-extracting archive)")) << text_of(out);
    EXPECT_EQ(f.read(dir + "a.exe"), c.program + c.archive);
    EXPECT_EQ(f.names_in(dir), (std::vector<std::string>{"a.exe", "out", "plain.lzh"}));
  }
}

// A folder member whose name a Unix archiver lost is the target folder: no error and
// no line; a file member without a name is an error that says so.
TEST(DllSelfExtracting, AFolderWithoutANameIsTheTarget) {
  Library lib;
  ASSERT_TRUE(lib.loaded());
  TestFolder f("nameless");
  ASSERT_TRUE(f.made());
  zubo_test::Craft dir;
  dir.method = "-lhd-";
  dir.level0_extra = "U";
  zubo_test::Craft file = zubo_test::stored("-lh0-", "f.txt", "f\n");
  file.level0_extra = "U";
  const struct {
    const char* what;
    std::string archive;
    int code;
    std::string text;
  } cases[] = {
      {"a folder without a name", zubo_test::level0(dir) + zubo_test::level0(file) + std::string(1, '\0'), 0,
       "f.txt\n"},
      {"a file without a name",
       zubo_test::level0(file) + zubo_test::level0(zubo_test::stored("-lh0-", "", "x")) + std::string(1, '\0'),
       kErrDamagedArchive, "f.txt\nerror 0x8011: damaged archive: (member 2 has no name)\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "case" + std::to_string(++n) + "\\";
    f.write(sub + "a.lzh", c.archive);
    std::string out;
    EXPECT_EQ(lib.run("x " + quoted(f.path(sub + "a.lzh")) + " " + quoted(f.path(sub + "out\\")), &out), c.code);
    EXPECT_EQ(text_of(out), c.text);
    EXPECT_EQ(f.tree(sub + "out\\"), std::vector<std::string>{"f.txt"});
  }
}

}  // namespace
}  // namespace dll_test
