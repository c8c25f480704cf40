// `x` through UNLHA32.DLL under Windows' own rules, tried as an attacker would: every
// spelling the system takes for one file is one file (letter case by the system's
// table, short names), a name the system would cut is never written cut, reserved
// device names are never made, a folder that is a link leading outside (made on the
// host, where Wine shows it as a plain folder) is never entered, and a member's
// attributes are set. Each case names the contents it expects, so that a file that
// holds the wrong member shows which.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "craft.h"
#include "dll_harness.h"

namespace dll_test {
namespace {

constexpr int kErrCannotExtract = 0x8034;

std::string utf16le(const std::wstring& w) {
  std::string b;
  for (wchar_t c : w) {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>((c >> 8) & 0xFF);
  }
  return b;
}

// A stored level-2 member as a Windows archiver writes it: `path` in CP932 ('\\'
// separates folders); beside it, when given, the UTF-16 file name (0x44), the UTF-16
// folders (0x45, each ending in U+FFFF) and the MS-DOS attributes (0x40).
struct MemberCase {
  MemberCase(std::string p, std::string d, std::wstring name = L"", std::wstring folders = L"", int attrs = -1)
      : path(std::move(p)),
        data(std::move(d)),
        unicode_name(std::move(name)),
        unicode_folders(std::move(folders)),
        attributes(attrs) {}
  std::string path;
  std::string data;
  std::wstring unicode_name;
  std::wstring unicode_folders;
  int attributes;
};
std::string member(const MemberCase& s) {
  zubo_test::Craft c = zubo_test::stored("-lh0-", s.path, s.data);
  c.os = 'w';
  c.time = 1700000000;
  if (!s.unicode_name.empty()) c.exts.push_back({0x44, utf16le(s.unicode_name)});
  if (!s.unicode_folders.empty()) c.exts.push_back({0x45, utf16le(s.unicode_folders)});
  if (s.attributes >= 0) c.exts.push_back({0x40, std::string{static_cast<char>(s.attributes), '\0'}});
  return zubo_test::level2(c);
}
std::string member(const std::string& path, const std::string& data) { return member(MemberCase(path, data)); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ExtractRulesDll : public ::testing::Test, protected TestFolder {
 protected:
  ExtractRulesDll() : TestFolder("xrules") {}
  void SetUp() override {
    ASSERT_TRUE(lib_.loaded());
    ASSERT_TRUE(made());
  }

  // x of these bytes as a.lzh into out\ (made first): the result and the output text.
  int extract(const std::string& archive, std::string& text) {
    write("a.lzh", archive + std::string(1, '\0'));
    make_dir("out");
    std::string out;
    const int r = lib_.run("x " + quoted(path("a.lzh")) + " " + quoted(path("out\\")), &out);
    text = text_of(out);
    return r;
  }

  Library lib_;
};

// Two members whose names the system takes for one: the first is extracted, the
// second refused by name (0x8034, naming the first), the file holds the first. Letters
// outside ASCII fold too, by the system's table. Pairs in different folders are two
// files.
TEST_F(ExtractRulesDll, NamesTheSystemFoldsAreOneFile) {
  const struct {
    const char* what;
    MemberCase first, second;
    std::wstring first_name;  // the file, below out
  } cases[] = {
      {"A.txt / a.txt (ASCII)", {"A.txt", "member 1: A.txt"}, {"a.txt", "member 2: a.txt"}, L"A.txt"},
      {"A-umlaut / a-umlaut (UTF-16 names)",
       {"_.txt", "member 1: A-umlaut", L"\u00c4.txt"},
       {"_.txt", "member 2: a-umlaut", L"\u00e4.txt"},
       L"\u00c4.txt"},
      {"fullwidth A / a (CP932)",
       {ansi(L"\uff21.txt"), "member 1: fullwidth A"},
       {ansi(L"\uff41.txt"), "member 2: fullwidth a"},
       L"\uff21.txt"},
      {"Greek Alpha / alpha (CP932)",
       {ansi(L"\u0391.txt"), "member 1: Alpha"},
       {ansi(L"\u03b1.txt"), "member 2: alpha"},
       L"\u0391.txt"},
      {"Cyrillic Zhe / zhe (CP932)",
       {ansi(L"\u0416.txt"), "member 1: Zhe"},
       {ansi(L"\u0436.txt"), "member 2: zhe"},
       L"\u0416.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder f("xrules");
    f.write("a.lzh", member(c.first) + member(c.second) + std::string(1, '\0'));
    std::string out;
    EXPECT_EQ(lib_.run("x " + quoted(f.path("a.lzh")) + " " + quoted(f.path("out\\")), &out), kErrCannotExtract);
    EXPECT_TRUE(has(text_of(out), " (an earlier member has this name in another case: ")) << text_of(out);
    EXPECT_EQ(f.names_in(std::wstring(L"out\\")), std::vector<std::wstring>{c.first_name});
    EXPECT_EQ(f.read(L"out\\" + c.first_name), c.first.data);
  }
  // The same pair in two folders: two files.
  std::string text;
  EXPECT_EQ(extract(member("x\\A.txt", "x: A.txt") + member("y\\a.txt", "y: a.txt"), text), 0) << text;
  EXPECT_EQ(read("out\\x\\A.txt"), "x: A.txt");
  EXPECT_EQ(read("out\\y\\a.txt"), "y: a.txt");
}

// A member named as the short name (8.3 alias) of a file an earlier member became is
// refused, naming that member: the file keeps the first member.
TEST_F(ExtractRulesDll, AShortNameNeverReplacesTheFileItNames) {
  make_dir("out");
  write("out\\longfilename.txt", "asks the system for its short name");
  wchar_t alias[MAX_PATH] = L"";
  const std::wstring long_path = L"\\\\?\\" + path(L"out\\longfilename.txt");
  ASSERT_NE(GetShortPathNameW(long_path.c_str(), alias, MAX_PATH), 0u) << GetLastError();
  std::wstring short_name = alias;
  short_name = short_name.substr(short_name.rfind(L'\\') + 1);
  ASSERT_NE(short_name, L"longfilename.txt") << "the system makes no short names here: nothing to try";
  ASSERT_TRUE(remove("out\\longfilename.txt"));
  std::string text;
  EXPECT_EQ(extract(member("longfilename.txt", "member 1: longfilename.txt") +
                        member(ansi(short_name), "member 2: " + ansi(short_name)),
                    text),
            kErrCannotExtract);
  EXPECT_TRUE(has(text, ansi(short_name) + " (the file an earlier member became: longfilename.txt)")) << text;
  EXPECT_EQ(names_in(std::wstring(L"out\\")), std::vector<std::wstring>{L"longfilename.txt"});
  EXPECT_EQ(read("out\\longfilename.txt"), "member 1: longfilename.txt");
}

// Two names of 100 CJK characters that differ only after them: where the system would
// cut them (Wine cuts a UTF-8 name at 255 bytes) neither is written, and no file of a
// cut name is left; where it keeps them, both are extracted whole. Never a cut name.
TEST_F(ExtractRulesDll, LongNamesAreNeverCut) {
  const std::wstring stem(100, L'\u6f22');  // 漢
  const std::wstring names[] = {stem + L"a.txt", stem + L"b.txt"};
  std::string text;
  extract(member(ansi(names[0]), "member 1: a.txt") + member(ansi(names[1]), "member 2: b.txt"), text);
  int refused = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i + 1);
    const bool whole = read(L"out\\" + names[i]) == "member " + std::to_string(i + 1) + ": " + "ab"[i] + ".txt";
    const bool said = has(text, ansi(names[i]) + " (the file system would hold it under another name)");
    EXPECT_NE(whole, said) << text;
    refused += said;
  }
  std::vector<std::wstring> left = names_in(std::wstring(L"out\\"));
  for (const std::wstring& n : left) {
    EXPECT_TRUE(n == names[0] || n == names[1]) << "a file of a cut name: " << n.size() << " characters";
  }
  EXPECT_EQ(left.size(), static_cast<size_t>(2 - refused));
}

// Every name Windows reserves for a device, in any case, with any extension, with
// blanks or dots before it, in a folder part too: skipped with 0x8013, nothing made.
TEST_F(ExtractRulesDll, DeviceNamesAreNeverMade) {
  const MemberCase cases[] = {
      {"COM0", "COM0"},
      {"LPT0.txt", "LPT0.txt"},
      {"lpt9", "lpt9"},
      {"_", "COM superscript 1", L"COM\u00b9"},
      {"_.txt", "LPT superscript 2", L"LPT\u00b2.txt"},
      {"_\\f.txt", "in a folder COM superscript 3", L"", L"COM\u00b3\uffff"},
      {"NUL .txt", "NUL .txt"},
      {"com1  .log", "com1  .log"},
      {"Aux..txt", "Aux..txt"},
      {"conin$", "conin$"},
      {"d\\CONOUT$.x\\f.txt", "d\\CONOUT$.x\\f.txt"},
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.data);
    TestFolder f("xrules");
    f.write("a.lzh", member("good.txt", "good") + member(c) + std::string(1, '\0'));
    std::string out;
    EXPECT_EQ(lib_.run("x " + quoted(f.path("a.lzh")) + " " + quoted(f.path("out\\")), &out), kErrUnsafePath);
    EXPECT_TRUE(has(text_of(out), "error 0x8013: ")) << text_of(out);
    EXPECT_EQ(f.tree("out\\"), std::vector<std::string>{"good.txt"});
  }
}

// Links to a folder outside, made on the host inside the target (Wine shows them as
// plain folders): no member is written through them, in any letter case, and the
// work files of a dead run that lie outside are not removed.
TEST_F(ExtractRulesDll, AFolderLinkInsideNeverLeadsOutside) {
  make_dir("out");
  write("outside\\keep.txt", "keep");
  write("outside\\~unlha0000FFFE-backup.tmp", "not ours to remove: it lies outside");
  link_on_host(L"../outside", L"out\\sub");
  link_on_host(L"../outside", L"out\\a");
  // A link in place of a file, which Wine shows as the file it leads to: never
  // written through (the member is refused, its final path lying outside).
  link_on_host(L"../outside/keep.txt", L"out\\victim.txt");
  std::string text;
  EXPECT_EQ(extract(member("good.txt", "good") + member("sub\\a.txt", "evil 1") + member("a\\deep\\b.txt", "evil 2") +
                        member("SUB\\c.txt", "evil 3") + member("victim.txt", "evil 4"),
                    text),
            kErrUnsafePath);
  for (const char* name : {"sub\\a.txt", "a\\deep\\b.txt", "SUB\\c.txt"}) {
    EXPECT_TRUE(has(text, std::string("error 0x8013: member path leads outside the target folder: ") + name + "\n"))
        << text;
  }
  EXPECT_EQ(tree("outside\\"), (std::vector<std::string>{"keep.txt", "~unlha0000FFFE-backup.tmp"}));
  EXPECT_EQ(read("outside\\keep.txt"), "keep");
  EXPECT_EQ(read("out\\good.txt"), "good");
  EXPECT_TRUE(has(text, "victim.txt (the file system would hold it under another name)\n")) << text;
}

// The read-only, hidden and system attributes of a member are set on its file, each
// alone and all together.
TEST_F(ExtractRulesDll, AttributesAreSet) {
  const DWORD rhs = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const struct {
    const char* name;
    int attributes;
  } cases[] = {{"r.txt", 0x21}, {"h.txt", 0x22}, {"s.txt", 0x24}, {"rhs.txt", 0x27}, {"plain.txt", 0x20}};
  std::string archive;
  for (const auto& c : cases)
    archive += member(MemberCase(c.name, std::string("attributes of ") + c.name, L"", L"", c.attributes));
  std::string text;
  ASSERT_EQ(extract(archive, text), 0) << text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(std::string("out\\") + c.name), std::string("attributes of ") + c.name);
    const DWORD got = GetFileAttributesW((L"\\\\?\\" + path(L"out\\" + wide(c.name))).c_str());
    ASSERT_NE(got, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(got & rhs, static_cast<DWORD>(c.attributes) & rhs);
  }
}

}  // namespace
}  // namespace dll_test
