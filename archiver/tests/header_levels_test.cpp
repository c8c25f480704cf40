// Reading what other archivers wrote: header levels 0 to 3, extended headers we do not
// know, and the habits of particular writers (the Amiga's comments, OS-9's level-2
// size, Unix links, '/' in old names, PMarc's -pm0-). Each crafted archive is also
// extracted by lhasa, which must give the same files as `unlha x`: that proves the
// crafted bytes are what those archivers write.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "archive.h"
#include "craft.h"
#include "fuzz/archive_fuzz_entry.h"
#include "header.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::Craft;
using zubo_test::Ext;
using zubo_test::MemoryReader;

// Every extended header type other archivers are known to write and we do not use.
const std::vector<Ext> kForeignExts = {
    {0x3F, "a comment"},
    {0x50, std::string("\xA4\x81", 2)},
    {0x51, std::string("\xE8\x03\xE8\x03", 4)},
    {0x52, "staff"},
    {0x53, "user"},
    {0x54, std::string("\x00\x5E\xD0\xB2", 4)},
    {0x7F, std::string(12, 'e')},
    {0xFF, std::string("\x20\x00\x00\x00", 4)},
};

Craft with(Craft c, std::function<void(Craft&)> change) {
  change(c);
  return c;
}

struct Expect {
  HeaderParse result;
  PathParts path;
  std::string link_target;  // empty: not a link
  uint8_t os;
};

TEST(HeaderLevels, WhatOtherArchiversWrote) {
  const Craft hello = zubo_test::stored("-lh0-", "", "hello\n");
  const struct {
    const char* what;
    std::string bytes;
    Expect expect;
  } cases[] = {
      {"level 0, '\\' and '/' both separate",
       zubo_test::level0(with(hello, [](Craft& c) { c.name = "dir/sub\\a.txt"; })),
       {HeaderParse::member, {"dir", "sub", "a.txt"}, "", 0}},
      {"level 0, the Amiga's NUL ends the name, a comment follows",
       zubo_test::level0(with(hello, [](Craft& c) { c.name = std::string("a.txt\0my comment", 16); })),
       {HeaderParse::member, {"a.txt"}, "", 0}},
      {"level 0 with a Unix extension after the CRC",
       zubo_test::level0(with(hello,
                              [](Craft& c) {
                                c.name = "u.txt";
                                c.level0_extra = std::string("U\x00\x5E\xD0\xB2\xA4\x81\xE8\x03\xE8\x03", 11);
                              })),
       {HeaderParse::member, {"u.txt"}, "", 'U'}},
      {"level 0, PMarc's -pm0-",
       zubo_test::level0(zubo_test::stored("-pm0-", "PM.TXT", "stored\n")),
       {HeaderParse::member, {"PM.TXT"}, "", 0}},
      {"level 1 with '/' and foreign extended headers",
       zubo_test::level1(with(hello,
                              [](Craft& c) {
                                c.name = "d/one.txt";
                                c.exts = kForeignExts;
                              })),
       {HeaderParse::member, {"d", "one.txt"}, "", 'M'}},
      {"level 2 with foreign extended headers",
       zubo_test::level2(with(hello,
                              [](Craft& c) {
                                c.name = "two.txt";
                                c.exts = kForeignExts;
                                c.exts.push_back({0x02, "d\xFF"});
                              })),
       {HeaderParse::member, {"d", "two.txt"}, "", 'M'}},
      {"level 2 of OS-9/68k: total 2 short, no header CRC",
       zubo_test::level2(with(hello,
                              [](Craft& c) {
                                c.os = 'K';
                                c.name = "os9.txt";
                                c.header_crc = false;
                                c.total_size_delta = -2;
                              })),
       {HeaderParse::member, {"os9.txt"}, "", 'K'}},
      {"level 2, total 2 short but with a header CRC",
       zubo_test::level2(with(hello,
                              [](Craft& c) {
                                c.name = "bad.txt";
                                c.total_size_delta = -2;
                              })),
       {HeaderParse::damaged, {}, "", 0}},
      {"level 2, the chain ends 1 byte past the total",
       zubo_test::level2(with(hello,
                              [](Craft& c) {
                                c.name = "bad.txt";
                                c.header_crc = false;
                                c.total_size_delta = -1;
                              })),
       {HeaderParse::damaged, {}, "", 0}},
      {"level 3 with folder and foreign extended headers",
       zubo_test::level3(with(hello,
                              [](Craft& c) {
                                c.os = 'U';
                                c.name = "three.txt";
                                c.exts = kForeignExts;
                                c.exts.push_back({0x02, "x\xFFy\xFF"});
                              })),
       {HeaderParse::member, {"x", "y", "three.txt"}, "", 'U'}},
      {"level 3 whose chain runs on: the last extended header's next size changed",
       [&] {
         std::string b = zubo_test::level3(with(hello, [](Craft& c) { c.name = "three.txt"; }));
         b[b.size() - hello.data.size() - 3] ^= 1;  // a byte of the 4-byte size after the name
         return b;
       }(),
       {HeaderParse::damaged, {}, "", 0}},
      {"level 3 with a wrong header CRC: a byte of the name changed",
       [&] {
         std::string b = zubo_test::level3(with(hello, [](Craft& c) { c.name = "three.txt"; }));
         b[b.size() - hello.data.size() - 5] ^= 1;  // the name's last byte, before the 4-byte size
         return b;
       }(),
       {HeaderParse::damaged, {}, "", 0}},
      {"a method whose fifth byte is not '-'",
       zubo_test::level2(with(hello,
                              [](Craft& c) {
                                c.method = "-lh0_";
                                c.name = "m.txt";
                              })),
       {HeaderParse::not_header, {}, "", 0}},
      {"level 3 whose size fields are not 4 bytes wide",
       [&] {
         std::string b = zubo_test::level3(with(hello, [](Craft& c) { c.name = "three.txt"; }));
         b[0] = 2;
         return b;
       }(),
       {HeaderParse::damaged, {}, "", 0}},
      {"level 2 symbolic link of a Unix archiver",
       zubo_test::level2(with(Craft(),
                              [](Craft& c) {
                                c.method = "-lhd-";
                                c.os = 'U';
                                c.name = "link|../target/file";
                                c.exts = {{0x02, "d\xFF"}};
                              })),
       {HeaderParse::member, {"d", "link"}, "../target/file", 'U'}},
      {"level 0 symbolic link, '/' in the target kept",
       zubo_test::level0(with(Craft(), [](Craft& c) { c.name = "dir/ln|a/b"; })),
       {HeaderParse::member, {"dir", "ln"}, "a/b", 0}},
      {"a '|' that is the second byte of a double-byte character is no link",
       zubo_test::level0(with(Craft(), [](Craft& c) { c.name = "\x81|x|t"; })),
       {HeaderParse::member, {"\x81|x"}, "t", 0}},
      {"a name of our own writer with '|' is no link",
       zubo_test::level2(with(hello,
                              [](Craft& c) {
                                c.os = 'w';
                                c.name = "a|b";
                              })),
       {HeaderParse::member, {"a|b"}, "", 'w'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryReader r(c.bytes);
    HeaderAt at;
    ASSERT_EQ(parse_header(r, 0, c.bytes.size(), at), c.expect.result);
    if (c.expect.result != HeaderParse::member) continue;
    EXPECT_EQ(at.h.path, c.expect.path);
    EXPECT_EQ(at.h.is_link, !c.expect.link_target.empty());
    EXPECT_EQ(at.h.link_target, c.expect.link_target);
    EXPECT_EQ(at.h.os, c.expect.os);
    // The data is where the header says, whatever form the header had.
    EXPECT_EQ(at.end_offset, c.bytes.size());
  }
}

// Archives of crafted members, extracted by lhasa and by `unlha x`: the same files
// with the same bytes.
TEST(HeaderLevels, LhasaExtractsTheCraftedArchivesAsWeDo) {
  const std::string text = zubo_test::text_bytes(3000, 7);
  const struct {
    const char* what;
    std::string archive;
  } cases[] = {
      {"level 0 with '/' and the Amiga's comment, no end marker",
       zubo_test::level0(with(zubo_test::stored("-lh0-", "", text),
                              [](Craft& c) { c.name = std::string("d/am.txt\0comment", 16); }))},
      {"level 1 and level 2 with foreign extended headers, bytes after the end marker",
       zubo_test::level1(with(zubo_test::stored("-lh0-", "one.txt", text), [](Craft& c) { c.exts = kForeignExts; })) +
           zubo_test::level2(
               with(zubo_test::stored("-lh0-", "two.txt", "two\n"), [](Craft& c) { c.exts = kForeignExts; })) +
           std::string("\0trailing bytes", 15)},
      {"level 2 of OS-9/68k", zubo_test::level2(with(zubo_test::stored("-lh0-", "os9.txt", text),
                                                     [](Craft& c) {
                                                       c.os = 'K';
                                                       c.header_crc = false;
                                                       c.total_size_delta = -2;
                                                     })) +
                                  std::string(1, '\0')},
      {"level 3", zubo_test::level3(with(zubo_test::stored("-lh0-", "three.txt", text),
                                         [](Craft& c) {
                                           c.os = 'U';
                                           c.exts = {{0x02, "x\xFF"}, {0x3F, "comment"}};
                                         })) +
                      std::string(1, '\0')},
      // (lower-case names: lhasa lower-cases the all-capital names of level-0 headers)
      {"-pm0- and -lz4-, level 0", zubo_test::level0(zubo_test::stored("-pm0-", "pm.txt", text)) +
                                       zubo_test::level0(zubo_test::stored("-lz4-", "lz4.txt", "lz4\n")) +
                                       std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zubo_test::TempDir d;
    zubo_test::write_file(d / "a.lzh", c.archive);
    zubo_test::make_dirs(d / "lhasa");
    zubo_test::make_dirs(d / "ours");
    std::string log;
    ASSERT_EQ(zubo_test::run("cd " + zubo_test::sh_quote(d / "lhasa") + " && lha xq ../a.lzh", &log), 0) << log;
    ASSERT_EQ(zubo_test::run(zubo_test::sh_quote(ZUBO_UNLHA) + " x " + zubo_test::sh_quote(d / "a.lzh") + " " +
                                 zubo_test::sh_quote(d / "ours"),
                             &log),
              0)
        << log;
    const std::vector<std::string> files = zubo_test::tree(d / "lhasa");
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(zubo_test::tree(d / "ours"), files);
    for (const std::string& f : files) {
      if (f.back() == '/') continue;
      EXPECT_EQ(zubo_test::read_file(d / ("ours/" + f)), zubo_test::read_file(d / ("lhasa/" + f))) << f;
    }
  }
}

}  // namespace
}  // namespace zubo
