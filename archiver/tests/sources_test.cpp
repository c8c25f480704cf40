// Collecting the sources of `a`: what is refused, with which code and name, before
// anything is written.
#include <gtest/gtest.h>

#include <functional>

#include "engine.h"
#include "errors.h"
#include "posix_filesystem.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::make_dirs;
using zubo_test::TempDir;
using zubo_test::write_file;

Status add(FileSystem& fs, const std::vector<std::string>& words) {
  std::string out;
  return run_command_words(fs, words, nullptr, out);
}

// Each case builds a tree under src, runs `a -r2 -x1` on its names and expects the
// run refused with `code`, the message naming `detail`, and no archive left behind.
TEST(Sources, RefusedWithTheirName) {
  struct Case {
    const char* what;
    std::function<void(const std::string& src)> make;
    std::vector<std::string> names;
    int code;
    std::string detail;
  };
  std::string deep;  // 202 nested folders: two more than the walk goes down
  for (int i = 0; i < 202; ++i) deep += i ? "/d" : "d";
  std::string deep_shown;  // the first folder past the limit, as the message shows it
  for (int i = 0; i < 201; ++i) deep_shown += i ? "\\d" : "d";
  const Case cases[] = {
      {"folders nested too deeply",
       [&](const std::string& s) {
         make_dirs(s + "/" + deep);
         write_file(s + "/" + deep + "/f.txt", "f");
       },
       {""}, kErrTooDeep, deep_shown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    make_dirs(d / "src");
    c.make(d / "src");
    PosixFileSystem fs;
    std::vector<std::string> words = {"a", "-r2", "-x1", d / "x.lzh", d / "src/"};
    words.insert(words.end(), c.names.begin(), c.names.end());
    Status s = add(fs, words);
    EXPECT_EQ(s.code, c.code) << s.message();
    EXPECT_EQ(s.detail, c.detail);
    EXPECT_FALSE(zubo_test::exists(d / "x.lzh"));
  }
}

}  // namespace
}  // namespace zubo
