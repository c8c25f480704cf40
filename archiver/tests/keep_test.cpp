// Adding to an archive never loses what the old archive held: members whose
// headers look unusual, bytes after the end marker, and archives that are damaged
// in ways a reader could mistake for their end.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/codec.h"

#include "archive.h"
#include "craft.h"
#include "engine.h"
#include "errors.h"
#include "header.h"
#include "posix_filesystem.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::add;
using zubo_test::our_member;
using zubo_test::read_file;
using zubo_test::sh_quote;
using zubo_test::TempDir;
using zubo_test::write_file;

std::vector<std::string> names_in(const std::string& archive, Status& s) {
  zubo_test::ReadArchive a = zubo_test::read_archive(archive);
  std::vector<std::string> names;
  s = a.status;
  if (!s.ok()) return names;
  for (const HeaderAt& m : a.index.members) {
    s = check_member(*a.in, m);
    if (!s.ok()) return names;
    names.push_back(join_path(m.h.path, '\\'));
  }
  return names;
}

// A stored member with a level-2 header of exactly `total` bytes (a header CRC and a
// name filling the rest), as other writers may produce: our writer avoids these sizes.
std::string name_filling(size_t total) { return "long-" + std::string(total - 34 - 9, 'n') + ".txt"; }

std::string level2_member_of_size(size_t total, const std::string& data) {
  zubo_test::Craft c = zubo_test::stored("-lh0-", name_filling(total), data);
  c.os = 'w';
  const std::string member = zubo_test::level2(c);
  EXPECT_EQ(member.size() - data.size(), total);
  return member;
}

TEST(KeepOldBytes, MembersAndTailsAreKeptOrTheUpdateRefused) {
  const std::string a = our_member({"a.txt"}, "first member");
  const std::string b256 = level2_member_of_size(256, "header of 256 bytes");
  const std::string b512 = level2_member_of_size(512, "header of 512 bytes");
  const std::string c = our_member({"c.txt"}, "last member");
  std::string damaged_b = b256;
  damaged_b[40] ^= 1;  // its header CRC no longer matches
  const struct {
    const char* what;
    std::string old;
    int code;                         // of the update
    std::vector<std::string> before;  // members read from the old archive (refused ones: none)
    std::string kept_tail;            // the old end marker and what follows it: must end the new archive
  } cases[] = {
      {"a header of 256 bytes, then more", a + b256 + c + '\0', kOk, {"a.txt", name_filling(256), "c.txt"}, ""},
      {"headers of 256 and 512 bytes, no end marker", b256 + b512, kOk, {name_filling(256), name_filling(512)}, ""},
      {"bytes after the end marker",
       a + c + '\0' + "padding\x1A\x1A",
       kOk,
       {"a.txt", "c.txt"},
       std::string(1, '\0') + "padding\x1A\x1A"},
      {"zeros after the end marker", a + '\0' + std::string(100, '\0'), kOk, {"a.txt"}, std::string(101, '\0')},
      {"bytes after the last member and no end marker",
       a + c + "garbage that is no header",
       kErrDamagedArchive,
       {},
       ""},
      {"a damaged header of 256 bytes", a + damaged_b + c + '\0', kErrDamagedArchive, {}, ""},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    TempDir d;
    zubo_test::make_dirs(d / "src");
    write_file(d / "src/new.txt", "new");
    write_file(d / "old.lzh", cs.old);
    Status s;
    std::vector<std::string> before = names_in(d / "old.lzh", s);
    EXPECT_EQ(s.code, cs.code) << s.message();
    EXPECT_EQ(before, cs.before);

    s = add({"a", d / "old.lzh", d / "src/", "new.txt"});
    EXPECT_EQ(s.code, cs.code) << s.message();
    const std::string after = read_file(d / "old.lzh");
    if (cs.code != kOk) {
      EXPECT_EQ(after, cs.old);
      continue;
    }
    std::vector<std::string> want = cs.before;
    want.push_back("new.txt");
    EXPECT_EQ(names_in(d / "old.lzh", s), want);
    EXPECT_TRUE(s.ok()) << s.message();
    // the old members byte for byte, then the new one, then the old tail
    const size_t members = cs.old.size() - (cs.kept_tail.empty() ? cs.old.back() == '\0' : cs.kept_tail.size());
    EXPECT_EQ(after.substr(0, members), cs.old.substr(0, members));
    ASSERT_GE(after.size(), cs.kept_tail.size());
    EXPECT_EQ(after.substr(after.size() - cs.kept_tail.size()), cs.kept_tail);
  }
}

// Other readers read such archives in full, so we must too: the fixture is sound.
TEST(KeepOldBytes, IndependentReadersSeeEveryMemberOfTheFixture) {
  TempDir d;
  const std::string b = level2_member_of_size(256, "header of 256 bytes");
  write_file(d / "x.lzh", our_member({"a.txt"}, "first") + b + our_member({"c.txt"}, "last") + '\0');
  zubo_test::make_dirs(d / "out");
  std::string log;
  ASSERT_EQ(zubo_test::run("cd " + sh_quote(d / "out") + " && lhasa xq " + sh_quote(d / "x.lzh"), &log), 0) << log;
  EXPECT_EQ(zubo_test::tree(d / "out"), (std::vector<std::string>{"a.txt", "c.txt", name_filling(256)}));
}

}  // namespace
}  // namespace zubo
