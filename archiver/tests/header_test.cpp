// Member headers: the level-2 header we write, and reading levels 0, 1 and 2 (levels
// 3 and other archivers' habits: header_levels_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codec/codec.h"
#include "header.h"
#include "header_layout.h"
#include "member_paths.h"
#include "posix_filesystem.h"
#include "sources.h"
#include "test_util.h"

namespace zubo {
namespace {

// Unix seconds as a FILETIME (100 ns units since 1601).
uint64_t filetime_of(int64_t unix_seconds) {
  return static_cast<uint64_t>(unix_seconds) * 10000000ULL + 116444736000000000ULL;
}

using zubo_test::MemoryReader;

MemberHeader sample(PathParts path, uint64_t comp, uint64_t orig, bool times) {
  MemberHeader h;
  h.method = "-lh5-";
  h.path = std::move(path);
  h.comp_size = comp;
  h.orig_size = orig;
  h.crc = 0xBEEF;
  h.attributes = kAttrArchive | kAttrReadOnly;
  h.unix_time = 1700000000;
  h.has_times = times;
  h.times = {filetime_of(1600000000), filetime_of(1700000000), filetime_of(1700000001)};
  return h;
}

HeaderParse parse(const std::vector<uint8_t>& bytes, HeaderAt& at) {
  MemoryReader r(bytes);
  return parse_header(r, 0, bytes.size(), at);
}

// Every combination of name length, folder, times and size class round-trips, and no
// header is ever a multiple of 256 bytes (which would start it with a zero byte).
TEST(Level2Header, NeverAMultipleOf256AndReadsBack) {
  int remedies = 0;
  for (size_t len = 1; len < 700; ++len) {
    for (int variant = 0; variant < 8; ++variant) {
      bool with_dir = variant & 1, times = variant & 2, big = variant & 4;
      PathParts path;
      if (with_dir) path = {"dir", "\x95\x5C"};
      path.push_back(std::string(len, 'n'));
      uint64_t orig = big ? (5ull << 30) : 1000;
      MemberHeader h = sample(path, orig - 7, orig, times);
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(build_level2_header(h, bytes).ok());
      ASSERT_NE(bytes.size() % 256, 0u) << len << " " << variant;
      ASSERT_NE(bytes[0], 0);
      ASSERT_EQ(bytes[19], 0x20);
      ASSERT_EQ(bytes[20], 2);
      size_t plain = 26 + 5 + 3 + len + (with_dir ? 3 + 4 + 3 : 0) + 5 + (times ? 27 : 0) + (big ? 19 : 0);
      if (plain % 256 == 0) ++remedies;
      const size_t header_size = bytes.size();
      HeaderAt at;
      MemoryReader r(bytes);
      // A file that ends before the member's data does: damaged, never read past.
      EXPECT_EQ(parse_header(r, 0, header_size + h.comp_size - 1, at), HeaderParse::damaged);
      ASSERT_EQ(parse_header(r, 0, header_size + h.comp_size, at), HeaderParse::member);
      EXPECT_EQ(at.h.path, h.path);
      EXPECT_EQ(at.h.comp_size, h.comp_size);
      EXPECT_EQ(at.h.orig_size, h.orig_size);
      EXPECT_EQ(at.h.crc, h.crc);
      EXPECT_EQ(at.h.method, "-lh5-");
      EXPECT_EQ(at.h.unix_time, 1700000000);
      EXPECT_EQ(at.h.has_times, times);
      if (times) {
        EXPECT_EQ(at.h.times.creation, h.times.creation);
      }
      EXPECT_EQ(at.data_offset, header_size);
    }
  }
  EXPECT_GT(remedies, 0);  // the sweep did meet the awkward lengths
}

TEST(Level2Header, FolderAndEmptyName) {
  MemberHeader h = sample({"a", "b"}, 0, 0, true);
  h.method = "-lhd-";
  h.is_dir = true;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(build_level2_header(h, bytes).ok());
  HeaderAt at;
  ASSERT_EQ(parse(bytes, at), HeaderParse::member);
  EXPECT_TRUE(at.h.is_dir);
  EXPECT_EQ(at.h.path, (PathParts{"a", "b"}));
  EXPECT_EQ(at.h.crc, 0);
  // The directory header holds "a" FF "b" FF and the name header is empty.
  const uint8_t dir[] = {'a', 0xFF, 'b', 0xFF};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), dir, dir + 4), bytes.end());
}

// The types of a level-2 header's extended headers, in their order.
std::vector<uint8_t> ext_types(const std::vector<uint8_t>& b) {
  std::vector<uint8_t> types;
  size_t pos = hdr::kL2BaseSize;
  uint32_t next = b[hdr::kL2FirstExtAt] | (b[hdr::kL2FirstExtAt + 1] << 8);
  while (next != 0 && pos + next <= b.size()) {
    types.push_back(b[pos]);
    pos += next;
    next = b[pos - 2] | (b[pos - 1] << 8);
  }
  return types;
}

// Files added side by side (UTF-8 names, as a UTF-8 locale gives them): the CP932
// name each header carries, numbered before its last extension where a replaced form
// would equal another's, and a code page header only where that name has a byte
// above 0x7F (names whose replaced form is ASCII get none).
TEST(Level2Header, ReplacedNamesAndTheCodePageHeader) {
  const struct {
    std::vector<std::string> sources;  // UTF-8, in the archive's order
    std::vector<std::string> cp932;    // the 0x01 name of each, as UTF-8 text
    std::vector<bool> code_page;       // whether it carries 0x46
  } cases[] = {
      {{"a_.tar.gz", "a\xC3\xA9.tar.gz"}, {"a_.tar.gz", "a_.tar~2.gz"}, {false, false}},
      {{"\xC3\xA9", "_"}, {"_~2", "_"}, {false, false}},
      {{".bashrc_", ".bashrc\xC3\xA9"}, {".bashrc_", ".bashrc_~2"}, {false, false}},
      {{"\xE8\x83\xBD.txt"}, {"\xE8\x83\xBD.txt"}, {true}},                           // 能.txt
      {{"\xE8\x83\xBD\xC3\xA9.txt"}, {"\xE8\x83\xBD_.txt"}, {true}},                  // 能é.txt
      {{"plain.txt", "caf\xC3\xA9.txt"}, {"plain.txt", "caf_.txt"}, {false, false}},  // café.txt
  };
  PosixFileSystem fs;
  fs.set_name_encoding("UTF-8");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sources.back());
    std::vector<NewItem> items(c.sources.size());
    std::vector<NewItem*> fresh;
    for (size_t i = 0; i < items.size(); ++i) {
      MemberName n;
      ASSERT_TRUE(member_name(fs, c.sources[i], n));
      items[i].path = {n.cp932};
      if (!n.exact) items[i].unicode_path = {n.unicode};
      fresh.push_back(&items[i]);
    }
    ASSERT_TRUE(settle_member_paths(fs, {}, fresh, "x.lzh").ok());
    for (size_t i = 0; i < items.size(); ++i) {
      MemberHeader h = sample(items[i].path, 0, 0, false);
      h.unicode_path = items[i].unicode_path;
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(build_level2_header(h, bytes).ok());
      HeaderAt at;
      ASSERT_EQ(parse(bytes, at), HeaderParse::member);
      std::string shown;
      ASSERT_TRUE(fs.cp932_to_unicode(at.h.path.back(), shown));
      EXPECT_EQ(shown, c.cp932[i]) << c.sources[i];
      const std::vector<uint8_t> types = ext_types(bytes);
      EXPECT_EQ(std::count(types.begin(), types.end(), hdr::kExtCodePage), c.code_page[i] ? 1 : 0) << c.sources[i];
    }
  }
}

TEST(Level2Header, TooLongPathIsRefused) {
  MemberHeader h = sample({std::string(70000, 'x')}, 1, 1, false);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(build_level2_header(h, bytes).code, kErrNameTooLong);
}

TEST(Level2Header, EveryChangedByteIsNoticed) {
  MemberHeader h = sample({"d", "file.txt"}, 10, 20, true);
  std::vector<uint8_t> good;
  ASSERT_TRUE(build_level2_header(h, good).ok());
  good.resize(good.size() + 10);
  for (size_t i = 0; i < good.size() - 10; ++i) {
    // Byte 26 is the type of the CRC header itself: changed, the header has no CRC to
    // check, which is a valid (if unguarded) header.
    if (i == 26) continue;
    std::vector<uint8_t> bad = good;
    bad[i] ^= 0x10;
    HeaderAt at;
    HeaderParse r = parse(bad, at);
    EXPECT_NE(r, HeaderParse::member) << "byte " << i;
  }
}

// Level 0 and 1 headers as other tools write them.
std::vector<uint8_t> old_header(int level, const std::string& name, uint32_t packed, uint32_t orig,
                                const std::vector<std::vector<uint8_t>>& ext) {
  std::vector<uint8_t> b(22, 0);
  std::memcpy(&b[2], "-lh5-", 5);
  for (int i = 0; i < 4; ++i) b[7 + i] = static_cast<uint8_t>(packed >> (8 * i));
  for (int i = 0; i < 4; ++i) b[11 + i] = static_cast<uint8_t>(orig >> (8 * i));
  uint32_t dos = (10u << 11) | (30u << 5) | 5u | ((44u << 9 | 3u << 5 | 15u) << 16);  // 2024-03-15 10:30:10
  for (int i = 0; i < 4; ++i) b[15 + i] = static_cast<uint8_t>(dos >> (8 * i));
  b[19] = 0x20;
  b[20] = static_cast<uint8_t>(level);
  b[21] = static_cast<uint8_t>(name.size());
  for (char c : name) b.push_back(static_cast<uint8_t>(c));
  b.push_back(0x34);
  b.push_back(0x12);  // data CRC
  if (level == 1) {
    b.push_back('M');
    size_t first = ext.empty() ? 0 : ext[0].size() + 2;
    b.push_back(static_cast<uint8_t>(first));
    b.push_back(static_cast<uint8_t>(first >> 8));
  }
  b[0] = static_cast<uint8_t>(b.size() - 2);
  unsigned sum = 0;
  for (size_t i = 2; i < b.size(); ++i) sum += b[i];
  b[1] = static_cast<uint8_t>(sum);
  for (size_t i = 0; i < ext.size(); ++i) {
    b.insert(b.end(), ext[i].begin(), ext[i].end());
    size_t next = i + 1 < ext.size() ? ext[i + 1].size() + 2 : 0;
    b.push_back(static_cast<uint8_t>(next));
    b.push_back(static_cast<uint8_t>(next >> 8));
  }
  return b;
}

TEST(OldHeaders, Level0And1) {
  std::vector<uint8_t> l0 = old_header(0, "dir\\\x95\x5C.txt", 5, 9, {});
  size_t hdr0 = l0.size();
  l0.resize(hdr0 + 5);
  HeaderAt at;
  ASSERT_EQ(parse(l0, at), HeaderParse::member);
  EXPECT_EQ(at.h.level, 0);
  EXPECT_EQ(at.h.path, (PathParts{"dir", "\x95\x5C.txt"}));
  EXPECT_EQ(at.h.comp_size, 5u);
  EXPECT_EQ(at.h.orig_size, 9u);
  EXPECT_EQ(at.h.crc, 0x1234);
  EXPECT_EQ(at.data_offset, hdr0);
  EXPECT_EQ(at.h.unix_time, 1710498610);

  // Level 1: the name header and a directory header follow the base header, and the
  // packed size counts them together with the data.
  std::vector<uint8_t> name = {0x01, 'n', 'e', 'w', '.', 'c'};
  std::vector<uint8_t> dir = {0x02, 's', 'r', 'c', 0xFF};
  std::vector<uint8_t> l1 =
      old_header(1, "", static_cast<uint32_t>(name.size() + 2 + dir.size() + 2 + 5), 9, {name, dir});
  size_t hdr1 = l1.size();
  l1.resize(hdr1 + 5);
  ASSERT_EQ(parse(l1, at), HeaderParse::member);
  EXPECT_EQ(at.h.level, 1);
  EXPECT_EQ(at.h.path, (PathParts{"src", "new.c"}));
  EXPECT_EQ(at.h.comp_size, 5u);
  EXPECT_EQ(at.data_offset, hdr1);

  // A wrong checksum, a name longer than the header, extension headers that
  // claim more than the packed size: damaged.
  std::vector<uint8_t> bad = l0;
  bad[1] ^= 1;
  EXPECT_EQ(parse(bad, at), HeaderParse::damaged);
  bad = l0;
  bad[21] = 200;
  EXPECT_EQ(parse(bad, at), HeaderParse::damaged);
  bad = old_header(1, "", 3, 9, {name, dir});
  bad.resize(bad.size() + 5);
  EXPECT_EQ(parse(bad, at), HeaderParse::damaged);
}

TEST(OldHeaders, ShapesThatAreNotHeaders) {
  HeaderAt at;
  EXPECT_EQ(parse({}, at), HeaderParse::end);
  EXPECT_EQ(parse({0}, at), HeaderParse::end);
  EXPECT_EQ(parse({'P', 'K', 3, 4}, at), HeaderParse::not_header);
  std::vector<uint8_t> text(100, 'a');
  EXPECT_EQ(parse(text, at), HeaderParse::not_header);
  std::vector<uint8_t> l4 = old_header(0, "x", 0, 0, {});
  l4[20] = 4;  // levels 0 to 3 exist
  EXPECT_EQ(parse(l4, at), HeaderParse::unsupported);
}

}  // namespace
}  // namespace zubo
