// The unlha tool: exit status, message on stderr, the commands t and l.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "archive.h"
#include "codec/codec.h"
#include "header.h"
#include "test_util.h"

namespace {

using zubo_test::our_member;
using zubo_test::run;
using zubo_test::sh_quote;
using zubo_test::TempDir;

TEST(UnlhaTool, ExitStatusAndMessages) {
  TempDir d;
  zubo_test::make_dirs(d / "src/f");
  zubo_test::write_file(d / "src/f/a.txt", zubo_test::text_bytes(10000, 1));
  const std::string unlha = sh_quote(ZUBO_UNLHA);
  const struct {
    std::string args;
    int status;
    const char* output;  // expected part of stdout+stderr
  } cases[] = {
      {"a -r2 -x1 -a1 -z2 -jso1 " + sh_quote(d / "out") + " " + sh_quote(d / "src/") + " ''", 0, ""},
      {"t " + sh_quote(d / "out.lzh"), 0, "ok f\\a.txt"},
      {"l " + sh_quote(d / "out.lzh"), 0, "f\\a.txt"},
      {"a -q " + sh_quote(d / "out") + " " + sh_quote(d / "src/") + " f", 1, "error 0x8002"},
      {"a " + sh_quote(d / "out"), 1, "error 0x8003"},
      {"x " + sh_quote(d / "out.lzh"), 1, "error 0x8003"},  // no target folder
      {"", 1, "error 0x8001"},
      {"a " + sh_quote(d / "out") + " " + sh_quote(d / "src/") + " missing", 1,
       "error 0x8020: cannot read a source file: missing"},
      {"t " + sh_quote(d / "src/f/a.txt"), 1, "error 0x8010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(run(unlha + " " + c.args, &out), c.status) << out;
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
  }
  // A listing or verdict that does not reach its reader is no success.
  for (const char* command : {"l ", "t "}) {
    SCOPED_TRACE(command);
    std::string out;
    EXPECT_EQ(run("{ " + unlha + " " + command + sh_quote(d / "out.lzh") + " >/dev/full; }", &out), 1) << out;
    EXPECT_NE(out.find("error 0x8031: disk full: standard output"), std::string::npos) << out;
  }
}

// A file that cannot be written while extracting is named as the file, not as the archive.
TEST(UnlhaTool, ExtractWriteFailuresNameTheFile) {
  TempDir d;
  zubo_test::make_dirs(d / "src/sub");
  zubo_test::write_file(d / "src/sub/big.bin", zubo_test::random_bytes(300000, 2));
  const std::string unlha = sh_quote(ZUBO_UNLHA);
  std::string out;
  ASSERT_EQ(run(unlha + " a -r2 -x1 " + sh_quote(d / "x.lzh") + " " + sh_quote(d / "src/") + " sub", &out), 0) << out;
  const struct {
    const char* what;
    std::string prepare;  // shell commands run before `unlha x`
  } cases[] = {
      // the file size limit makes write() fail (the signal it would raise is ignored)
      {"write fails", "trap '' XFSZ; ulimit -f 16; "},
      {"create fails", "mkdir -p " + sh_quote(d / "out/sub/big.bin/inside") + "; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -rf " + sh_quote(d / "out") + " && mkdir " + sh_quote(d / "out"));
    EXPECT_EQ(run(c.prepare + unlha + " x " + sh_quote(d / "x.lzh") + " " + sh_quote(d / "out"), &out), 1);
    EXPECT_NE(out.find("error 0x8034: cannot write an extracted file: sub\\big.bin"), std::string::npos) << out;
  }
}

// `x` never creates or changes anything outside the folder it is given, whatever the
// member paths say and whatever links already lie in that folder; an unsafe member is
// skipped with its name, and the good member beside it is still extracted.
TEST(UnlhaTool, ExtractStaysInsideItsFolder) {
  struct Case {
    const char* what;
    zubo::PathParts path;  // of the second member; the first is good.txt
    std::function<void(const std::string& out, const std::string& outside)> prepare;
    int status;
    std::string message;  // expected in the output
    std::string inside;   // where the second member lands below out ("" when skipped)
  };
  const auto nothing = [](const std::string&, const std::string&) {};
  const Case cases[] = {
      {"'..' behind '/' in a level-2 name",
       {"a", "../../evil.txt"},
       nothing,
       1,
       "error 0x8013: member path leads outside the target folder: a\\../../evil.txt",
       ""},
      {"'..' behind a lead byte and '/'",
       {"\x83/../../evil.txt"},
       [](const std::string& out, const std::string&) { zubo_test::make_dirs(out + "/\x83"); },
       1,
       "error 0x8013",
       ""},
      // A path from the root is taken below the target, and the line says so.
      {"absolute path",
       {"/tmp/evil.txt"},
       nothing,
       0,
       "/tmp/evil.txt (stored from the root: extracted below the folder)\n",
       "tmp/evil.txt"},
      {"drive letter", {"C:", "evil.txt"}, nothing, 1, "error 0x8013", ""},
      // POSIX has no drives: "c:evil.txt" is an ordinary name there (Windows skips it)
      {"drive-relative name", {"c:evil.txt"}, nothing, 0, "c:evil.txt", "c:evil.txt"},
      {"a link to a folder outside on the way",
       {"link", "evil.txt"},
       [](const std::string& out, const std::string& outside) {
         EXPECT_EQ(::symlink(outside.c_str(), (out + "/link").c_str()), 0);
       },
       1,
       "error 0x8013: member path leads outside the target folder: link\\evil.txt",
       ""},
      {"a link in place of the file itself",
       {"victim.txt"},
       [](const std::string& out, const std::string& outside) {
         EXPECT_EQ(::symlink((outside + "/victim.txt").c_str(), (out + "/victim.txt").c_str()), 0);
       },
       0,
       "",
       "victim.txt"},  // a new file in place of the link
  };
  const std::string unlha = sh_quote(ZUBO_UNLHA);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const std::string out = d / "out", outside = d / "outside";
    zubo_test::make_dirs(out);
    zubo_test::make_dirs(outside);
    zubo_test::write_file(outside + "/victim.txt", "keep");
    zubo_test::write_file(d / "x.lzh",
                          our_member({"good.txt"}, "good") + our_member(c.path, "evil") + std::string(1, '\0'));
    c.prepare(out, outside);
    std::string log;
    EXPECT_EQ(run(unlha + " x " + sh_quote(d / "x.lzh") + " " + sh_quote(out), &log), c.status) << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // Nothing outside: the victim kept, nothing new next to out or in /tmp.
    EXPECT_EQ(zubo_test::read_file(outside + "/victim.txt"), "keep");
    EXPECT_EQ(zubo_test::tree(outside), std::vector<std::string>{"victim.txt"});
    EXPECT_FALSE(zubo_test::exists(d / "evil.txt"));
    EXPECT_FALSE(zubo_test::exists("/tmp/evil.txt"));
    EXPECT_EQ(zubo_test::read_file(out + "/good.txt"), "good");
    if (!c.inside.empty()) {
      EXPECT_EQ(zubo_test::read_file(out + "/" + c.inside), "evil");
    }
  }
}

// File names on Linux are UTF-8 and member names CP932: in a UTF-8 locale the tool
// converts both ways; in the C locale names are raw bytes, and UTF-8 ones that are not
// CP932 are refused at once with their name (能力 ends in 0x9B, a CP932 lead byte).
TEST(UnlhaTool, LocaleEncodingOfNames) {
  const std::string nouryoku = "\xE8\x83\xBD\xE5\x8A\x9B", data = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF",
                    hyou = "\xE8\xA1\xA8";
  const struct {
    const char* locale;
    int status;
    std::string output;  // expected in the output of `a`, then `l`
  } cases[] = {
      {"C.UTF-8", 0, "\x94\x5C\x97\xCD\\\x83\x66\x81\x5B\x83\x5E.txt\n"},  // 能力\データ.txt in CP932
      {"C.UTF-8", 0, "\x95\x5C.txt\n"},                                    // 表.txt
      {"C", 1, "error 0x8024: a name the archive cannot hold: " + nouryoku},
  };
  const std::string unlha = sh_quote(ZUBO_UNLHA);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.output);
    TempDir d;
    zubo_test::make_dirs(d / ("src/" + nouryoku));
    zubo_test::write_file(d / ("src/" + nouryoku + "/" + data + ".txt"), "data");
    zubo_test::write_file(d / ("src/" + hyou + ".txt"), "hyou");
    const std::string env = std::string("LC_ALL=") + c.locale + " ";
    std::string out;
    int status = run(env + unlha + " a -r2 -x1 " + sh_quote(d / "x.lzh") + " " + sh_quote(d / "src/") + " ''", &out);
    EXPECT_EQ(status, c.status) << out;
    if (status != 0) {
      EXPECT_NE(out.find(c.output), std::string::npos) << out;
      EXPECT_FALSE(zubo_test::exists(d / "x.lzh"));
      continue;
    }
    // The C locale's listing shows the CP932 bytes themselves.
    ASSERT_EQ(run("LC_ALL=C " + unlha + " l " + sh_quote(d / "x.lzh"), &out), 0) << out;
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
    // and back: the same UTF-8 names
    zubo_test::make_dirs(d / "out");
    ASSERT_EQ(run(env + unlha + " x " + sh_quote(d / "x.lzh") + " " + sh_quote(d / "out"), &out), 0) << out;
    EXPECT_EQ(zubo_test::tree(d / "out"), zubo_test::tree(d / "src"));
    EXPECT_EQ(zubo_test::read_file(d / ("out/" + nouryoku + "/" + data + ".txt")), "data");
  }
}

// The texts of l, t and x (and their errors) in the locale: in a UTF-8 one, CP932 and
// UTF-16 names converted to UTF-8 and control characters escaped after conversion, so
// that no C0 or C1 control reaches the terminal (央's CP932 form ends in 0x9B, the
// 8-bit CSI); in the C locale the CP932 bytes, as printable as ever.
TEST(UnlhaTool, TextsSpeakTheLocale) {
  const std::string ou = "\x89\x9B", ou_utf8 = "\xE5\xA4\xAE";    // 央
  const std::string nou = "\x94\x5C", nou_utf8 = "\xE8\x83\xBD";  // 能
  TempDir d;
  // Members made by our own writer: CP932 paths, one with an escape sequence, and one
  // whose UTF-16 name holds the C1 control U+009B (stored as b_.txt in CP932).
  std::string archive = our_member({nou, ou + ".txt"}, "one") + our_member({"a\x1B[31m.txt"}, "two");
  {
    zubo::MemberHeader h;
    h.path = {"b_.txt"};
    h.unicode_path = {"b\xC2\x9B.txt"};
    h.comp_size = h.orig_size = 5;
    h.crc = lzh::crc16(0, reinterpret_cast<const uint8_t*>("three"), 5);
    std::vector<uint8_t> head;
    ASSERT_TRUE(zubo::build_level2_header(h, head).ok());
    archive += std::string(head.begin(), head.end()) + "three";
  }
  // A damaged member, for t's and x's error texts.
  std::string damaged = our_member({ou + "!.txt"}, "four");
  damaged.back() ^= 1;
  zubo_test::write_file(d / "x.lzh", archive + damaged + std::string(1, '\0'));
  const struct {
    const char* locale;
    std::vector<std::string> paths;  // as each text shows the four members
  } cases[] = {
      {"C.UTF-8", {nou_utf8 + "\\" + ou_utf8 + ".txt", "a\\x1B[31m.txt", "b\\x9B.txt", ou_utf8 + "!.txt"}},
      {"C", {nou + "\\" + ou + ".txt", "a\\x1B[31m.txt", "b_.txt", ou + "!.txt"}},
  };
  const std::string unlha = sh_quote(ZUBO_UNLHA), x = sh_quote(d / "x.lzh");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const std::string env = std::string("LC_ALL=") + c.locale + " ";
    std::string out;
    EXPECT_EQ(run(env + unlha + " l " + x, &out), 0) << out;
    for (const std::string& p : c.paths) EXPECT_NE(out.find(" " + p + "\n"), std::string::npos) << p << "\n" << out;
    EXPECT_EQ(run(env + unlha + " t " + x, &out), 1) << out;
    EXPECT_EQ(out, "ok " + c.paths[0] + "\nok " + c.paths[1] + "\nok " + c.paths[2] +
                       "\nerror 0x8011: damaged archive: " + c.paths[3] +
                       "\nunlha: error 0x8011: damaged archive: " + c.paths[3] + "\n");
    const std::string dest = d / c.locale;
    zubo_test::make_dirs(dest);
    EXPECT_EQ(run(env + unlha + " x " + x + " " + sh_quote(dest), &out), 1) << out;
    EXPECT_EQ(out, c.paths[0] + "\n" + c.paths[1] + "\n" + c.paths[2] + "\nerror 0x8011: damaged archive: " +
                       c.paths[3] + "\nunlha: error 0x8011: damaged archive: " + c.paths[3] + "\n");
  }
}

// The messages of `a` name sources as the file system gave them: control characters
// in such a name are escaped too (in a UTF-8 locale the C1 ones as well).
TEST(UnlhaTool, MessagesEscapeControlCharactersOfSourceNames) {
  const struct {
    const char* locale;
    std::string name, shown;
  } cases[] = {
      {"C.UTF-8", "gone\x1B[2J.txt", "gone\\x1B[2J.txt"},
      {"C.UTF-8",
       "gone\xC2\x9B"
       "2J\xC3\xA9.txt",
       "gone\\x9B"
       "2J\xC3\xA9.txt"},
      {"C", "gone\x1B[2J.txt", "gone\\x1B[2J.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    TempDir d;
    zubo_test::make_dirs(d / "src");
    std::string out;
    EXPECT_EQ(run(std::string("LC_ALL=") + c.locale + " " + sh_quote(ZUBO_UNLHA) + " a " + sh_quote(d / "x.lzh") + " " +
                      sh_quote(d / "src/") + " " + sh_quote(c.name),
                  &out),
              1);
    EXPECT_EQ(out, "unlha: error 0x8020: cannot read a source file: " + c.shown + "\n");
  }
}

TEST(UnlhaTool, RelativePathsFromTheWorkingFolder) {
  TempDir d;
  zubo_test::make_dirs(d / "src");
  zubo_test::write_file(d / "src/a.txt", "a");
  std::string out;
  ASSERT_EQ(run("cd " + sh_quote(d.path()) + " && " + sh_quote(ZUBO_UNLHA) + " a -r2 -x1 rel src/ a.txt", &out), 0)
      << out;
  EXPECT_TRUE(zubo_test::exists(d / "rel.lzh"));
}

}  // namespace
