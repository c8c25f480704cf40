// UNLHA32.DLL archives every source under its own exact name: names that the ANSI
// calls change (best fit, a final dot or space, a device's name) or cannot tell apart
// (case), names outside code page 932, and the archive itself reached by another
// spelling or held by another program.
#include <algorithm>
#include <map>

#include "craft.h"
#include "names_fixture.h"

namespace dll_test {
namespace {

const char kStored[] = "-r2 -x1 -a1 -z0";  // stored: a member's data is the file itself

// What the members say, by CP932 path: the UTF-16 path and the data.
std::map<std::string, std::pair<std::wstring, std::string>> by_path(const std::vector<Member>& members) {
  std::map<std::string, std::pair<std::wstring, std::string>> m;
  for (const Member& x : members) m[x.path] = {x.unicode, x.data};
  return m;
}

using Expected = std::map<std::string, std::pair<std::wstring, std::string>>;

// A.txt beside a.txt (made on the host; Windows names cannot tell them apart): two
// members, each with its own bytes, run after run.
TEST_F(NamesDll, CaseTwinsAreBothStored) {
  write_on_host(L"src\\d\\A.txt", "UPPER");
  write_on_host(L"src\\d\\a.txt", "lower");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::string out;
    ASSERT_EQ(run(kStored, path(L"c.lzh"), path(L"src\\"), L"d", &out), 0) << out;
    const std::vector<Member> members = this->members(L"c.lzh");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].path, "d\\A.txt");
    EXPECT_EQ(members[0].data, "UPPER");
    EXPECT_EQ(members[1].path, "d\\a.txt");
    EXPECT_EQ(members[1].data, "lower");
  }
}

// café.txt, which the ANSI calls show as cafe.txt: read from itself and stored under
// its own name (UTF-16, beside the CP932 form caf_.txt), alone or beside a real
// cafe.txt, which keeps its own bytes.
TEST_F(NamesDll, BestFitTwinsAreEachReadFromThemselves) {
  const struct {
    const char* what;
    bool with_plain;
  } cases[] = {{"alone", false}, {"beside cafe.txt", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(L"src\\caf\x00E9.txt", "accent");
    if (c.with_plain) write(L"src\\cafe.txt", "plain");
    std::string out;
    ASSERT_EQ(
        run(kStored, path(std::wstring(L"c-") + (c.with_plain ? L"2" : L"1") + L".lzh"), path(L"src\\"), L"", &out), 0)
        << out;
    Expected want = {{"caf_.txt", {L"caf\x00E9.txt", "accent"}}};
    if (c.with_plain) want["cafe.txt"] = {L"", "plain"};
    EXPECT_EQ(by_path(members(std::wstring(L"c-") + (c.with_plain ? L"2" : L"1") + L".lzh")), want);
  }
}

// Names ending in a dot or a space, beside the names without it, and a folder d. beside
// d: each member holds the bytes of the file of its own name.
TEST_F(NamesDll, NamesEndingInADotOrASpaceAreTheirOwnFiles) {
  write(L"src\\top\\a.", "a with a dot");
  write(L"src\\top\\a", "a");
  write(L"src\\top\\b ", "b with a space");
  write(L"src\\top\\b", "b");
  write(L"src\\top\\d.\\x.txt", "in d.");
  write(L"src\\top\\d\\x.txt", "in d");
  std::string out;
  ASSERT_EQ(run(kStored, path(L"c.lzh"), path(L"src\\"), L"top", &out), 0) << out;
  const Expected want = {
      {"top\\a", {L"", "a"}},           {"top\\a.", {L"", "a with a dot"}},
      {"top\\b", {L"", "b"}},           {"top\\b ", {L"", "b with a space"}},
      {"top\\d\\x.txt", {L"", "in d"}}, {"top\\d.\\x.txt", {L"", "in d."}},
  };
  EXPECT_EQ(by_path(members(L"c.lzh")), want);
}

// Regular files named like devices (AUX, con.txt) inside a folder are files like any
// other: archived, not a failure of the whole update.
TEST_F(NamesDll, FilesNamedLikeDevicesInAFolderAreArchived) {
  write(L"src\\d\\AUX", "aux");
  write(L"src\\d\\con.txt", "con");
  write(L"src\\d\\ok.txt", "ok");
  std::string out;
  ASSERT_EQ(run(kStored, path(L"c.lzh"), path(L"src\\"), L"d", &out), 0) << out;
  const Expected want = {{"d\\AUX", {L"", "aux"}}, {"d\\con.txt", {L"", "con"}}, {"d\\ok.txt", {L"", "ok"}}};
  EXPECT_EQ(by_path(members(L"c.lzh")), want);
}

// Names outside code page 932 are stored in UTF-16, with a CP932 form for readers that
// know only that; a name code page 932 has is stored in it alone.
TEST_F(NamesDll, NamesOutsideTheCodePageAreStored) {
  write(L"src\\x\x4E02.txt", "outside");                // 丂
  write(L"src\\\x8868.txt", "inside");                  // 表, whose second byte is 0x5C
  write(L"src\\\x62A5\x544A\\e\xD83D\xDE00", "emoji");  // 报告\e😀
  std::string out;
  ASSERT_EQ(run(kStored, path(L"c.lzh"), path(L"src\\"), L"", &out), 0) << out;
  const Expected want = {
      {"x_.txt", {L"x\x4E02.txt", "outside"}},
      {"\x95\x5C.txt", {L"", "inside"}},
      {"_\x8D\x90\\e_", {L"\x62A5\x544A\\e\xD83D\xDE00", "emoji"}},
  };
  EXPECT_EQ(by_path(members(L"c.lzh")), want);
}

// What the DLL stored in UTF-16 it extracts under the same names, with the wide calls:
// no name comes back as its CP932 form.
TEST_F(NamesDll, NamesOutsideTheCodePageComeBackOut) {
  write(L"src\\x\x4E02.txt", "outside");                // 丂
  write(L"src\\\x62A5\x544A\\e\xD83D\xDE00", "emoji");  // 报告\e😀
  write(L"src\\caf\xE9.txt", "accent");
  std::string out;
  ASSERT_EQ(run(kStored, path(L"c.lzh"), path(L"src\\"), L"", &out), 0) << out;
  const std::string line = "x " + quoted(ansi(path(L"c.lzh"))) + " " + quoted(ansi(path(L"out\\")));
  ASSERT_EQ(lib_.run(line, &out, 4096), 0) << text_of(out);
  EXPECT_EQ(read(L"out\\x\x4E02.txt"), "outside");
  EXPECT_EQ(read(L"out\\\x62A5\x544A\\e\xD83D\xDE00"), "emoji");
  EXPECT_EQ(read(L"out\\caf\xE9.txt"), "accent");
  std::vector<std::wstring> top = names_in(L"out\\");
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::wstring>{L"caf\xE9.txt", L"x\x4E02.txt", L"\x62A5\x544A"}));
}

// The archive inside the folder being added is never added to itself, however the
// command spells it: its short name, a \\?\ path, a link to its folder.
TEST_F(NamesDll, TheArchiveUnderAnotherSpellingIsNotAddedToItself) {
  write(L"src\\a.txt", "a");
  link_on_host(L"src", L"lnk");
  const std::wstring archive = path(L"src\\LongArchiveName.lzh");
  ASSERT_EQ(run("-r2", archive, path(L"src\\"), L"a.txt"), 0);
  wchar_t short_name[MAX_PATH];
  const DWORD n = GetShortPathNameW(archive.c_str(), short_name, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  ASSERT_NE(std::wstring(short_name).find(L"~"), std::wstring::npos) << ansi(short_name);
  const struct {
    const char* what;
    std::wstring archive;
  } cases[] = {
      {"short name", short_name},
      {"\\\\?\\ path", L"\\\\?\\" + archive},
      {"through a link to its folder", path(L"lnk\\LongArchiveName.lzh")},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(L"src\\b" + std::to_wstring(k++) + L".txt", "b");
    std::string out;
    ASSERT_EQ(run("-r2", c.archive, path(L"src\\"), L"", &out), 0) << out;
    for (const Member& m : members(L"src\\LongArchiveName.lzh")) {
      EXPECT_EQ(m.path.find(".lzh"), std::string::npos) << m.path;
      EXPECT_EQ(m.path.find("LONG"), std::string::npos) << m.path;
    }
    EXPECT_EQ(members(L"src\\LongArchiveName.lzh").size(), static_cast<size_t>(1 + k));
  }
}

// An archive another program holds open: without sharing, it cannot be read; shared
// for reading only, it cannot be replaced. Either way the update fails with the code
// that says so, the archive keeps its bytes and nothing is left beside it.
TEST_F(NamesDll, AnArchiveOpenInAnotherProgramIsLeftAsItIs) {
  const struct {
    const char* what;
    DWORD share;
  } cases[] = {{"not shared", 0}, {"shared for reading", FILE_SHARE_READ | FILE_SHARE_WRITE}};
  write(L"src\\a.txt", "a");
  write(L"src\\b.txt", "b");
  make_dir(L"out");
  ASSERT_EQ(run("-r2", path(L"out\\x.lzh"), path(L"src\\"), L"a.txt"), 0);
  const std::string before = read(L"out\\x.lzh");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE held = CreateFileW(path(L"out\\x.lzh").c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string out;
    EXPECT_EQ(run("-r2", path(L"out\\x.lzh"), path(L"src\\"), L"b.txt", &out), kErrArchiveLocked) << out;
    CloseHandle(held);
    EXPECT_TRUE(read(L"out\\x.lzh") == before);
    EXPECT_EQ(names_in(L"out\\"), std::vector<std::wstring>{L"x.lzh"}) << "nothing left beside it";
  }
}

// A read-only archive is not updated (as on every system): 0x8030, bytes kept.
TEST_F(NamesDll, AReadOnlyArchiveIsLeftAsItIs) {
  write(L"src\\a.txt", "a");
  write(L"src\\b.txt", "b");
  ASSERT_EQ(run("-r2", path(L"x.lzh"), path(L"src\\"), L"a.txt"), 0);
  ASSERT_TRUE(SetFileAttributesW(path(L"x.lzh").c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string before = read(L"x.lzh");
  std::string out;
  EXPECT_EQ(run("-r2", path(L"x.lzh"), path(L"src\\"), L"b.txt", &out), kErrCannotWrite) << out;
  EXPECT_NE(out.find("read-only"), std::string::npos) << out;
  EXPECT_TRUE(read(L"x.lzh") == before);
  EXPECT_EQ(names_in(L""), (std::vector<std::wstring>{L"src", L"x.lzh"}));
}

// Two updates of one archive under two spellings (its long name and its short name)
// are one archive's updates: while the first holds it (held at the gate, its lock file
// beside the archive), the second, from another copy of the library as another
// program would load it, is refused and changes nothing.
TEST_F(NamesDll, UpdatesUnderTwoSpellingsAreOneArchivesUpdates) {
  write(L"src\\small.txt", "small");
  make_dir(L"out");
  const std::wstring archive = path(L"out\\LongArchiveName.lzh");
  ASSERT_EQ(run("-r2", archive, path(L"src\\"), L"small.txt"), 0);
  wchar_t short_name[MAX_PATH];
  const DWORD n = GetShortPathNameW(archive.c_str(), short_name, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  ASSERT_NE(std::wstring(short_name), archive);
  write(L"src\\more.txt", text(20000));
  write(L"src\\mine.txt", "mine");

  ASSERT_TRUE(lib_.copy_to(path(L"UNLHA32B.DLL")));
  Library other(path(L"UNLHA32B.DLL"));
  ASSERT_TRUE(other.loaded());
  int first = -1, second = -1;
  {
    ReadGate gate(lib_);
    CallThread call(lib_.unlha(), add_line("-r2", archive, path(L"src\\"), L"more.txt"), &gate,
                    CallThread::Owner::none);
    ASSERT_TRUE(wait_for("the first update to hold the archive's lock",
                         [&] { return has_lock_file(L"out\\") || call.ended(); }));
    ASSERT_FALSE(call.ended()) << "the first update ended while held at the gate";
    // Nobody may read mine.txt meanwhile: a second update that got past the lock would
    // fail on it with another code than the lock's.
    const HANDLE held = CreateFileW(path(L"src\\mine.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    second = other.run(add_line("-r2", short_name, path(L"src\\"), L"mine.txt"));
    CloseHandle(held);
    gate.open();
    first = call.join();
  }
  EXPECT_EQ(second, kErrInUse);
  EXPECT_EQ(first, 0);
  std::vector<std::string> paths;
  for (const Member& m : members(L"out\\LongArchiveName.lzh")) paths.push_back(m.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"small.txt", "more.txt"}));
}

// A one-member archive: a stored member with the given 0x01 name and extended headers.
std::string one_member_archive(const std::string& name, const std::vector<zubo_test::Ext>& exts,
                               const std::string& content) {
  zubo_test::Craft c = zubo_test::stored("-lh0-", name, content);
  c.exts = exts;
  return zubo_test::level2(c) + std::string(1, '\0');
}

std::string utf16le(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) out += {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF)};
  return out;
}

// Names in the code page a 0x46 header declares, read through MultiByteToWideChar:
// extracted under their own names with the wide calls, and listed in the ANSI text by
// their CP932 forms ('_' where CP932 lacks a character). A 0x5C second byte (950's 許)
// stays inside its character.
TEST_F(NamesDll, NamesInTheDeclaredCodePage) {
  const struct {
    uint32_t code_page;
    std::string dir, name;  // the bytes of the 0x02 (without its 0xFF) and 0x01 headers
    std::wstring written;   // the path extracted, '\' separated
    std::string listed;     // CP932
  } cases[] = {
      {65001, "", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", L"caf\xE9 \x65E5\x672C.txt", "caf_ \x93\xFA\x96{.txt"},
      {1252, "", "caf\xE9\x80.txt", L"caf\xE9\x20AC.txt", "caf__.txt"},
      {936, "", "\xB1\xA8\xB8\xE6.txt", L"\x62A5\x544A.txt", "_\x8D\x90.txt"},
      {949, "", "\xC7\xD1\xB1\xB9\xBE\xEE.txt", L"\xD55C\xAD6D\xC5B4.txt", "___.txt"},
      {950, "\xB3\x5C\xA5\x5C", "\xBB\x5C.txt", L"\x8A31\x529F\\\x84CB.txt", "\x8B\x96\x8C\xF7\\\x8AW.txt"},
      {437, "", "\xA5\x61nd\xA3\xCE.txt", L"\xD1\x61nd\xFA\x256C.txt", "_and__.txt"},
      {850, "", "\xA5\x61nd\xA3 \x9D.txt", L"\xD1\x61nd\xFA \xD8.txt", "_and_ _.txt"},
      {932, "\x94\x5C\x97\xCD", "\x89\x9B\x95\x5C.txt", L"\x80FD\x529B\\\x592E\x8868.txt",
       "\x94\x5C\x97\xCD\\\x89\x9B\x95\x5C.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_page);
    std::vector<zubo_test::Ext> exts;
    if (!c.dir.empty()) exts.push_back({0x02, c.dir + "\xFF"});
    exts.push_back({0x46, std::string{static_cast<char>(c.code_page), static_cast<char>(c.code_page >> 8), 0, 0}});
    const std::wstring archive = L"cp" + std::to_wstring(c.code_page) + L".lzh";
    write(archive, one_member_archive(c.name, exts, "in its code page"));
    std::string out;
    ASSERT_EQ(lib_.run("l " + quoted(ansi(path(archive))), &out), 0) << text_of(out);
    EXPECT_NE(text_of(out).find(" " + c.listed + "\n"), std::string::npos) << text_of(out);
    const std::wstring dest = L"out" + std::to_wstring(c.code_page) + L"\\";
    ASSERT_EQ(lib_.run("x " + quoted(ansi(path(archive))) + " " + quoted(ansi(path(dest))), &out), 0) << text_of(out);
    EXPECT_EQ(read(dest + c.written), "in its code page");
  }
}

// A member whose CP932 names are another path than its UTF-16 ones: l and x name it
// by the UTF-16 path (its CP932 form in the ANSI text), marked with the other, and x
// writes that path.
TEST_F(NamesDll, DisagreeingFormsAreShownAsWritten) {
  const struct {
    std::string cp932_dir, cp932_name;
    std::wstring unicode_dir, unicode_name;
    std::string shown;     // CP932
    std::wstring written;  // '\' separated
  } cases[] = {
      {"docs", "readme.txt", L"Startup", L"payload.exe", "Startup\\payload.exe (CP932 name: docs\\readme.txt)",
       L"Startup\\payload.exe"},
      {"", "readme.txt", L"", L"caf\xE9.txt", "caf_.txt (CP932 name: readme.txt)", L"caf\xE9.txt"},
      {"", "caf_~2.txt", L"", L"caf\xE9.txt", "caf_~2.txt", L"caf\xE9.txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    std::vector<zubo_test::Ext> exts;
    if (!c.cp932_dir.empty()) exts.push_back({0x02, c.cp932_dir + "\xFF"});
    exts.push_back({0x44, utf16le(c.unicode_name)});
    if (!c.unicode_dir.empty()) exts.push_back({0x45, utf16le(c.unicode_dir + L"\xFFFF")});
    const std::wstring archive = L"d" + std::to_wstring(++n) + L".lzh", dest = L"out" + std::to_wstring(n) + L"\\";
    write(archive, one_member_archive(c.cp932_name, exts, "payload"));
    std::string out;
    ASSERT_EQ(lib_.run("l " + quoted(ansi(path(archive))), &out), 0) << text_of(out);
    EXPECT_NE(text_of(out).find(" " + c.shown + "\n"), std::string::npos) << text_of(out);
    ASSERT_EQ(lib_.run("x " + quoted(ansi(path(archive))) + " " + quoted(ansi(path(dest))), &out), 0) << text_of(out);
    EXPECT_EQ(text_of(out), c.shown + "\n");
    EXPECT_EQ(read(dest + c.written), "payload");
  }
}

}  // namespace
}  // namespace dll_test
