// Members without a name, as some Unix archivers wrote them into level-0 archives: a
// folder member whose name was lost is the target folder itself (nothing to make,
// nothing unsafe, no error, a note in `l`); a file member without a name is an error
// that says so.
#include <gtest/gtest.h>

#include "craft.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::Craft;
using zubo_test::sh_quote;

std::string folder(const std::string& name) {
  Craft c;
  c.method = "-lhd-";
  c.name = name;
  c.level0_extra = std::string("U\x00\x5E\xD0\xB2\xED\x41\xE8\x03\xE8\x03", 11);  // time, mode, ids
  return zubo_test::level0(c);
}

std::string file(const std::string& name, const std::string& content) {
  Craft c = zubo_test::stored("-lh0-", name, content);
  c.level0_extra = std::string("U\x00\x5E\xD0\xB2\xA4\x81\xE8\x03\xE8\x03", 11);
  return zubo_test::level0(c);
}

TEST(NamelessMembers, AFolderIsTheTargetAFileIsAnError) {
  const struct {
    const char* what;
    std::string archive;
    int exit_code;
    std::vector<std::string> tree;
    std::vector<std::string> in_x, not_in_x;  // texts `x` prints, and does not
    std::string in_l;
    bool like_7z;
  } cases[] = {
      {"folders without a name, first and between the others",
       folder("") + folder("d/") + file("d/f.txt", "in d\n") + folder("") + file("top.txt", "top\n") +
           std::string(1, '\0'),
       0,
       {"d/", "d/f.txt", "top.txt"},
       {"d\\f.txt\n", "top.txt\n"},
       {"error", "no name"},
       " \\ (no name: the target folder itself)\n",
       true},
      {"a file without a name",
       file("good.txt", "good\n") + file("", "lost\n") + std::string(1, '\0'),
       1,
       {"good.txt"},
       {"error 0x8011: damaged archive: (member 2 has no name)\n", "good.txt\n"},
       {"leads outside"},
       "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zubo_test::TempDir d;
    zubo_test::write_file(d / "a.lzh", c.archive);
    zubo_test::make_dirs(d / "ours");
    std::string out;
    EXPECT_EQ(zubo_test::run(sh_quote(ZUBO_UNLHA) + " x " + sh_quote(d / "a.lzh") + " " + sh_quote(d / "ours"), &out),
              c.exit_code)
        << out;
    for (const std::string& t : c.in_x) EXPECT_NE(out.find(t), std::string::npos) << t << " in\n" << out;
    for (const std::string& t : c.not_in_x) EXPECT_EQ(out.find(t), std::string::npos) << t << " in\n" << out;
    EXPECT_EQ(zubo_test::tree(d / "ours"), c.tree);
    ASSERT_EQ(zubo_test::run(sh_quote(ZUBO_UNLHA) + " l " + sh_quote(d / "a.lzh"), &out), 0) << out;
    EXPECT_NE(out.find(c.in_l), std::string::npos) << out;
    // (lhasa stops reading at a level-0 member without a name; 7-Zip reads on.)
    if (!c.like_7z) continue;
    zubo_test::make_dirs(d / "7z");
    ASSERT_EQ(zubo_test::run("cd " + sh_quote(d / "7z") + " && 7z x -y ../a.lzh", &out), 0) << out;
    EXPECT_EQ(zubo_test::tree(d / "7z"), c.tree);
  }
}

}  // namespace
}  // namespace zubo
