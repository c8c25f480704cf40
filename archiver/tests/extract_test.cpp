// `x`, `t` and `l` through the engine's entry: extraction that never destroys a file
// that was there, skips unsafe members (and only them), stays within the limits `a`
// reads back, and reports every member by a printable name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "archive.h"
#include "codec/codec.h"
#include "craft.h"
#include "engine.h"
#include "errors.h"
#include "extract.h"
#include "limits.h"
#include "methods.h"
#include "posix_filesystem.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::Craft;
using zubo_test::TempDir;

// The POSIX file system under Windows' name rules, as the DLL extracts.
class WindowsRulesFs : public PosixFileSystem {
 public:
  bool windows_names() const override { return true; }
};

std::string end_marker() { return std::string(1, '\0'); }

// A stored level-2 member; `path` is '\' separated.
std::string member(const std::string& path, const std::string& content) {
  return zubo_test::level2(zubo_test::stored("-lh0-", path, content));
}

std::string member(Craft c) { return zubo_test::level2(c); }

struct Outcome {
  Status status;
  std::string text;
};

Outcome run_words(FileSystem& fs, const std::vector<std::string>& words) {
  Outcome r;
  r.status = run_command_words(fs, words, nullptr, r.text);
  return r;
}

Outcome extract(const std::string& archive, const std::string& out, bool windows_rules = false,
                const std::vector<std::string>& switches = {}) {
  PosixFileSystem posix;
  WindowsRulesFs windows;
  std::vector<std::string> words = {"x"};
  words.insert(words.end(), switches.begin(), switches.end());
  words.push_back(archive);
  words.push_back(out);
  return run_words(windows_rules ? static_cast<FileSystem&>(windows) : posix, words);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Work files of ours anywhere below dir.
std::vector<std::string> work_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& f : zubo_test::tree(dir)) {
    const std::string leaf = f.substr(f.rfind('/', f.size() - 2) + 1);
    if (is_work_file_name(leaf)) found.push_back(f);
  }
  return found;
}

// A member that fails leaves the file of its name as it was (or absent), and no work
// file; the good member beside it is still extracted.
TEST(Extract, AFailingMemberNeverTouchesTheFileOfItsName) {
  Craft bad_crc = zubo_test::stored("-lh0-", "v.txt", "new contents");
  bad_crc.crc ^= 1;
  Craft unknown = zubo_test::stored("-lh9-", "v.txt", "new contents");
  Craft garbage = zubo_test::stored("-lh5-", "v.txt", zubo_test::random_bytes(500, 3));
  garbage.orig_size = 2000;
  Craft too_long = zubo_test::stored("-lh0-", "v.txt", "new contents");
  too_long.orig_size -= 1;  // decodes to a byte more than the header says
  too_long.crc = zubo_test::crc16_of("new content");
  Craft too_short = zubo_test::stored("-lh0-", "v.txt", "new contents");
  too_short.orig_size += 1;
  const struct {
    const char* what;
    Craft bad;
    int code;
  } cases[] = {
      {"CRC mismatch", bad_crc, kErrDamagedArchive},
      {"a method we do not know", unknown, kErrUnsupported},
      {"a stream that does not decode", garbage, kErrDamagedArchive},
      {"more bytes than announced", too_long, kErrDamagedArchive},
      {"fewer bytes than announced", too_short, kErrDamagedArchive},
  };
  for (const auto& c : cases) {
    for (bool existed : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (existed ? ", file existed" : ", no file"));
      TempDir d;
      zubo_test::write_file(d / "a.lzh", member("g.txt", "good") + member(c.bad) + end_marker());
      zubo_test::make_dirs(d / "out");
      if (existed) zubo_test::write_file(d / "out/v.txt", "precious");
      Outcome r = extract(d / "a.lzh", d / "out");
      EXPECT_EQ(r.status.code, c.code) << r.text;
      EXPECT_TRUE(has(r.text, "v.txt")) << r.text;
      EXPECT_EQ(zubo_test::read_file(d / "out/g.txt"), "good");
      if (existed) {
        EXPECT_EQ(zubo_test::read_file(d / "out/v.txt"), "precious");
      } else {
        EXPECT_FALSE(zubo_test::exists(d / "out/v.txt"));
      }
      EXPECT_EQ(work_files(d / "out"), std::vector<std::string>{});
    }
  }
}

// A good member replaces the file of its name; with -n1 the file stays and the member
// is skipped, which is no failure.
TEST(Extract, ReplaceOrSkipExisting) {
  const struct {
    std::vector<std::string> switches;
    std::string expect_a;
    bool skipped;
  } cases[] = {
      {{}, "theirs", false},
      {{"-n1"}, "mine", true},
      {{"-n1", "-n0"}, "theirs", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect_a);
    TempDir d;
    zubo_test::write_file(d / "a.lzh", member("a.txt", "theirs") + member("b.txt", "b") + end_marker());
    zubo_test::make_dirs(d / "out");
    zubo_test::write_file(d / "out/a.txt", "mine");
    Outcome r = extract(d / "a.lzh", d / "out", false, c.switches);
    EXPECT_TRUE(r.status.ok()) << r.text;
    EXPECT_EQ(zubo_test::read_file(d / "out/a.txt"), c.expect_a);
    EXPECT_EQ(zubo_test::read_file(d / "out/b.txt"), "b");
    EXPECT_EQ(has(r.text, "skipped (exists): a.txt"), c.skipped) << r.text;
  }
}

// Which names are unsafe, under POSIX and under Windows rules. An unsafe member is
// skipped with its name and a failure; good.txt beside it is always extracted.
TEST(Extract, UnsafeMembersAreSkippedAndTheOthersExtracted) {
  const struct {
    std::string path;  // as stored in the name header ('\' separates)
    bool posix_ok, windows_ok;
    std::string lands;  // where it lands when extracted, '/' separated
  } cases[] = {
      {"CON", true, false, "CON"},
      {"con.txt", true, false, "con.txt"},
      {"d\\aux\\f.txt", true, false, "d/aux/f.txt"},
      {"LPT1.tar.gz", true, false, "LPT1.tar.gz"},
      {"com9", true, false, "com9"},
      {"Nul ", true, false, "Nul "},
      {"COM10", true, true, "COM10"},
      {"com0", true, false, "com0"},
      {"LPT0.txt", true, false, "LPT0.txt"},
      {"NUL .txt", true, false, "NUL .txt"},  // blanks before the dot
      {"com1  .log", true, false, "com1  .log"},
      {"Aux..txt", true, false, "Aux..txt"},
      {"conin$", true, false, "conin$"},
      {"d\\CONOUT$.x\\f.txt", true, false, "d/CONOUT$.x/f.txt"},
      {"CONSOLE.txt", true, true, "CONSOLE.txt"},
      {"dot.", true, false, "dot."},
      {"blank ", true, false, "blank "},
      {"x:y", true, false, "x:y"},
      {"a<b", true, false, "a<b"},
      {"\x83\x7C.txt", true, true, "\x83\x7C.txt"},  // 0x7C as a second byte is no '|'
      {"C:\\evil.txt", false, false, ""},
      {"c:\\evil.txt", false, false, ""},  // a drive in any case, on POSIX as on Windows
      {"c:evil.txt", true, false, "c:evil.txt"},
      {"..\\evil.txt", false, false, ""},
      {"a\\..\\..\\evil.txt", false, false, ""},
      {".\\fine.txt", true, true, "fine.txt"},
      {"~unlha0000FFFF-x1.tmp", false, false, ""},  // a later run would take it for its own leftover
  };
  for (const auto& c : cases) {
    for (bool windows : {false, true}) {
      SCOPED_TRACE(c.path + (windows ? " (Windows rules)" : " (POSIX)"));
      const bool ok = windows ? c.windows_ok : c.posix_ok;
      TempDir d;
      zubo_test::write_file(d / "a.lzh", member(c.path, "evil") + member("good.txt", "good") + end_marker());
      zubo_test::make_dirs(d / "out");
      Outcome r = extract(d / "a.lzh", d / "out", windows);
      EXPECT_EQ(zubo_test::read_file(d / "out/good.txt"), "good");
      if (ok) {
        EXPECT_TRUE(r.status.ok()) << r.text;
        EXPECT_EQ(zubo_test::read_file(d / ("out/" + c.lands)), "evil");
      } else {
        EXPECT_EQ(r.status.code, kErrUnsafePath) << r.text;
        EXPECT_TRUE(has(r.text, "error 0x8013: member path leads outside the target folder: " + c.path)) << r.text;
        EXPECT_EQ(zubo_test::tree(d / "out"), std::vector<std::string>{"good.txt"});
      }
    }
  }
}

// A member with UTF-16 names (0x44/0x45) is extracted under them where the file system
// can name them, and both of its forms must be safe: a reader that knows only one takes
// that one. A UTF-8 name is checked byte for byte ('|' after the bytes E3 81 81 of "ぁ"
// is a '|', though as CP932 the 0x81 before it would be a lead byte).
TEST(Extract, UnicodeNamesAreExtractedUnderTheirOwnRules) {
  const struct {
    PathParts cp932, unicode;
    bool posix_ok, windows_ok;
    PathParts lands;  // in a UTF-8 locale
  } cases[] = {
      {{"x_.txt"}, {"x\xE4\xB8\x82.txt"}, true, true, {"x\xE4\xB8\x82.txt"}},
      {{"d_", "e_"}, {"d\xE2\x80\x94", "e\xF0\x9F\x98\x80"}, true, true, {"d\xE2\x80\x94", "e\xF0\x9F\x98\x80"}},
      {{"x.txt"}, {"CON"}, true, false, {"CON"}},
      {{"ok.txt"}, {"\xE3\x81\x81|.txt"}, true, false, {"\xE3\x81\x81|.txt"}},
      {{"CON"}, {"x\xE4\xB8\x82"}, true, false, {"x\xE4\xB8\x82"}},
      {{"ok.txt"}, {"..", "evil.txt"}, false, false, {}},
      {{"ok.txt"}, {"C:", "evil.txt"}, false, false, {}},
      {{"d", "x_y"}, {"d", "x:y"}, true, false, {"d", "x:y"}},  // as for CP932 names: ':' is a drive only first
      // The ports Windows also reserves with a superscript digit, in a folder too.
      {{"COM_"}, {"COM\xC2\xB9"}, true, false, {"COM\xC2\xB9"}},
      {{"LPT_.txt"}, {"lpt\xC2\xB2.txt"}, true, false, {"lpt\xC2\xB2.txt"}},
      {{"COM_", "f"}, {"Com\xC2\xB3", "f"}, true, false, {"Com\xC2\xB3", "f"}},
      {{"COM_"}, {"COM\xC2\xB4"}, true, true, {"COM\xC2\xB4"}},  // only 1-3 have a superscript port
  };
  for (const auto& c : cases) {
    for (bool windows : {false, true}) {
      SCOPED_TRACE(join_path(c.unicode, '/') + (windows ? " (Windows rules)" : " (POSIX)"));
      PosixFileSystem posix;
      WindowsRulesFs win;
      FileSystem& fs = windows ? static_cast<FileSystem&>(win) : posix;
      posix.set_name_encoding("UTF-8");
      win.set_name_encoding("UTF-8");
      MemberHeader h;
      h.path = c.cp932;
      h.unicode_path = c.unicode;
      PathParts parts;
      Status st = extraction_target(fs, h, parts);
      if (windows ? c.windows_ok : c.posix_ok) {
        EXPECT_TRUE(st.ok()) << st.message();
        EXPECT_EQ(parts, c.lands);
      } else {
        EXPECT_EQ(st.code, kErrUnsafePath) << st.message();
      }
    }
  }
}

// Under Windows' rules A.txt and a.txt are one file: the second member of such a pair
// never replaces what the first became (an archive made where case counts may hold
// both). The same name twice is a later version, as ever; POSIX keeps both files.
TEST(Extract, NamesThatDifferOnlyInCaseNeverReplaceEachOther) {
  TempDir d;
  zubo_test::write_file(d / "a.lzh", member("d\\A.txt", "upper") + member("D\\a.txt", "lower") +
                                         member("same.txt", "old") + member("same.txt", "new") + end_marker());
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "Windows rules" : "POSIX");
    const std::string out = d / (windows ? "win" : "posix");
    zubo_test::make_dirs(out);
    Outcome r = extract(d / "a.lzh", out, windows);
    EXPECT_EQ(zubo_test::read_file(out + "/same.txt"), "new");
    EXPECT_EQ(zubo_test::read_file(out + "/d/A.txt"), "upper");
    if (windows) {
      EXPECT_EQ(r.status.code, kErrCannotExtract) << r.text;
      EXPECT_TRUE(has(r.text, "D\\a.txt (an earlier member has this name in another case: d\\A.txt)")) << r.text;
      EXPECT_EQ(zubo_test::tree(out), (std::vector<std::string>{"d/", "d/A.txt", "same.txt"}));
    } else {
      EXPECT_TRUE(r.status.ok()) << r.text;
      EXPECT_EQ(zubo_test::read_file(out + "/D/a.txt"), "lower");
    }
  }
}

// A member without a name is reported by its number, never counted as extracted.
TEST(Extract, AnEmptyNameIsReported) {
  TempDir d;
  Craft nameless = zubo_test::stored("-lh0-", "", "lost");
  zubo_test::write_file(d / "a.lzh", member("good.txt", "good") + member(nameless) + end_marker());
  zubo_test::make_dirs(d / "out");
  Outcome r = extract(d / "a.lzh", d / "out");
  EXPECT_EQ(r.status.code, kErrDamagedArchive);
  EXPECT_TRUE(has(r.text, "(member 2 has no name)")) << r.text;
  EXPECT_EQ(zubo_test::tree(d / "out"), std::vector<std::string>{"good.txt"});
}

// `x` makes nothing deeper or longer than `a` reads back: at the limits the tree
// extracts and `a` adds it all again; one past them the member is skipped.
TEST(Extract, DepthAndLengthStayWithinWhatAReadsBack) {
  std::string deep;
  for (int i = 1; i < kMaxDepth; ++i) deep += "d\\";
  std::string longest = std::string(200, 'p') + "\\" + std::string(200, 'q') + "\\" + std::string(200, 'r') + "\\" +
                        std::string(200, 's') + "\\" + std::string(200, 't') + "\\";
  longest += std::string(kMaxMemberPathBytes - longest.size(), 'f');
  const struct {
    std::string path;
    int code;
  } cases[] = {
      {deep + "f.txt", kOk},
      {deep + "d\\f.txt", kErrTooDeep},
      {longest, kOk},
      {longest + "x", kErrNameTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size());
    TempDir d;
    zubo_test::write_file(d / "a.lzh", member(c.path, "leaf") + member("good.txt", "good") + end_marker());
    zubo_test::make_dirs(d / "out");
    Outcome r = extract(d / "a.lzh", d / "out");
    EXPECT_EQ(r.status.code, c.code) << r.text;
    EXPECT_EQ(zubo_test::read_file(d / "out/good.txt"), "good");
    if (c.code != kOk) {
      EXPECT_EQ(zubo_test::tree(d / "out"), std::vector<std::string>{"good.txt"});
      continue;
    }
    PosixFileSystem fs;
    Outcome back = run_words(fs, {"a", "-r2", "-x1", d / "back.lzh", d / "out/", ""});
    ASSERT_TRUE(back.status.ok()) << back.status.message();
    Outcome listed = run_words(fs, {"l", d / "back.lzh"});
    EXPECT_TRUE(has(listed.text, c.path + "\n")) << listed.text.substr(0, 300);
  }
}

// Control characters and bytes that are no CP932 character never reach the output raw.
TEST(Extract, NamesAreShownEscaped) {
  TempDir d;
  const std::string name = "\x1B]0;owned\x07\x1B[2J\x7F\x80\x81.txt";
  Craft bad = zubo_test::stored("-lh0-", name, "x");
  bad.crc ^= 1;
  zubo_test::write_file(d / "a.lzh", member(bad) + end_marker());
  zubo_test::make_dirs(d / "out");
  PosixFileSystem fs;
  const std::string shown = "\\x1B]0;owned\\x07\\x1B[2J\\x7F\\x80\\x81.txt";
  for (const Outcome& r :
       {run_words(fs, {"l", d / "a.lzh"}), run_words(fs, {"t", d / "a.lzh"}), extract(d / "a.lzh", d / "out")}) {
    EXPECT_TRUE(has(r.text, shown)) << r.text;
    EXPECT_TRUE(std::none_of(r.text.begin(), r.text.end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return (c < 0x20 && c != '\n') || c == 0x7F || c == 0x80;
    })) << r.text;
  }
}

// `t` checks every member and names each bad one; the first failure is the result.
TEST(Extract, TestReportsEveryMember) {
  TempDir d;
  Craft bad = zubo_test::stored("-lh0-", "bad.txt", "bad");
  bad.crc ^= 1;
  zubo_test::write_file(d / "a.lzh", member("one.txt", "1") + member(bad) + member("three.txt", "3") +
                                         member(zubo_test::stored("-lh9-", "nine.txt", "9")) + end_marker());
  PosixFileSystem fs;
  Outcome r = run_words(fs, {"t", d / "a.lzh"});
  EXPECT_EQ(r.status.code, kErrDamagedArchive);
  EXPECT_EQ(r.text,
            "ok one.txt\n"
            "error 0x8011: damaged archive: bad.txt\n"
            "ok three.txt\n"
            "error 0x8012: unsupported header level or method: -lh9- nine.txt\n");
}

// A Unix archiver's symbolic link is listed, and never made by `x`.
TEST(Extract, SymbolicLinksAreListedNotCreated) {
  TempDir d;
  Craft link;
  link.method = "-lhd-";
  link.os = 'U';
  link.name = "ln|/etc/passwd";
  zubo_test::write_file(d / "a.lzh", member(link) + member("f.txt", "f") + end_marker());
  zubo_test::make_dirs(d / "out");
  PosixFileSystem fs;
  Outcome l = run_words(fs, {"l", d / "a.lzh"});
  EXPECT_TRUE(has(l.text, " ln -> /etc/passwd\n")) << l.text;
  Outcome x = extract(d / "a.lzh", d / "out");
  EXPECT_TRUE(x.status.ok()) << x.text;
  EXPECT_TRUE(has(x.text, "not created (a symbolic link): ln -> /etc/passwd")) << x.text;
  EXPECT_EQ(zubo_test::tree(d / "out"), std::vector<std::string>{"f.txt"});
}

// A MacBinary file from a classic Mac OS archiver: the data fork alone, under the
// member's name, but only when the header is valid and its lengths fit.
TEST(Extract, MacBinaryMembersGiveTheirDataFork) {
  auto macbinary = [](const std::string& data, const std::string& res, uint32_t data_len) {
    std::string h(128, '\0');
    h[1] = 5;
    h.replace(2, 5, "Hello");
    for (int i = 0; i < 4; ++i) h[83 + i] = static_cast<char>(data_len >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) h[87 + i] = static_cast<char>(res.size() >> (24 - 8 * i));
    std::string padded = data + std::string((128 - data.size() % 128) % 128, '\0');
    return h + padded + res;
  };
  const std::string data = zubo_test::text_bytes(300, 4), res = "resource fork";
  const std::string valid = macbinary(data, res, static_cast<uint32_t>(data.size()));
  const std::string too_long = macbinary(data, res, 5000);
  std::string bad_name = valid;
  bad_name[1] = 0;
  const struct {
    const char* what;
    uint8_t os;
    std::string stored;
    std::string extracted;
  } cases[] = {
      {"valid", 'm', valid, data},
      {"data fork longer than the member", 'm', too_long, too_long},
      {"no name length", 'm', bad_name, bad_name},
      {"shorter than a MacBinary header", 'm', "short", "short"},
      {"not from a Mac", 'M', valid, valid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    Craft m = zubo_test::stored("-lh0-", "Hello", c.stored);
    m.os = c.os;
    zubo_test::write_file(d / "a.lzh", member(m) + end_marker());
    zubo_test::make_dirs(d / "out");
    Outcome r = extract(d / "a.lzh", d / "out");
    ASSERT_TRUE(r.status.ok()) << r.text;
    EXPECT_EQ(zubo_test::read_file(d / "out/Hello"), c.extracted);
  }
}

struct StringSink : lzh::ByteSink {
  bool write(const uint8_t* d, size_t n) override {
    out.append(reinterpret_cast<const char*>(d), n);
    return true;
  }
  std::string out;
};

std::string encoded(lzh::Method m, const std::string& data) {
  lzh::Encoder e(m);
  StringSink s;
  e.write(reinterpret_cast<const uint8_t*>(data.data()), data.size(), s);
  e.finish(s);
  return s.out;
}

// Every method of the method table, through `x`: where the codec decodes it, the
// member's bytes come out (lhasa extracting the same archive to the same bytes); where
// it does not yet, the member is reported unsupported and leaves nothing. Methods
// without a stream of ours are checked with an empty member.
TEST(Extract, EveryMethodOfTheTable) {
  // Short enough for -lh4-'s 4 KiB window: an -lh5- stream of it is an -lh4- stream.
  const std::string text = zubo_test::text_bytes(4000, 9);
  const struct {
    const char* method;
    lzh::Method codec;
    std::string stream;  // empty: only the empty member
  } cases[] = {
      {"-lh0-", lzh::Method::lh0, text},
      {"-lh1-", lzh::Method::lh1, ""},
      {"-lh4-", lzh::Method::lh4, encoded(lzh::Method::lh5, text)},
      {"-lh5-", lzh::Method::lh5, encoded(lzh::Method::lh5, text)},
      {"-lh6-", lzh::Method::lh6, encoded(lzh::Method::lh6, text)},
      {"-lh7-", lzh::Method::lh7, encoded(lzh::Method::lh7, text)},
      {"-lzs-", lzh::Method::lzs, zubo_test::lzs_literals(text)},
      {"-lz4-", lzh::Method::lz4, text},
      {"-lz5-", lzh::Method::lz5, zubo_test::lz5_literals(text)},
      {"-pm0-", lzh::Method::pm0, text},
      {"-pm1-", lzh::Method::pm1, ""},
      {"-pm2-", lzh::Method::pm2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const MethodInfo* info = find_method(c.method);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->codec, c.codec);
    const bool decodes = lzh::can_decode(c.codec);
    TempDir d;
    Craft empty = zubo_test::stored(c.method, "empty.bin", "");
    std::string archive = zubo_test::level0(empty);
    if (!c.stream.empty()) {
      Craft full = zubo_test::stored(c.method, "full.txt", text);
      full.data = c.stream;
      archive += zubo_test::level0(full);
    }
    zubo_test::write_file(d / "a.lzh", archive + end_marker());
    zubo_test::make_dirs(d / "out");
    Outcome r = extract(d / "a.lzh", d / "out");
    if (decodes) {
      EXPECT_TRUE(r.status.ok()) << r.text;
      EXPECT_EQ(zubo_test::read_file(d / "out/empty.bin"), "");
      if (!c.stream.empty()) {
        EXPECT_EQ(zubo_test::read_file(d / "out/full.txt"), text);
      }
    } else {
      EXPECT_EQ(r.status.code, kErrUnsupported) << r.text;
      EXPECT_TRUE(has(r.text, c.method + std::string(" empty.bin"))) << r.text;
      EXPECT_EQ(zubo_test::tree(d / "out"), std::vector<std::string>{});
    }
    if (c.stream.empty()) continue;
    // lhasa reads every one of these methods: our stream must give it the same bytes.
    std::string log;
    zubo_test::make_dirs(d / "lhasa");
    ASSERT_EQ(zubo_test::run("cd " + zubo_test::sh_quote(d / "lhasa") + " && lha xq ../a.lzh", &log), 0) << log;
    EXPECT_EQ(zubo_test::read_file(d / "lhasa/full.txt"), text);
  }
}

// The unlha tool killed before each of its steps that change the file system: every
// file is then its old self or the member's whole bytes, nothing else but work files
// of our shape is left, and the next run removes those and finishes the job.
TEST(Extract, KilledAnywhereLeavesOldOrNewFilesAndTheNextRunCleansUp) {
  TempDir d;
  const std::string unlha = zubo_test::sh_quote(ZUBO_UNLHA);
  zubo_test::make_dirs(d / "src/sub");
  const std::string a = zubo_test::text_bytes(200000, 5), b = zubo_test::random_bytes(3 << 20, 6), c = "c";
  zubo_test::write_file(d / "src/a.txt", a);
  zubo_test::write_file(d / "src/sub/b.bin", b);
  zubo_test::write_file(d / "src/c.txt", c);
  std::string log;
  ASSERT_EQ(zubo_test::run(unlha + " a -r2 -x1 " + zubo_test::sh_quote(d / "x.lzh") + " " +
                               zubo_test::sh_quote(d / "src/") + " ''",
                           &log),
            0)
      << log;
  const std::string out = d / "out",
                    x = unlha + " x " + zubo_test::sh_quote(d / "x.lzh") + " " + zubo_test::sh_quote(out);
  int kills = 0;
  bool finished = false;
  for (int k = 1; k <= 500 && !finished; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    zubo_test::run("rm -rf " + zubo_test::sh_quote(out));
    zubo_test::make_dirs(out + "/sub");
    zubo_test::write_file(out + "/a.txt", "old a");
    zubo_test::write_file(out + "/sub/b.bin", "old b");
    const int status = zubo_test::run("UNLHA_KILL_AT=" + std::to_string(k) + " " + x, &log);
    finished = status == 0;
    if (!finished) {
      ASSERT_NE(status, 1) << log;  // killed, not failed
      ++kills;
    }
    const std::string got_a = zubo_test::read_file(out + "/a.txt"), got_b = zubo_test::read_file(out + "/sub/b.bin");
    EXPECT_TRUE(got_a == "old a" || got_a == a) << got_a.size();
    EXPECT_TRUE(got_b == "old b" || got_b == b) << got_b.size();
    if (zubo_test::exists(out + "/c.txt")) {
      EXPECT_EQ(zubo_test::read_file(out + "/c.txt"), c);
    }
    std::vector<std::string> others;
    for (const std::string& f : zubo_test::tree(out)) {
      if (f != "a.txt" && f != "sub/" && f != "sub/b.bin" && f != "c.txt") others.push_back(f);
    }
    EXPECT_EQ(others, work_files(out));
    if (finished) break;
    ASSERT_EQ(zubo_test::run(x, &log), 0) << log;
    EXPECT_EQ(zubo_test::tree(out), (std::vector<std::string>{"a.txt", "c.txt", "sub/", "sub/b.bin"}));
    EXPECT_EQ(zubo_test::read_file(out + "/sub/b.bin"), b);
  }
  EXPECT_TRUE(finished) << "the extraction never ran to its end without a kill";
  EXPECT_GT(kills, 5);
}

// A write that fails (here: the file size limit) keeps the file that was there.
TEST(Extract, AFailedWriteKeepsTheOldFile) {
  TempDir d;
  const std::string unlha = zubo_test::sh_quote(ZUBO_UNLHA);
  zubo_test::make_dirs(d / "src");
  zubo_test::write_file(d / "src/big.bin", zubo_test::random_bytes(300000, 2));
  std::string log;
  ASSERT_EQ(
      zubo_test::run(
          unlha + " a " + zubo_test::sh_quote(d / "x.lzh") + " " + zubo_test::sh_quote(d / "src/") + " big.bin", &log),
      0)
      << log;
  zubo_test::make_dirs(d / "out");
  zubo_test::write_file(d / "out/big.bin", "old");
  EXPECT_EQ(zubo_test::run("trap '' XFSZ; ulimit -f 16; " + unlha + " x " + zubo_test::sh_quote(d / "x.lzh") + " " +
                               zubo_test::sh_quote(d / "out"),
                           &log),
            1);
  EXPECT_TRUE(has(log, "error 0x8034: cannot write an extracted file: big.bin")) << log;
  EXPECT_EQ(zubo_test::tree(d / "out"), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(zubo_test::read_file(d / "out/big.bin"), "old");
}

// The extraction part of the POSIX file system: what each call promises.
TEST(Extract, PosixExtractionPartKeepsItsPromises) {
  TempDir d;
  PosixFileSystem fs;
  std::unique_ptr<ExtractFolder> root, sub, link;
  ASSERT_EQ(fs.open_extract_root(d / "out", root), FsStatus::ok);  // made when missing
  bool is_link = true;
  ASSERT_EQ(root->open_folder("sub", sub, is_link), FsStatus::ok);
  EXPECT_FALSE(is_link);
  zubo_test::make_dirs(d / "outside");
  ASSERT_EQ(::symlink((d / "outside").c_str(), (d / "out/ln").c_str()), 0);
  EXPECT_NE(root->open_folder("ln", link, is_link), FsStatus::ok);
  EXPECT_TRUE(is_link);
  zubo_test::write_file(d / "out/sub/f", "old");
  EXPECT_TRUE(sub->has_entry("f"));
  EXPECT_FALSE(sub->has_entry("g"));
  ExtractedMeta meta;
  meta.times.last_write = 116444736000000000ULL + 1500000000ULL * 10000000ULL;
  auto written = [&](const std::string& bytes) {
    std::unique_ptr<ExtractedFile> f;
    EXPECT_EQ(sub->create_work_file(f), FsStatus::ok);
    EXPECT_EQ(f->write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), FsStatus::ok);
    EXPECT_EQ(work_files(d / "out").size(), 1u);
    return f;
  };
  // Without replacing, a name that exists stays as it is.
  FileId id;
  EXPECT_EQ(written("new")->publish("f", false, meta, id), FsStatus::in_use);
  EXPECT_EQ(zubo_test::read_file(d / "out/sub/f"), "old");
  // Replacing puts the whole file in its place, with its time; its identity is the
  // one its name reaches.
  EXPECT_EQ(written("new")->publish("f", true, meta, id), FsStatus::ok);
  EXPECT_EQ(zubo_test::read_file(d / "out/sub/f"), "new");
  struct stat st;
  ASSERT_EQ(::stat((d / "out/sub/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1500000000);
  EXPECT_TRUE(id.known);
  EXPECT_EQ(id, sub->entry_identity("f"));
  EXPECT_EQ(id.file, static_cast<uint64_t>(st.st_ino));
  EXPECT_FALSE(sub->entry_identity("g").known);
  // A link is known as itself, not as what it leads to.
  struct stat outside;
  ASSERT_EQ(::stat((d / "outside").c_str(), &outside), 0);
  EXPECT_TRUE(root->entry_identity("ln").known);
  EXPECT_NE(root->entry_identity("ln").file, static_cast<uint64_t>(outside.st_ino));
  // A work file dropped without publishing goes.
  written("dropped");
  EXPECT_EQ(zubo_test::tree(d / "outside"), std::vector<std::string>{});
  EXPECT_EQ(zubo_test::tree(d / "out"), (std::vector<std::string>{"ln", "sub/", "sub/f"}));
}

// Names the system takes for one are one file only within one folder: A.txt and a.txt
// in different folders are two files under any rules.
TEST(Extract, CasePairsInDifferentFoldersAreBothExtracted) {
  TempDir d;
  zubo_test::write_file(d / "a.lzh", member("x\\A.txt", "upper in x") + member("y\\a.txt", "lower in y") +
                                         member("y\\A.txt", "upper in y") + end_marker());
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "Windows rules" : "POSIX");
    const std::string out = d / (windows ? "win" : "posix");
    zubo_test::make_dirs(out);
    Outcome r = extract(d / "a.lzh", out, windows);
    EXPECT_EQ(zubo_test::read_file(out + "/x/A.txt"), "upper in x");
    EXPECT_EQ(zubo_test::read_file(out + "/y/a.txt"), "lower in y");
    if (windows) {
      // Only the pair inside y is one name.
      EXPECT_EQ(r.status.code, kErrCannotExtract) << r.text;
      EXPECT_TRUE(has(r.text, "y\\A.txt (an earlier member has this name in another case: y\\a.txt)")) << r.text;
      EXPECT_FALSE(zubo_test::exists(out + "/y/A.txt"));
    } else {
      EXPECT_TRUE(r.status.ok()) << r.text;
      EXPECT_EQ(zubo_test::read_file(out + "/y/A.txt"), "upper in y");
    }
  }
}

// Of several failures the result is the first one's, whatever comes after it; every
// failure has its line.
TEST(Extract, TheResultIsTheFirstFailure) {
  Craft bad_crc = zubo_test::stored("-lh0-", "bad.txt", "bad");
  bad_crc.crc ^= 1;
  const Craft unknown = zubo_test::stored("-lh9-", "nine.txt", "9");
  const struct {
    const char* what;
    std::string archive;
    int code;
  } cases[] = {
      {"bad CRC, then unknown method", member(bad_crc) + member("ok.txt", "ok") + member(unknown), kErrDamagedArchive},
      {"unknown method, then bad CRC", member(unknown) + member("ok.txt", "ok") + member(bad_crc), kErrUnsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    zubo_test::write_file(d / "a.lzh", c.archive + end_marker());
    Outcome r = extract(d / "a.lzh", d / "out");
    EXPECT_EQ(r.status.code, c.code) << r.text;
    EXPECT_TRUE(has(r.text, "error 0x8011: damaged archive: bad.txt\n")) << r.text;
    EXPECT_TRUE(has(r.text, "error 0x8012: unsupported header level or method: -lh9- nine.txt\n")) << r.text;
    EXPECT_EQ(zubo_test::tree(d / "out"), std::vector<std::string>{"ok.txt"});
  }
}

// -n1 publishes by linking the work file to the name and removing the work file: what
// it leaves is the members and the files that were there, no work file, no second link.
TEST(Extract, SkipExistingLeavesOnlyTheMembers) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "a.txt was there" : "empty folder");
    TempDir d;
    zubo_test::write_file(d / "a.lzh", member("a.txt", "theirs") + member("s\\b.txt", "b") + end_marker());
    zubo_test::make_dirs(d / "out");
    if (existed) zubo_test::write_file(d / "out/a.txt", "mine");
    Outcome r = extract(d / "a.lzh", d / "out", false, {"-n1"});
    EXPECT_TRUE(r.status.ok()) << r.text;
    EXPECT_EQ(zubo_test::tree(d / "out"), (std::vector<std::string>{"a.txt", "s/", "s/b.txt"}));
    EXPECT_EQ(zubo_test::read_file(d / "out/a.txt"), existed ? "mine" : "theirs");
    struct stat st;
    ASSERT_EQ(::stat((d / "out/s/b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "the extracted file has another name left";
  }
}

// A path stored from the root, in any of the forms archivers write it, is extracted
// below the target like any other, and its line says so: one rule for every form.
TEST(Extract, PathsFromTheRootAreExtractedBelowTheTargetAndSaidSo) {
  auto utf16 = [](const std::u16string& u) {
    std::string b;
    for (char16_t c : u) {
      b += static_cast<char>(c & 0xFF);
      b += static_cast<char>(c >> 8);
    }
    return b;
  };
  Craft level0 = zubo_test::stored("-lh0-", "/abs/f.txt", "root");
  Craft level1 = zubo_test::stored("-lh0-", "\\abs\\f.txt", "root");
  Craft name01 = zubo_test::stored("-lh0-", "/abs/f.txt", "root");
  Craft folders02 = zubo_test::stored("-lh0-", "f.txt", "root");
  folders02.exts.push_back({0x02,
                            "\xFF"
                            "abs\xFF"});
  Craft unicode45 = zubo_test::stored("-lh0-", "f.txt", "root");
  unicode45.exts.push_back({0x45, utf16(u"\xFFFF"
                                        u"abs\xFFFF")});
  Craft unicode44 = zubo_test::stored("-lh0-", "f.txt", "root");
  unicode44.exts.push_back({0x44, utf16(u"/f.txt")});
  const struct {
    const char* what;
    std::string member;
    std::string lands;
  } cases[] = {
      {"level 0, '/'", zubo_test::level0(level0), "abs/f.txt"},
      {"level 1, '\\'", zubo_test::level1(level1), "abs/f.txt"},
      {"level 2, 0x01 '/'", member(name01), "abs/f.txt"},
      {"level 2, 0x02 starting with 0xFF", member(folders02), "abs/f.txt"},
      {"level 2, 0x45 starting with U+FFFF", member(unicode45), "abs/f.txt"},
      {"level 2, 0x44 starting with '/'", member(unicode44), "f.txt"},
  };
  for (const auto& c : cases) {
    for (bool windows : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (windows ? " (Windows rules)" : " (POSIX)"));
      TempDir d;
      zubo_test::write_file(d / "a.lzh", c.member + member("good.txt", "good") + end_marker());
      Outcome r = extract(d / "a.lzh", d / "out", windows);
      EXPECT_TRUE(r.status.ok()) << r.text;
      EXPECT_TRUE(has(r.text, " (stored from the root: extracted below the folder)\ngood.txt\n")) << r.text;
      EXPECT_EQ(zubo_test::read_file(d / ("out/" + c.lands)), "root");
      EXPECT_EQ(zubo_test::read_file(d / "out/good.txt"), "good");
    }
  }
}

// The limits hold for each form of a name: a UTF-16 name (0x44/0x45) longer or deeper
// than the limits is skipped though its CP932 form beside it is short.
TEST(Extract, LimitsHoldForTheUnicodeFormToo) {
  std::string deep;
  for (int i = 0; i < kMaxDepth; ++i) deep += "d\\";
  const std::string kanji = "\xE4\xB8\x82";  // three bytes in UTF-8, '?' in the CP932 form
  std::string long_name;
  while (long_name.size() + kanji.size() <= kMaxMemberPathBytes) long_name += kanji;
  const struct {
    const char* what;
    PathParts unicode;
    int code;
  } cases[] = {
      {"just within the length", {long_name}, kOk},
      {"a character past the length", {long_name + kanji}, kErrNameTooLong},
      {"one part too deep", split_path(deep + "f", false), kErrTooDeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PosixFileSystem fs;
    fs.set_name_encoding("UTF-8");
    MemberHeader h;
    h.path = {"short.txt"};
    h.unicode_path = c.unicode;
    PathParts parts;
    EXPECT_EQ(extraction_target(fs, h, parts).code, c.code);
  }
}

}  // namespace
}  // namespace zubo
