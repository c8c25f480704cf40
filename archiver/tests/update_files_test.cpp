// The files an update touches besides its sources: the archive's lock, the work
// files (new archive, spill files) and what becomes of them when a run dies, the
// permissions of the archive and the links that lead to it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "archive.h"
#include "engine.h"
#include "errors.h"
#include "posix_filesystem.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::add;
using zubo_test::read_file;
using zubo_test::sh_quote;
using zubo_test::TempDir;
using zubo_test::write_file;

std::vector<std::string> members(const std::string& archive) {
  PosixFileSystem fs;
  std::string out;
  Status s = test_archive(fs, archive, out);
  EXPECT_TRUE(s.ok()) << s.message();
  std::vector<std::string> names;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    names.push_back(out.substr(at + 3, nl - at - 3));  // "ok NAME"
    at = nl + 1;
  }
  return names;
}

std::vector<std::string> work_files_in(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& n : zubo_test::tree(dir)) {
    if (n.find('/') == std::string::npos && is_work_file_name(n)) found.push_back(n);
  }
  return found;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The id of a process that has ended.
pid_t dead_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// Runs f() in the middle of publishing the new archive, before it takes its place.
class PublishHookFs : public PosixFileSystem {
 public:
  std::function<void()> before_publish;
  FsStatus create_work_file(const std::string& beside, WorkKind kind, std::unique_ptr<WorkFile>& f) override {
    std::unique_ptr<WorkFile> real;
    FsStatus st = PosixFileSystem::create_work_file(beside, kind, real);
    if (st == FsStatus::ok) f.reset(new Hooked(std::move(real), this));
    return st;
  }

 private:
  class Hooked : public zubo_test::WorkFileRelay {
   public:
    Hooked(std::unique_ptr<WorkFile> f, PublishHookFs* fs) : WorkFileRelay(std::move(f)), fs_(fs) {}
    FsStatus publish(const std::string& path, bool replace_existing) override {
      if (fs_->before_publish) fs_->before_publish();
      return WorkFileRelay::publish(path, replace_existing);
    }

   private:
    PublishHookFs* fs_;
  };
};

// Two updates of one archive: the second fails with kErrInUse and loses nothing of
// the first, whether the first holds the old archive or creates a new one meanwhile.
TEST(UpdateFiles, ASecondUpdateOfTheSameArchiveIsRefused) {
  const struct {
    const char* what;
    bool archive_exists;
  } cases[] = {
      {"another update holds the archive", true},
      {"another update created the archive meanwhile", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    zubo_test::make_dirs(d / "src");
    write_file(d / "src/mine.txt", "mine");
    write_file(d / "src/theirs.txt", "theirs");
    PublishHookFs fs;
    int other_fd = -1;
    if (c.archive_exists) {
      ASSERT_TRUE(add({"a", d / "x.lzh", d / "src/", "theirs.txt"}).ok());
      // The other update: its own open file holding the lock, as another process would.
      other_fd = ::open((d / "x.lzh").c_str(), O_RDONLY);
      ASSERT_EQ(::flock(other_fd, LOCK_EX | LOCK_NB), 0);
    } else {
      fs.before_publish = [&] {
        PosixFileSystem other;
        EXPECT_TRUE(add(other, {"a", d / "x.lzh", d / "src/", "theirs.txt"}).ok());
      };
    }
    const std::string before = c.archive_exists ? read_file(d / "x.lzh") : std::string();
    Status s = add(fs, {"a", d / "x.lzh", d / "src/", "mine.txt"});
    EXPECT_EQ(s.code, kErrInUse) << s.message();
    EXPECT_EQ(members(d / "x.lzh"), (std::vector<std::string>{"theirs.txt"}));
    if (c.archive_exists) {
      EXPECT_EQ(read_file(d / "x.lzh"), before);
    }
    EXPECT_EQ(zubo_test::tree(d.path()), (std::vector<std::string>{"src/", "src/mine.txt", "src/theirs.txt", "x.lzh"}));
    if (other_fd >= 0) ::close(other_fd);
    // once the other is done, the update goes through
    ASSERT_TRUE(add({"a", d / "x.lzh", d / "src/", "mine.txt"}).ok());
    EXPECT_EQ(members(d / "x.lzh"), (std::vector<std::string>{"theirs.txt", "mine.txt"}));
  }
}

// Many rounds of two unlha processes adding different files to one archive at once:
// each run succeeds or reports 0x8042, and every file of a run that succeeded is in
// the archive at the end.
TEST(UpdateFiles, TwoProcessesAtOnceNeverLoseASuccessfulRun) {
  TempDir d;
  zubo_test::make_dirs(d / "src");
  const int kRounds = 12;
  for (int i = 0; i < kRounds; ++i) {
    for (const char* who : {"p", "q"}) {
      write_file(d / ("src/" + std::string(who) + std::to_string(i) + ".txt"), zubo_test::text_bytes(20000, i));
    }
  }
  const std::string unlha = sh_quote(ZUBO_UNLHA);
  std::vector<std::string> expected;
  int refused = 0;
  for (int i = 0; i < kRounds; ++i) {
    const std::string p = "p" + std::to_string(i) + ".txt", q = "q" + std::to_string(i) + ".txt";
    auto cmd = [&](const std::string& name, const std::string& status_file) {
      return "(" + unlha + " a " + sh_quote(d / "x.lzh") + " " + sh_quote(d / "src/") + " " + name +
             " 2>/dev/null; echo $? > " + sh_quote(d / status_file) + ")";
    };
    ASSERT_EQ(zubo_test::run(cmd(p, "sp") + " & " + cmd(q, "sq") + " & wait"), 0);
    for (const auto& r : {std::make_pair(p, "sp"), std::make_pair(q, "sq")}) {
      std::string status = read_file(d / r.second);
      ASSERT_TRUE(status == "0\n" || status == "1\n") << status;
      if (status == "0\n")
        expected.push_back(r.first);
      else
        ++refused;
    }
  }
  std::vector<std::string> got = members(d / "x.lzh");
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected) << refused << " runs refused";
  EXPECT_TRUE(work_files_in(d.path()).empty());
}

// Work files left by a dead run are removed by the next one; none is ever archived,
// whoever owns it.
TEST(UpdateFiles, LeftoverWorkFilesAreRemovedWhenStaleAndNeverArchived) {
  const std::string dead = work_file_prefix(static_cast<unsigned long>(dead_pid())) + "1-ABCDEF.tmp";
  const std::string alive = work_file_prefix(static_cast<unsigned long>(::getpid())) + "2-ABCDEF.tmp";
  const struct {
    std::string name;
    bool removed;
    bool locked = false;  // held with flock() by this test while the update runs
  } cases[] = {
      {dead, true},
      {alive, false},                 // its owner (this test) still runs
      {"~UNLHA0000ABCD.TMP", false},  // no owner to ask: kept, but never archived
      {work_file_prefix(static_cast<unsigned long>(dead_pid())) + "my notes.tmp", false},  // not a name we make
      // its owner's id names no process here, yet a process (of another PID
      // namespace, say) still holds it
      {work_file_prefix(static_cast<unsigned long>(dead_pid())) + "3-ABCDEF.tmp", false, true},
  };
  TempDir d;
  write_file(d / "a.txt", "a");
  std::vector<int> held;
  for (const auto& c : cases) {
    write_file(d / c.name, "half an archive");
    if (!c.locked) continue;
    held.push_back(::open((d / c.name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.back(), LOCK_EX), 0) << c.name;
  }
  write_file(d / "not~unlha.tmp", "a user's file");
  std::string out;
  ASSERT_EQ(
      zubo_test::run(
          sh_quote(ZUBO_UNLHA) + " a -r2 -x1 " + sh_quote(d / "x.lzh") + " " + sh_quote(d.path() + "/") + " ''", &out),
      0)
      << out;
  EXPECT_EQ(members(d / "x.lzh"), (std::vector<std::string>{"a.txt", "not~unlha.tmp"}));
  for (const auto& c : cases) EXPECT_EQ(zubo_test::exists(d / c.name), !c.removed) << c.name;
  for (int fd : held) ::close(fd);
}

// While it is written the new archive is private to its owner and named as a work
// file of this process (where it has a name at all).
TEST(UpdateFiles, WorkFilesArePrivateWhileWritten) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    TempDir d;
    zubo_test::make_dirs(d / "src");
    write_file(d / "src/a.txt", "a");
    PublishHookFs fs;
    fs.unnamed_work_files = unnamed;
    int seen = -1;
    fs.before_publish = [&] {
      std::vector<std::string> w = work_files_in(d.path());
      seen = static_cast<int>(w.size());
      for (const std::string& n : w) {
        EXPECT_EQ(mode_of(d / n), 0600u) << n;
        unsigned long pid = 0;
        EXPECT_TRUE(work_file_owner(n, pid) && pid == static_cast<unsigned long>(::getpid())) << n;
      }
    };
    ASSERT_TRUE(add(fs, {"a", d / "x.lzh", d / "src/", "a.txt"}).ok());
    EXPECT_EQ(seen, unnamed ? 0 : 1);
    EXPECT_TRUE(work_files_in(d.path()).empty());
  }
}

// The new archive keeps the old one's permissions; a new one gets the usual ones.
// An archive reached through a symbolic link is updated at the link's target, and
// the link stays. Other hard links of the old archive keep the old content.
TEST(UpdateFiles, PermissionsAndLinksOfTheArchive) {
  const mode_t old_mask = ::umask(022);
  const struct {
    const char* what;
    mode_t mode;       // of the existing archive, 0: none yet
    const char* link;  // the archive is reached through this link, if any
  } cases[] = {
      {"private archive", 0600, nullptr},
      {"group-readable archive", 0640, nullptr},
      {"new archive", 0, nullptr},
      {"through a relative link", 0600, "../real/x.lzh"},
      {"through an absolute link", 0644, "ABS"},
      {"through a link to no file yet", 0, "../real/x.lzh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    zubo_test::make_dirs(d / "src");
    zubo_test::make_dirs(d / "real");
    zubo_test::make_dirs(d / "here");
    write_file(d / "src/a.txt", "a");
    write_file(d / "src/b.txt", "b");
    const std::string real = d / "real/x.lzh";
    std::string named = real;
    if (c.mode) {
      ASSERT_TRUE(add({"a", real, d / "src/", "a.txt"}).ok());
      ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    }
    if (c.link) {
      named = d / "here/x.lzh";
      std::string to = std::string(c.link) == "ABS" ? real : c.link;
      ASSERT_EQ(::symlink(to.c_str(), named.c_str()), 0);
    }
    ASSERT_TRUE(add({"a", named, d / "src/", "b.txt"}).ok());
    EXPECT_EQ(mode_of(real), c.mode ? c.mode : 0644u);
    EXPECT_EQ(members(real),
              c.mode ? (std::vector<std::string>{"a.txt", "b.txt"}) : (std::vector<std::string>{"b.txt"}));
    struct stat st;
    ASSERT_EQ(::lstat(named.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), c.link != nullptr);
    EXPECT_TRUE(work_files_in(d / "real").empty());
    EXPECT_TRUE(work_files_in(d / "here").empty());
  }
  ::umask(old_mask);

  TempDir d;
  zubo_test::make_dirs(d / "src");
  write_file(d / "src/a.txt", "a");
  write_file(d / "src/b.txt", "b");
  ASSERT_TRUE(add({"a", d / "x.lzh", d / "src/", "a.txt"}).ok());
  ASSERT_EQ(::link((d / "x.lzh").c_str(), (d / "other.lzh").c_str()), 0);
  const std::string before = read_file(d / "x.lzh");
  ASSERT_TRUE(add({"a", d / "x.lzh", d / "src/", "b.txt"}).ok());
  EXPECT_EQ(read_file(d / "other.lzh"), before);
  EXPECT_EQ(members(d / "x.lzh"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// The unlha tool killed (SIGKILL, through its test hook) at each step of an update
// that changes the file system, one step after the other until a run gets through:
// after each kill the archive is the old one byte for byte or the complete new one,
// anything left beside it is a work file, and the next run removes what is left and
// gives exactly the complete new archive (so nothing left was archived).
TEST(UpdateFiles, KilledAtEveryStepTheArchiveIsOldOrNewAndNothingIsLeft) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named work files" : "unnamed work files");
    TempDir d;
    const std::string base = d / "base";
    zubo_test::make_dirs(base + "/docs");
    std::vector<std::string> sources = {"big.txt", "docs/"};
    for (int i = 0; i < 300; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "docs/f%03d.txt", i);
      write_file(base + "/" + name, zubo_test::text_bytes(300 + static_cast<size_t>(i) * 11, i));
      sources.push_back(name);
    }
    std::string big;
    while (big.size() < (17u << 18))
      big += "a line that repeats, quick to compress " + std::to_string(big.size() % 7) + "\n";
    write_file(base + "/big.txt", big);  // over 4 MiB: compressed through a spill file
    std::sort(sources.begin(), sources.end());
    const std::string env = named ? "UNLHA_NAMED_WORK_FILES=1 " : "";
    const std::string arc = base + "/arc.lzh";
    const std::string update =
        sh_quote(ZUBO_UNLHA) + " a -r2 -x1 -jso0 " + sh_quote(arc) + " " + sh_quote(base + "/") + " ''";
    std::string log;
    ASSERT_EQ(zubo_test::run(env + sh_quote(ZUBO_UNLHA) + " a -r2 -x1 -jso0 " + sh_quote(arc) + " " +
                                 sh_quote(base + "/") + " docs",
                             &log),
              0)
        << log;
    const std::string old = read_file(arc);
    ASSERT_EQ(zubo_test::run(env + update, &log), 0) << log;
    const std::string fresh = read_file(arc);
    ASSERT_NE(old, fresh);

    int kills = 0;
    bool completed = false;
    for (int k = 1; k < 1000 && !completed; ++k) {
      SCOPED_TRACE(k);
      write_file(arc, old);
      int status = zubo_test::run("UNLHA_KILL_AT=" + std::to_string(k) + " " + env + update, &log);
      if (status == 0) {
        EXPECT_EQ(read_file(arc), fresh);
        completed = true;
        continue;
      }
      ASSERT_TRUE(status == 128 + SIGKILL || status == -1) << status << log;
      ++kills;
      const std::string after = read_file(arc);
      EXPECT_TRUE(after == old || after == fresh);
      for (const std::string& n : zubo_test::tree(base)) {
        if (n == "arc.lzh" || std::binary_search(sources.begin(), sources.end(), n)) continue;
        EXPECT_TRUE(is_work_file_name(n)) << n;
      }
      ASSERT_EQ(zubo_test::run(env + update, &log), 0) << log;
      EXPECT_EQ(read_file(arc), fresh);
      std::vector<std::string> left = zubo_test::tree(base);
      left.erase(std::find(left.begin(), left.end(), "arc.lzh"));
      EXPECT_EQ(left, sources);
    }
    EXPECT_TRUE(completed);
    EXPECT_GE(kills, 6);  // creating, writing, syncing and publishing were all reached
  }
}

}  // namespace
}  // namespace zubo
