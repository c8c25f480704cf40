// Collecting the sources of `a`: what is refused, with which code and name, before
// anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "archive.h"
#include "engine.h"
#include "errors.h"
#include "posix_filesystem.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::add;
using zubo_test::make_dirs;
using zubo_test::TempDir;
using zubo_test::write_file;

// Each case builds a tree under src, runs `a -r2 -x1` on its names and expects the
// run refused with `code`, the message naming `detail`, and no archive left behind.
TEST(Sources, RefusedWithTheirName) {
  struct Case {
    const char* what;
    std::function<void(const std::string& src)> make;
    std::vector<std::string> names;
    int code;
    std::string detail;
    const char* encoding = "";  // of the file names: raw bytes unless given
  };
  std::string deep;  // 202 nested folders: two more than the walk goes down
  for (int i = 0; i < 202; ++i) deep += i ? "/d" : "d";
  std::string deep_shown;  // the first folder past the limit, as the message shows it
  for (int i = 0; i < 201; ++i) deep_shown += i ? "\\d" : "d";
  // Reading a FIFO waits for a writer that never comes: should a run block, this
  // watchdog ends the test process instead of leaving it hanging.
  ::alarm(600);
  const Case cases[] = {
      {"a FIFO named",
       [](const std::string& s) { ASSERT_EQ(::mkfifo((s + "/pipe").c_str(), 0600), 0); },
       {"pipe"},
       kErrCannotRead,
       "pipe"},
      {"a link to a FIFO named",
       [](const std::string& s) {
         ASSERT_EQ(::mkfifo((s + "/pipe").c_str(), 0600), 0);
         ASSERT_EQ(::symlink("pipe", (s + "/to pipe").c_str()), 0);
       },
       {"to pipe"},
       kErrCannotRead,
       "to pipe"},
      {"a device named",
       [](const std::string& s) { ASSERT_EQ(::symlink("/dev/zero", (s + "/zero").c_str()), 0); },
       {"zero"},
       kErrCannotRead,
       "zero"},
      {"a device named beside a file",
       [](const std::string& s) {
         write_file(s + "/a.txt", "a");
         ASSERT_EQ(::symlink("/dev/null", (s + "/null").c_str()), 0);
       },
       {"a.txt", "null"},
       kErrCannotRead,
       "null"},
      // Names the archive cannot hold are refused while collecting, with their path.
      {"a backslash inside a name",
       [](const std::string& s) { write_file(s + "/a\\b.txt", "x"); },
       {""},
       kErrBadName,
       "a\\b.txt"},
      {"a folder name ending in a lead byte",
       [](const std::string& s) {
         make_dirs(s + "/d\x83");
         write_file(s + "/d\x83/f.txt", "f");
       },
       {""},
       kErrBadName,
       "d\x83"},
      {"the same folder named",
       [](const std::string& s) {
         make_dirs(s + "/d\x83");
         write_file(s + "/d\x83/f.txt", "f");
       },
       {"d\x83/f.txt"},
       kErrBadName,
       "d\x83/f.txt"},
      {"a byte CP932 leaves undefined",
       [](const std::string& s) { write_file(s + "/x\xFD.txt", "x"); },
       {""},
       kErrBadName,
       "x\xFD.txt"},
      {"a lead byte without its trail byte",
       [](const std::string& s) { write_file(s + "/\x83\x7F.txt", "x"); },
       {""},
       kErrBadName,
       "\x83\x7F.txt"},
      {"deep inside",
       [](const std::string& s) {
         make_dirs(s + "/a/b");
         write_file(s + "/a/b/c\\d", "x");
       },
       {"a"},
       kErrBadName,
       "a/b/c\\d"},
      // UTF-8 names: converted (a name with no CP932 form is stored in UTF-16), and
      // refused when they are no UTF-8 text or hold a backslash
      {"UTF-8: not UTF-8 at all",
       [](const std::string& s) { write_file(s + "/\x83\x41.txt", "x"); },
       {""},
       kErrBadName,
       "\x83\x41.txt",
       "UTF-8"},
      {"UTF-8: a backslash",
       [](const std::string& s) { write_file(s + "/a\\b.txt", "x"); },
       {""},
       kErrBadName,
       "a\\b.txt",
       "UTF-8"},
      {"UTF-8: named, not UTF-8",
       [](const std::string& s) { write_file(s + "/\x83\x41.txt", "x"); },
       {"\x83\x41.txt"},
       kErrBadName,
       "\x83\x41.txt",
       "UTF-8"},
      {"folders nested too deeply",
       [&](const std::string& s) {
         make_dirs(s + "/" + deep);
         write_file(s + "/" + deep + "/f.txt", "f");
       },
       {""},
       kErrTooDeep,
       deep_shown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    make_dirs(d / "src");
    c.make(d / "src");
    PosixFileSystem fs;
    fs.set_name_encoding(c.encoding);
    std::vector<std::string> words = {"a", "-r2", "-x1", d / "x.lzh", d / "src/"};
    words.insert(words.end(), c.names.begin(), c.names.end());
    Status s = add(fs, words);
    EXPECT_EQ(s.code, c.code) << s.message();
    EXPECT_EQ(s.detail, c.detail);
    EXPECT_FALSE(zubo_test::exists(d / "x.lzh"));
  }
  ::alarm(0);
}

// Inside folders, whatever is neither a file nor a folder is left out, and the rest added.
TEST(Sources, FifosAndDevicesInFoldersAreSkipped) {
  ::alarm(600);  // the watchdog of the test above
  TempDir d;
  make_dirs(d / "src/dir");
  write_file(d / "src/dir/a.txt", "a");
  ASSERT_EQ(::mkfifo((d / "src/dir/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("pipe", (d / "src/dir/to pipe").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (d / "src/dir/zero").c_str()), 0);
  PosixFileSystem fs;
  Status s = add(fs, {"a", "-r2", "-x1", d / "x.lzh", d / "src/", "dir"});
  ASSERT_TRUE(s.ok()) << s.message();
  std::string listing;
  ASSERT_TRUE(list_archive(fs, d / "x.lzh", listing).ok());
  EXPECT_NE(listing.find("dir\\a.txt\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("pipe"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("zero"), std::string::npos) << listing;
  ::alarm(0);
}

}  // namespace
}  // namespace zubo
