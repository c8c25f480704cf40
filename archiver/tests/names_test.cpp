// Every source under its own exact name: Shift-JIS names of every lead-byte range,
// names CP932 has no form for (stored in UTF-16 and read back by an independent
// reader), names that differ only in case, and the archive recognised among its
// sources however it is reached.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "archive.h"
#include "craft.h"
#include "engine.h"
#include "header.h"
#include "posix_filesystem.h"
#include "test_util.h"
#include "unicode_names.h"

namespace zubo {
namespace {

using zubo_test::make_dirs;
using zubo_test::read_file;
using zubo_test::sh_quote;
using zubo_test::TempDir;
using zubo_test::tree;
using zubo_test::write_file;

// Runs the unlha tool in a locale; returns its exit status, output in *out.
int unlha(const std::string& locale, const std::string& args, std::string* out = nullptr) {
  return zubo_test::run("LC_ALL=" + locale + " " + sh_quote(ZUBO_UNLHA) + " " + args, out);
}

// The members of an archive as our reader lists them: CP932 path, then its UTF-16
// path (UTF-8 here) or "" when it has none.
std::vector<std::pair<std::string, std::string>> members_of(const std::string& archive) {
  zubo_test::ReadArchive a = zubo_test::read_archive(archive);
  EXPECT_TRUE(a.status.ok()) << a.status.message();
  std::vector<std::pair<std::string, std::string>> out;
  for (const HeaderAt& m : a.index.members) {
    out.push_back({zubo_test::listed(m.h.path, m.h.is_dir),
                   m.h.unicode_path.empty() ? std::string() : zubo_test::listed(m.h.unicode_path, m.h.is_dir)});
  }
  return out;
}

// UTF-8 text (as this file is written) in CP932.
std::string cp932(const std::string& utf8) {
  PosixFileSystem fs;
  std::string out;
  EXPECT_TRUE(fs.unicode_to_cp932(utf8, out)) << utf8;
  return out;
}

// The contents of every file below dir, sorted: what a decoder gave back whatever the
// names it chose.
std::vector<std::string> contents_below(const std::string& dir) {
  std::vector<std::string> all;
  for (const std::string& rel : tree(dir)) {
    if (rel.back() != '/') all.push_back(read_file(dir + "/" + rel));
  }
  std::sort(all.begin(), all.end());
  return all;
}

// UTF-8 text in another encoding (iconv's name for it), every character converted.
std::string encoded(const char* to, const std::string& utf8) {
  iconv_t cd = iconv_open(to, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string in = utf8, out(utf8.size() * 4 + 8, '\0');
  char* ip = &in[0];
  char* op = &out[0];
  size_t il = in.size(), ol = out.size();
  EXPECT_EQ(iconv(cd, &ip, &il, &op, &ol), 0u) << to << " " << utf8;
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

// UTF-8 text as the data of a 0x44/0x45 header: UTF-16LE, each folder of a 0x45 header
// followed by U+FFFF.
std::string utf16le(const std::string& utf8, bool folders = false) {
  std::string out;
  for (const std::string& part : folders ? split_path(utf8, true) : PathParts{utf8}) {
    std::u16string u;
    EXPECT_TRUE(utf8_to_utf16(part, u)) << part;
    if (folders) u += kUnicodeFolderEnd;
    for (char16_t c : u) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  }
  return out;
}

std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A one-member archive: a stored member with the given 0x01 name and extended headers.
std::string one_member_archive(const std::string& name, const std::vector<zubo_test::Ext>& exts,
                               const std::string& content) {
  zubo_test::Craft c = zubo_test::stored("-lh0-", name, content);
  c.exts = exts;
  return zubo_test::level2(c) + std::string(1, '\0');
}

// The path an `l` line ends with (after the writer's system and a blank).
std::string listed_path(const std::string& line) {
  // method level orig comp crc os path: the path starts after the sixth field.
  size_t pos = 0;
  for (int field = 0; field < 6; ++field) {
    pos = line.find_first_not_of(' ', pos);
    pos = line.find(' ', pos);
  }
  return line.substr(pos + 1, line.size() - pos - 2);  // without the newline
}

// Names of every CP932 lead-byte range, each with 0x5C as its second byte (the byte of
// '\'), as file and folder names: the archive keeps them whole, and a reader that takes
// names as bytes gives them back whole.
TEST(MemberNames, EveryLeadByteRangeKeepsItsSecondByte) {
  const char* const names[] = {
      "\x81\x5C", "\x83\x5C", "\x9F\x5C",                          // 0x81-0x9F
      "\xE0\x5C", "\xEA\x5C", "\xED\x5C", "\xEE\x5C",              // 0xE0-0xEF
      "\xF0\x5C", "\xF9\x5C", "\xFA\x5C", "\xFB\x5C", "\xFC\x4B",  // 0xF0-0xFC
  };
  TempDir d;
  make_dirs(d / "src/top");
  int n = 0;
  for (const char* name : names) {
    const std::string folder = d / ("src/top/" + std::string(name));
    make_dirs(folder);
    write_file(folder + "/in.txt", "in " + std::to_string(n));
    write_file(d / ("src/top/" + std::string(name) + ".txt"), "file " + std::to_string(n++));
  }
  std::string out;
  ASSERT_EQ(unlha("C", "a -r2 -x1 " + sh_quote(d / "x.lzh") + " " + sh_quote(d / "src/") + " top", &out), 0) << out;
  for (const char* tool : {"lhasa", "unlha"}) {
    SCOPED_TRACE(tool);
    const std::string dest = d / (std::string("by-") + tool);
    make_dirs(dest);
    const std::string cmd =
        std::string(tool) == "lhasa"
            ? "cd " + sh_quote(dest) + " && lhasa xq " + sh_quote(d / "x.lzh")
            : "LC_ALL=C " + sh_quote(ZUBO_UNLHA) + " x " + sh_quote(d / "x.lzh") + " " + sh_quote(dest);
    ASSERT_EQ(zubo_test::run(cmd, &out), 0) << out;
    EXPECT_EQ(tree(dest), tree(d / "src"));
    for (const std::string& rel : tree(d / "src")) {
      if (rel.back() != '/') {
        EXPECT_EQ(read_file(dest + "/" + rel), read_file(d / ("src/" + rel))) << rel;
      }
    }
  }
  // The same names in UTF-8, in a UTF-8 locale, are exact CP932 names: stored without
  // a UTF-16 header, and given back as they were.
  PosixFileSystem fs;
  make_dirs(d / "utf8/top");
  for (const char* name : names) {
    std::string u;
    ASSERT_TRUE(fs.cp932_to_unicode(name, u));
    make_dirs(d / ("utf8/top/" + u));
    write_file(d / ("utf8/top/" + u + "/in.txt"), u);
    write_file(d / ("utf8/top/" + u + ".txt"), u);
  }
  ASSERT_EQ(unlha("C.UTF-8", "a -r2 -x1 " + sh_quote(d / "u.lzh") + " " + sh_quote(d / "utf8/") + " top", &out), 0)
      << out;
  const auto members = members_of(d / "u.lzh");
  EXPECT_EQ(members.size(), 2 * sizeof names / sizeof names[0]);
  for (const auto& m : members) EXPECT_EQ(m.second, "") << m.first;
  EXPECT_NE(std::find(members.begin(), members.end(), std::make_pair(std::string("top\\\xFA\x5C.txt"), std::string())),
            members.end());
  make_dirs(d / "utf8-out");
  ASSERT_EQ(unlha("C.UTF-8", "x " + sh_quote(d / "u.lzh") + " " + sh_quote(d / "utf8-out"), &out), 0) << out;
  EXPECT_EQ(tree(d / "utf8-out"), tree(d / "utf8"));
}

// A folder of names CP932 cannot write (accented Latin, simplified Chinese, an emoji,
// the wave dash, whose CP932 form reads back as another character), beside names
// their CP932 forms would equal. bsdtar, reading the UTF-16 headers without being
// told any charset, gives back every name and byte; lhasa and 7z, which read only
// the CP932 names, get every file under a name of its own.
TEST(MemberNames, NamesOutsideCp932AreStoredExactly) {
  TempDir d;
  const std::string src = d / "src";
  const std::map<std::string, std::string> files = {
      {"café.txt", "accent"},           {"caf_.txt", "underscore"},
      {"Ünïcödé/报告.txt", "report"},   {"Ünïcödé/表ソ.txt", "kept in CP932"},
      {"文件夹/子目录/😀.txt", "emoji"}, {"〜.txt", "wave dash"},
      {"_.txt", "plain underscore"},    {"日本語/能.txt", "CP932 names, read by bsdtar through the code page header"},
  };
  for (const auto& f : files) {
    const std::string path = src + "/" + f.first;
    make_dirs(path.substr(0, path.rfind('/')));
    write_file(path, f.second);
  }
  make_dirs(src + "/空文件夹");  // an empty folder, stored with -d1
  std::string out;
  ASSERT_EQ(unlha("C.UTF-8", "a -d1 -a1 " + sh_quote(d / "x.lzh") + " " + sh_quote(src + "/") + " ''", &out), 0) << out;
  // Twice: the second run replaces every member by itself.
  ASSERT_EQ(unlha("C.UTF-8", "a -d1 -a1 " + sh_quote(d / "x.lzh") + " " + sh_quote(src + "/") + " ''", &out), 0) << out;
  const auto members = members_of(d / "x.lzh");
  EXPECT_EQ(members.size(), files.size() + 5) << "files and folders";

  const struct {
    const char* what;
    std::string command;  // %A the archive, %D the folder to extract to
    bool exact_names;
  } tools[] = {
      {"bsdtar, no charset option", "bsdtar -xf %A -C %D", true},
      {"unlha x, UTF-8 locale", "LC_ALL=C.UTF-8 " + sh_quote(ZUBO_UNLHA) + " x %A %D", true},
      {"lhasa", "cd %D && lhasa xq %A", false},
      {"7z", "7z x -y -bd -o%D %A", false},
  };
  for (const auto& t : tools) {
    SCOPED_TRACE(t.what);
    const std::string dest = d / "out";
    zubo_test::run("rm -rf " + sh_quote(dest));
    make_dirs(dest);
    std::string cmd = t.command;
    cmd.replace(cmd.find("%D"), 2, sh_quote(dest));
    cmd.replace(cmd.find("%A"), 2, sh_quote(d / "x.lzh"));
    ASSERT_EQ(zubo_test::run(cmd, &out), 0) << out;
    if (t.exact_names) {
      EXPECT_EQ(tree(dest), tree(src));
      for (const auto& f : files) EXPECT_EQ(read_file(dest + "/" + f.first), f.second) << f.first;
    } else {
      EXPECT_EQ(contents_below(dest), contents_below(src));  // no file lost or merged
    }
  }
  // The names readers of CP932 alone see: '_' for what CP932 lacks, numbered where that
  // would equal another member's path; one form per folder.
  zubo_test::run("rm -rf " + sh_quote(d / "out"));
  make_dirs(d / "out");
  ASSERT_EQ(zubo_test::run("cd " + sh_quote(d / "out") + " && lhasa xq " + sh_quote(d / "x.lzh"), &out), 0) << out;
  std::vector<std::string> expected;
  for (const char* name :
       {"_.txt", "_~2.txt", "_n_c_d_/", "_n_c_d_/_告.txt", "_n_c_d_/表ソ.txt", "caf_.txt", "caf_~2.txt", "日本語/",
        "日本語/能.txt", "文件_/", "文件_/子目_/", "文件_/子目_/_.txt", "空文件_/"}) {
    expected.push_back(cp932(name));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(d / "out"), expected);
}

// In a folder holding A.txt and a.txt, both go in, as two members, whether paths are
// kept or not; every run after replaces each by itself, where it stands. A later file
// of the same path, as Windows compares names, replaces every member of that path.
TEST(MemberNames, NamesThatDifferOnlyInCaseAreBothKept) {
  const struct {
    std::vector<std::string> switches;
    std::vector<std::string> members;  // after a.txt, x.txt, then the folder with A.txt and a.txt
    std::vector<std::string> later;    // after a file A.TXT
  } cases[] = {
      {{"-r2", "-x1", "-a1"}, {"d\\a.txt", "x.txt", "d\\A.txt"}, {"d\\A.TXT", "x.txt"}},
      {{"-r2"}, {"a.txt", "x.txt", "A.txt"}, {"A.TXT", "x.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches.size());
    TempDir d;
    PosixFileSystem fs;
    auto add = [&](const std::string& base, const std::string& name) {
      std::vector<std::string> words = {"a"};
      words.insert(words.end(), c.switches.begin(), c.switches.end());
      words.insert(words.end(), {d / "c.lzh", d / base, name});
      std::string out;
      Status s = run_command_words(fs, words, nullptr, out);
      EXPECT_TRUE(s.ok()) << s.message();
      std::vector<std::string> names;
      for (const auto& m : members_of(d / "c.lzh")) names.push_back(m.first);
      return names;
    };
    make_dirs(d / "src/d");
    write_file(d / "src/d/a.txt", "lower");
    write_file(d / "src/x.txt", "x");
    add("src/", "d");
    add("src/", "x.txt");
    write_file(d / "src/d/A.txt", "UPPER");
    EXPECT_EQ(add("src/", "d"), c.members);
    EXPECT_EQ(add("src/", "d"), c.members) << "again";
    make_dirs(d / "out");
    std::string out;
    ASSERT_EQ(zubo_test::run("bsdtar -xf " + sh_quote(d / "c.lzh") + " -C " + sh_quote(d / "out"), &out), 0) << out;
    const std::string folder = c.switches.size() > 1 ? "/d/" : "/";
    EXPECT_EQ(read_file(d / "out" + folder + "A.txt"), "UPPER");
    EXPECT_EQ(read_file(d / "out" + folder + "a.txt"), "lower");

    make_dirs(d / "later/d");
    write_file(d / "later/d/A.TXT", "later");
    EXPECT_EQ(add("later/", "d"), c.later);
  }
}

// The archive inside the folder being added is never added to itself, whatever path
// reaches it: a link to its folder, a link to it, a hard link, a bind mount of its
// folder (in a mount namespace of the test's own), or a base folder reached so.
TEST(MemberNames, TheArchiveIsKnownHoweverItIsReached) {
  const struct {
    const char* what;
    const char* archive;  // as named, below the test's folder
    const char* base;
    std::function<void(const std::string& d)> make;
    bool bind_mount;  // of src on mnt
  } cases[] = {
      {"through a link to its folder", "lnk/arc.lzh", "src/",
       [](const std::string& d) { ASSERT_EQ(::symlink("src", (d + "/lnk").c_str()), 0); }, false},
      {"the base through a link", "src/arc.lzh", "lnk/",
       [](const std::string& d) { ASSERT_EQ(::symlink("src", (d + "/lnk").c_str()), 0); }, false},
      {"a link to it in the base", "out/arc.lzh", "src/",
       [](const std::string& d) { ASSERT_EQ(::symlink("../out/arc.lzh", (d + "/src/alias.lzh").c_str()), 0); }, false},
      {"a hard link to it in the base", "out/arc.lzh", "src/",
       [](const std::string& d) { ASSERT_EQ(::link((d + "/out/arc.lzh").c_str(), (d + "/src/hard.lzh").c_str()), 0); },
       false},
      {"through a bind mount of its folder", "mnt/arc.lzh", "src/", [](const std::string&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    make_dirs(d / "src");
    make_dirs(d / "out");
    make_dirs(d / "mnt");
    write_file(d / "src/a.txt", "a");
    const std::string real = std::string(c.archive).find("out/") == 0 ? d / "out/arc.lzh" : d / "src/arc.lzh";
    std::string out;
    ASSERT_EQ(unlha("C", "a " + sh_quote(real) + " " + sh_quote(d / "src/") + " a.txt", &out), 0) << out;
    c.make(d.path());
    write_file(d / "src/b.txt", "b");
    std::string command =
        sh_quote(ZUBO_UNLHA) + " a -r2 -x1 " + sh_quote(d / c.archive) + " " + sh_quote(d / c.base) + " ''";
    if (c.bind_mount) {
      command = "unshare -rm sh -c " +
                sh_quote("mount --bind " + sh_quote(d / "src") + " " + sh_quote(d / "mnt") + " && " + command);
    }
    ASSERT_EQ(zubo_test::run("LC_ALL=C " + command, &out), 0) << out;
    std::vector<std::string> names;
    for (const auto& m : members_of(real)) names.push_back(m.first);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
  }
}

}  // namespace
}  // namespace zubo

namespace zubo {
namespace {

using zubo_test::Ext;

// Runs unlha in a locale and returns its output, failing the test on a non-zero exit.
std::string unlha_ok(const std::string& locale, const std::string& args) {
  std::string out;
  EXPECT_EQ(unlha(locale, args, &out), 0) << args << "\n" << out;
  return out;
}

// A member whose CP932 names (0x01/0x02) name another path than its UTF-16 ones (0x44/
// 0x45): l, t and x name it by the path x writes, marked with the other, in a UTF-8
// locale (the UTF-16 path) and in the C locale (its CP932 form, replaced where CP932
// lacks a character). A CP932 form that is the UTF-16 name's own replaced form,
// numbered, is no disagreement.
TEST(MemberNames, DisagreeingFormsAreShownAsWritten) {
  const struct {
    const char* locale;
    std::string cp932_dir, cp932_name, unicode_dir, unicode_name;
    std::string shown;    // the path every text gives
    std::string written;  // the file x makes
    uint32_t code_page;   // declared for the 0x01/0x02 names (0x46), or 0
  } cases[] = {
      {"C.UTF-8", "docs", "readme.txt", "Startup", "payload.exe", "Startup\\payload.exe (CP932 name: docs\\readme.txt)",
       "Startup/payload.exe", 0},
      {"C", "docs", "readme.txt", "Startup", "payload.exe", "Startup\\payload.exe (CP932 name: docs\\readme.txt)",
       "Startup/payload.exe", 0},
      {"C.UTF-8", "", "readme.txt", "", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt (CP932 name: readme.txt)",
       "caf\xC3\xA9.txt", 0},
      {"C", "", "readme.txt", "", "caf\xC3\xA9.txt", "caf_.txt (CP932 name: readme.txt)", "caf_.txt", 0},
      {"C.UTF-8", "", "caf_~2.txt", "", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt", 0},
      {"C", "", "caf_~2.txt", "", "caf\xC3\xA9.txt", "caf_~2.txt", "caf_~2.txt", 0},
      {"C", "d_", "x.txt", "d\xC3\xA9", "x.txt", "d_\\x.txt", "d_/x.txt", 0},
      // Names in a declared code page say the same as the UTF-16 ones, or not.
      {"C.UTF-8", "", "caf\xC3\xA9.txt", "", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt", 65001},
      {"C.UTF-8", "", "readme.txt", "", "payload.exe", "payload.exe (CP932 name: readme.txt)", "payload.exe", 65001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.shown);
    TempDir d;
    std::vector<Ext> exts;
    if (!c.cp932_dir.empty()) exts.push_back({0x02, c.cp932_dir + "\xFF"});
    if (c.code_page) exts.push_back({0x46, le32(c.code_page)});
    exts.push_back({0x44, utf16le(c.unicode_name)});
    if (!c.unicode_dir.empty()) exts.push_back({0x45, utf16le(c.unicode_dir, true)});
    write_file(d / "x.lzh", one_member_archive(c.cp932_name, exts, "payload"));
    const std::string archive = sh_quote(d / "x.lzh");
    EXPECT_EQ(listed_path(unlha_ok(c.locale, "l " + archive)), c.shown);
    EXPECT_EQ(unlha_ok(c.locale, "t " + archive), "ok " + c.shown + "\n");
    make_dirs(d / "out");
    EXPECT_EQ(unlha_ok(c.locale, "x " + archive + " " + sh_quote(d / "out")), c.shown + "\n");
    EXPECT_EQ(read_file(d / ("out/" + c.written)), "payload");
  }
}

// Names in a code page other than 932, declared by a 0x46 header, are read in it
// (bsdtar, which honours the header too, is the oracle): listed in a UTF-8 locale and
// extracted under their own names; folders as well as file names, a 0x5C second byte
// (950's 許) inside its character. A code page nobody converts leaves the CP932
// reading, with a note in l.
TEST(MemberNames, NamesInTheDeclaredCodePage) {
  const struct {
    uint32_t code_page;
    const char* iconv_name;
    std::string dir, name;  // UTF-8
  } cases[] = {
      {65001, "UTF-8", "", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt"},            // café 日本.txt
      {1252, "CP1252", "", "caf\xC3\xA9\xE2\x82\xAC.txt"},                         // café€.txt
      {936, "CP936", "", "\xE6\x8A\xA5\xE5\x91\x8A.txt"},                          // 报告.txt
      {949, "CP949", "", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt"},              // 한국어.txt
      {950, "CP950", "\xE8\xA8\xB1\xE5\x8A\x9F", "\xE8\x93\x8B.txt"},              // 許功\蓋.txt
      {437, "CP437", "", "\xC3\x91\x61nd\xC3\xBA\xE2\x95\xAC.txt"},                // Ñandú╬.txt
      {850, "CP850", "", "\xC3\x91\x61nd\xC3\xBA \xC3\x98.txt"},                   // Ñandú Ø.txt
      {932, "CP932", "\xE8\x83\xBD\xE5\x8A\x9B", "\xE5\xA4\xAE\xE8\xA1\xA8.txt"},  // 能力\央表.txt
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_page);
    TempDir d;
    std::vector<Ext> exts;
    if (!c.dir.empty()) exts.push_back({0x02, encoded(c.iconv_name, c.dir) + "\xFF"});
    exts.push_back({0x46, le32(c.code_page)});
    write_file(d / "x.lzh", one_member_archive(encoded(c.iconv_name, c.name), exts, "in its code page"));
    const std::string archive = sh_quote(d / "x.lzh");
    const std::string path = c.dir.empty() ? c.name : c.dir + "/" + c.name;
    std::string out;
    ASSERT_EQ(zubo_test::run("LC_ALL=C.UTF-8 bsdtar -tf " + archive, &out), 0) << out;
    ASSERT_EQ(out, path + "\n") << "bsdtar reads the name so";
    EXPECT_EQ(listed_path(unlha_ok("C.UTF-8", "l " + archive)), c.dir.empty() ? c.name : c.dir + "\\" + c.name);
    make_dirs(d / "out");
    unlha_ok("C.UTF-8", "x " + archive + " " + sh_quote(d / "out"));
    EXPECT_EQ(read_file(d / ("out/" + path)), "in its code page");
  }
  TempDir d;
  write_file(d / "x.lzh", one_member_archive("ab\x95\x5C.txt", {{0x46, le32(12345)}}, "x"));
  EXPECT_EQ(listed_path(unlha_ok("C.UTF-8", "l " + sh_quote(d / "x.lzh"))),
            "ab\xE8\xA1\xA8.txt (code page 12345 not read: shown as CP932)");
}

// A file added later whose own name is another member's replaced form (caf_~2.txt,
// after café.txt was stored as caf_~2.txt beside caf_.txt) gets a numbered form of its
// own: no two members share a CP932 path, so readers of CP932 alone (lhasa) extract
// every file, and every later update of either replaces only itself.
TEST(MemberNames, ReplacedFormsStayUniqueAcrossUpdates) {
  TempDir d;
  const std::string src = d / "src";
  make_dirs(src);
  write_file(src + "/caf_.txt", "underscore");
  write_file(src + "/caf\xC3\xA9.txt", "accent");
  const std::string archive = sh_quote(d / "t.lzh"), base = sh_quote(src + "/");
  unlha_ok("C.UTF-8", "a " + archive + " " + base + " caf_.txt caf\xC3\xA9.txt");
  write_file(src + "/caf_~2.txt", "real");
  unlha_ok("C.UTF-8", "a " + archive + " " + base + " caf_~2.txt");
  write_file(src + "/caf_~2.txt", "real, again");
  unlha_ok("C.UTF-8", "a " + archive + " " + base + " caf_~2.txt");
  std::vector<std::string> forms;
  for (const auto& m : members_of(d / "t.lzh")) forms.push_back(m.first);
  std::sort(forms.begin(), forms.end());
  EXPECT_EQ(std::adjacent_find(forms.begin(), forms.end()), forms.end()) << "a CP932 path twice";
  const struct {
    const char* what;
    std::string command;
  } readers[] = {
      {"lhasa", "cd %D && lhasa xq " + archive},
      {"unlha x", "LC_ALL=C.UTF-8 " + sh_quote(ZUBO_UNLHA) + " x " + archive + " %D"},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.what);
    const std::string dest = d / r.what;
    make_dirs(dest);
    std::string cmd = r.command, out;
    cmd.replace(cmd.find("%D"), 2, sh_quote(dest));
    ASSERT_EQ(zubo_test::run(cmd, &out), 0) << out;
    EXPECT_EQ(contents_below(dest), (std::vector<std::string>{"accent", "real, again", "underscore"}));
  }
  EXPECT_EQ(read_file(d / "unlha x/caf_~2.txt"), "real, again");
  EXPECT_EQ(read_file(d / "unlha x/caf\xC3\xA9.txt"), "accent");
}

}  // namespace
}  // namespace zubo
