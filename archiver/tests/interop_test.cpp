// Archives we write, extracted by our own `unlha x` and by independent decoders (lhasa,
// 7z, bsdtar), must give back the same bytes, folders and names.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "engine.h"
#include "posix_filesystem.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::add;
using zubo_test::make_dirs;
using zubo_test::sh_quote;
using zubo_test::TempDir;
using zubo_test::write_file;

std::string cp932_to_utf8(const std::string& s) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return s;
  std::string in = s;
  std::string out(s.size() * 4 + 4, '\0');
  char* ip = &in[0];
  char* op = &out[0];
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return s;
  out.resize(out.size() - ol);
  return out;
}

struct Tool {
  const char* name;
  std::string (*command)(const std::string& archive, const std::string& dir);
  bool judges_sjis;     // 7z on Linux splits names at a 0x5C trail byte
  bool converts_names;  // bsdtar gives the names in UTF-8
};

const Tool kTools[] = {
    // our own reader and decoder first
    // in the C locale names come out as the raw bytes, in a UTF-8 one converted
    {"unlha x",
     [](const std::string& a, const std::string& d) {
       return "LC_ALL=C " + sh_quote(ZUBO_UNLHA) + " x " + sh_quote(a) + " " + sh_quote(d);
     },
     true, false},
    {"unlha x, UTF-8 locale",
     [](const std::string& a, const std::string& d) {
       return "LC_ALL=C.UTF-8 " + sh_quote(ZUBO_UNLHA) + " x " + sh_quote(a) + " " + sh_quote(d);
     },
     true, true},
    {"lhasa",
     [](const std::string& a, const std::string& d) { return "cd " + sh_quote(d) + " && lhasa xq " + sh_quote(a); },
     true, false},
    {"7z",
     [](const std::string& a, const std::string& d) { return "7z x -y -bd -o" + sh_quote(d) + " " + sh_quote(a); },
     false, false},
    {"bsdtar",
     [](const std::string& a, const std::string& d) {
       return "bsdtar --options hdrcharset=CP932 -xf " + sh_quote(a) + " -C " + sh_quote(d);
     },
     true, true},
};

// Extracts with every tool and compares names, folders and bytes with src.
void expect_extracts_to(const std::string& archive, const std::string& src, bool has_sjis) {
  const std::vector<std::string> want = zubo_test::tree(src);
  for (const Tool& t : kTools) {
    if (has_sjis && !t.judges_sjis) continue;
    SCOPED_TRACE(t.name);
    TempDir out;
    std::string log;
    ASSERT_EQ(zubo_test::run(t.command(archive, out.path()), &log), 0) << log;
    std::vector<std::string> got = zubo_test::tree(out.path());
    std::vector<std::string> expected = want;
    if (t.converts_names) {
      for (std::string& n : expected) n = cp932_to_utf8(n);
      std::sort(expected.begin(), expected.end());
    }
    ASSERT_EQ(got, expected);
    for (size_t i = 0; i < want.size(); ++i) {
      if (want[i].back() == '/') continue;
      std::string rel = t.converts_names ? cp932_to_utf8(want[i]) : want[i];
      ASSERT_EQ(zubo_test::read_file(out / rel), zubo_test::read_file(src + "/" + want[i])) << want[i];
    }
  }
}

struct Case {
  const char* what;
  std::function<void(const std::string& src)> make;
  bool folders;  // -d1
  bool sjis;
};

TEST(Interop, ExtractedByIndependentDecoders) {
  const Case cases[] = {
      {"empty, incompressible, larger than every window",
       [](const std::string& s) {
         make_dirs(s + "/docs/deep");
         write_file(s + "/empty.txt", "");
         write_file(s + "/noise.bin", zubo_test::random_bytes(200000, 11));
         write_file(s + "/docs/long.txt", zubo_test::text_bytes(300000, 12));
         write_file(s + "/docs/deep/runs.bin", std::string(150000, 'a') + std::string(70000, '\0'));
         write_file(s + "/one", "1");
         write_file(s + "/README.TXT", "all capitals stay capitals");
         make_dirs(s + "/DOCS");
         write_file(s + "/DOCS/MAKEFILE", "all: ;");
       },
       false, false},
      {"large files, encoded in parts on two threads",
       [](const std::string& s) {
         make_dirs(s);
         write_file(s + "/mixed.bin", zubo_test::text_bytes(3u << 20, 21) + std::string(1500000, 'r') +
                                          zubo_test::random_bytes(300000, 22) + zubo_test::text_bytes(1234567, 23));
         write_file(s + "/runs.bin", std::string(5u << 20, '\0') + "end");
       },
       false, false},
      {"many small files",
       [](const std::string& s) {
         for (int dir = 0; dir < 10; ++dir) {
           make_dirs(s + "/d" + std::to_string(dir));
           for (int i = 0; i < 150; ++i) {
             write_file(s + "/d" + std::to_string(dir) + "/f" + std::to_string(i) + ".txt",
                        zubo_test::text_bytes(static_cast<size_t>((i * 37) % 400), dir * 1000 + i));
           }
         }
       },
       false, false},
      {"empty folders with -d1",
       [](const std::string& s) {
         make_dirs(s + "/a/b/c");
         make_dirs(s + "/empty");
         make_dirs(s + "/a/also empty");
         write_file(s + "/a/b/file.txt", "x");
       },
       true, false},
      {"Shift-JIS names with 0x5C trail bytes",
       [](const std::string& s) {
         // ソ = 83 5C, 表 = 95 5C, 能 = 94 5C, ア = 83 41
         make_dirs(s + "/\x83\x5C\x83\x74\x83\x67/\x95\x5C");
         write_file(s + "/\x83\x5C\x83\x74\x83\x67/\x95\x5C/\x94\x5C.txt", "nou");
         write_file(s + "/\x83\x5C\x83\x74\x83\x67/\x83\x41.txt", zubo_test::text_bytes(5000, 3));
         write_file(s + "/\x95\x5C", "hyou");
       },
       true, true},
      {"headers that would be 256 bytes long",
       [](const std::string& s) {
         make_dirs(s + "/d");
         write_file(s + "/" + std::string(190, 'n'), "top");     // 66 + 190 = 256 without the remedy
         write_file(s + "/d/" + std::string(185, 'm'), "in d");  // 71 + 185
         write_file(s + "/" + std::string(189, 'o'), "next to it");
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    c.make(d / "src");
    std::vector<std::string> words = {"a"};
    if (c.folders) {
      words.insert(words.end(), {"-d1", "-z2", "-jso1"});
    } else {
      words.insert(words.end(), {"-r2", "-x1", "-a1", "-z2", "-jso1"});
    }
    words.insert(words.end(), {d / "x.lzh", d / "src/", ""});
    Status s = add(words);
    ASSERT_TRUE(s.ok()) << s.message();
    std::string log;
    ASSERT_EQ(zubo_test::run("lhasa t " + sh_quote(d / "x.lzh"), &log), 0) << log;
    expect_extracts_to(d / "x.lzh", d / "src", c.sjis);
  }
}

// Modification times of files and folders come back from every independent decoder.
TEST(Interop, ModificationTimesSurvive) {
  TempDir d;
  make_dirs(d / "src/dir");
  write_file(d / "src/dir/a.txt", "a");
  ASSERT_EQ(zubo_test::run("touch -d '2021-05-06 07:08:09 UTC' " + sh_quote(d / "src/dir/a.txt") +
                           " && touch -d '2020-01-02 03:04:05 UTC' " + sh_quote(d / "src/dir")),
            0);
  ASSERT_TRUE(add({"a", "-d1", "-z2", "-jso1", d / "x.lzh", d / "src/", "dir"}).ok());
  for (const Tool& t : kTools) {
    if (std::string(t.name).compare(0, 7, "unlha x") == 0) continue;  // ours does not set times
    SCOPED_TRACE(t.name);
    TempDir out;
    ASSERT_EQ(zubo_test::run(t.command(d / "x.lzh", out.path())), 0);
    struct stat file, dir;
    ASSERT_EQ(::stat((out / "dir/a.txt").c_str(), &file), 0);
    ASSERT_EQ(::stat((out / "dir").c_str(), &dir), 0);
    EXPECT_EQ(file.st_mtime, 1620284889);
    EXPECT_EQ(dir.st_mtime, 1577934245);
  }
}

TEST(Interop, ArchiveUpdatedSeveralTimes) {
  TempDir d;
  make_dirs(d / "src/sub");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    write_file(d / ("src/r" + std::to_string(round) + ".txt"), zubo_test::text_bytes(20000 + round, round));
    write_file(d / "src/sub/changing.txt", zubo_test::text_bytes(1000 * (round + 1), 100 + round));
    write_file(d / "src/always.bin", zubo_test::random_bytes(3000 + round, round));
    // Each item on its own, as the program hands them over.
    const std::vector<std::string> items = {"sub", "always.bin", "r" + std::to_string(round) + ".txt"};
    for (const std::string& item : items) {
      ASSERT_TRUE(add({"a", "-r2", "-x1", "-a1", "-z2", "-jso1", d / "x", d / "src/", item}).ok());
    }
    expect_extracts_to(d / "x.lzh", d / "src", false);
  }
}

}  // namespace
}  // namespace zubo
