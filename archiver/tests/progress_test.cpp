// The progress an update reports: one total for the whole plan, moved forward by
// the jobs and the writer, never back and never past the total, and at the total
// when the update ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive.h"
#include "engine.h"
#include "posix_filesystem.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::TempDir;
using zubo_test::write_file;

class Recorder : public Progress {
 public:
  struct Seen {
    uint64_t done, total;
  };
  std::vector<Seen> seen;
  bool report(const std::string&, uint64_t done, uint64_t total) override {
    seen.push_back({done, total});
    return true;
  }
};

TEST(Progress, MovesForwardOnlyAndEndsAtTheTotal) {
  const std::string large_text = zubo_test::text_bytes((4u << 20) + 300000, 1);
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> first;  // an archive made before, kept
    std::vector<std::pair<std::string, std::string>> files;  // then added
    const char* tried_then_stored;                           // a large file the trial sends to the encoder in vain
  } cases[] = {
      {"small files", {}, {{"a.txt", zubo_test::text_bytes(50000, 2)}, {"b.txt", "b"}, {"empty", ""}}, nullptr},
      {"a large file, compressed", {}, {{"large.txt", large_text}, {"c.txt", "c"}}, nullptr},
      {"a large file, stored", {}, {{"large.bin", zubo_test::random_bytes((4u << 20) + 1, 3)}}, nullptr},
      // A little text before random bytes: the trial sees gains, the stream ends larger.
      {"a large file, tried and then stored",
       {},
       {{"text then random.bin", zubo_test::text_bytes(4000, 4) + zubo_test::random_bytes(16u << 20, 5)}},
       "text then random.bin"},
      {"members kept from the old archive",
       {{"old1.txt", zubo_test::text_bytes(70000, 6)}, {"old2.bin", zubo_test::random_bytes(9000, 7)}},
       {{"new.txt", zubo_test::text_bytes(30000, 8)}},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    zubo_test::make_dirs(d / "old");
    zubo_test::make_dirs(d / "new");
    PosixFileSystem fs;
    std::string out;
    for (const auto& f : c.first) write_file(d / ("old/" + f.first), f.second);
    if (!c.first.empty()) {
      ASSERT_TRUE(run_command_words(fs, {"a", d / "x.lzh", d / "old/", ""}, nullptr, out).ok());
    }
    for (const auto& f : c.files) write_file(d / ("new/" + f.first), f.second);
    Recorder r;
    Status s = run_command_words(fs, {"a", d / "x.lzh", d / "new/", ""}, &r, out);
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_FALSE(r.seen.empty());
    const uint64_t total = r.seen.front().total;
    uint64_t last = 0;
    for (const Recorder::Seen& seen : r.seen) {
      EXPECT_EQ(seen.total, total);
      EXPECT_GE(seen.done, last) << "went back";
      EXPECT_LE(seen.done, total);
      last = seen.done;
    }
    EXPECT_EQ(last, total) << "the last report is short of the total";
    if (c.tried_then_stored) {
      ASSERT_TRUE(list_archive(fs, d / "x.lzh", out).ok());
      EXPECT_NE(out.find("-lh0- 2     16781216"), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace zubo
