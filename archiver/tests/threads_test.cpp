// How many threads an update runs: the rules over the processors and UNLHA_THREADS,
// the POSIX side that reports them, the memory budget that grows with them, and
// what the thread count must never change: the archive's bytes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "archive.h"
#include "compress_job.h"
#include "engine.h"
#include "posix_filesystem.h"
#include "processors.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::read_file;
using zubo_test::TempDir;
using zubo_test::write_file;

TEST(Threads, CountFollowsTheProcessorsOrTheSetting) {
  const std::string max_text = std::to_string(kMaxThreads), over_text = std::to_string(kMaxThreads + 1);
  const struct {
    unsigned processors;
    const char* setting;  // UNLHA_THREADS; nullptr: not set
    unsigned threads;     // 0: refused
  } cases[] = {
      {4, nullptr, 4},
      {1, nullptr, 1},
      {0, nullptr, 1},
      {200, nullptr, kMaxThreads},
      {2, "8", 8},
      {16, "1", 1},
      {2, max_text.c_str(), kMaxThreads},
      {2, over_text.c_str(), 0},
      {2, "0", 0},
      {2, "", 0},
      {2, "abc", 0},
      {2, " 4", 0},
      {2, "+4", 0},
      {2, "08", 0},
      {2, "4x", 0},
      {2, "-1", 0},
      {2, "99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    const std::string setting = c.setting ? c.setting : "(not set)";
    SCOPED_TRACE(std::to_string(c.processors) + " processors, UNLHA_THREADS " + setting);
    Processors p;
    p.count = c.processors;
    p.fixed = c.setting != nullptr;
    p.fixed_text = c.setting ? c.setting : "";
    unsigned threads = 12345;
    Status s = thread_count(p, threads);
    if (c.threads == 0) {
      EXPECT_EQ(s.code, kErrBadSwitch);
      EXPECT_EQ(s.detail, "UNLHA_THREADS=" + setting);
    } else {
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(threads, c.threads);
    }
  }
}

// Whatever the count and the method, the budget holds a large file's encoder on
// every thread beside the largest file kept in memory: a large file never has to
// wait for the small ones, nor they for it.
TEST(Threads, TheBudgetHoldsALargeFileBesideTheLargestFileInMemory) {
  NewItem large, small;
  large.info.size = 1ull << 30;
  small.info.size = kMemoryJobLimit;
  CompressJob large_job, small_job;
  large_job.item = &large;
  large_job.spill = true;
  small_job.item = &small;
  for (CodecChoice codec : {CodecChoice::lh5, CodecChoice::lh6, CodecChoice::lh7}) {
    for (unsigned threads = 1; threads <= kMaxThreads; ++threads) {
      SCOPED_TRACE(std::to_string(threads) + " threads, codec " + std::to_string(static_cast<int>(codec)));
      const uint64_t need =
          job_need(large_job, codec, threads).memory_nbytes + job_need(small_job, codec, threads).memory_nbytes;
      ASSERT_LE(need, memory_budget_nbytes(threads));
    }
  }
}

// Sets the calling thread's affinity (which threads it starts inherit) and
// UNLHA_THREADS for a scope, and puts both back.
class ProcessorScope {
 public:
  ProcessorScope(int cpus, const char* setting) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    const char* old = getenv("UNLHA_THREADS");
    had_setting_ = old != nullptr;
    if (old) old_setting_ = old;
    if (cpus > 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
        if (CPU_ISSET(cpu, &saved_)) {
          CPU_SET(cpu, &set);
          ++taken;
        }
      }
      EXPECT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    }
    if (setting) {
      setenv("UNLHA_THREADS", setting, 1);
    } else {
      unsetenv("UNLHA_THREADS");
    }
  }
  ~ProcessorScope() {
    sched_setaffinity(0, sizeof saved_, &saved_);
    if (had_setting_) {
      setenv("UNLHA_THREADS", old_setting_.c_str(), 1);
    } else {
      unsetenv("UNLHA_THREADS");
    }
  }

 private:
  cpu_set_t saved_;
  bool had_setting_ = false;
  std::string old_setting_;
};

int allowed_cpus() {
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  return CPU_COUNT(&set);
}

TEST(Threads, PosixProcessorsAreTheAffinityAndTheSetting) {
  const int all = allowed_cpus();
  const struct {
    int cpus;  // 0: as the test runs
    const char* setting;
    unsigned count;
  } cases[] = {
      {1, nullptr, 1},
      {0, nullptr, static_cast<unsigned>(all)},
      {1, "7", 1},
      {all > 1 ? 2 : 1, nullptr, all > 1 ? 2u : 1u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cpus) + " processors, UNLHA_THREADS " + (c.setting ? c.setting : "(not set)"));
    ProcessorScope scope(c.cpus, c.setting);
    PosixFileSystem fs;
    Processors p = fs.processors();
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.fixed, c.setting != nullptr);
    EXPECT_EQ(p.fixed_text, c.setting ? c.setting : "");
  }
}

int process_threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A POSIX file system that may say how many processors there are, and notes the
// most threads the process had while sources were read.
class CountingFs : public PosixFileSystem {
 public:
  bool fixed = false;
  unsigned count = 1;
  std::atomic<int> most_threads{0};

  Processors processors() override {
    if (!fixed) return PosixFileSystem::processors();
    Processors p;
    p.count = count;
    return p;
  }
  FsStatus open_read(const std::string& path, std::unique_ptr<InputFile>& f) override {
    FsStatus st = PosixFileSystem::open_read(path, f);
    if (st == FsStatus::ok) f.reset(new Counted(std::move(f), most_threads));
    return st;
  }

 private:
  class Counted : public InputFile {
   public:
    Counted(std::unique_ptr<InputFile> in, std::atomic<int>& most) : in_(std::move(in)), most_(most) {}
    FsStatus read(uint8_t* buf, size_t n, size_t& got) override {
      const int now = process_threads();
      int seen = most_.load();
      while (now > seen && !most_.compare_exchange_weak(seen, now)) {
      }
      return in_->read(buf, n, got);
    }
    FsStatus seek(uint64_t pos) override { return in_->seek(pos); }
    uint64_t size() const override { return in_->size(); }

   private:
    std::unique_ptr<InputFile> in_;
    std::atomic<int>& most_;
  };
};

// Sources with a large compressible file first (encoded in parts), so that every
// worker and every encoding thread is there while it is read.
void write_sources(const TempDir& d) {
  zubo_test::make_dirs(d / "src");
  write_file(d / "src/a large.txt", zubo_test::text_bytes(kMemoryJobLimit + (1u << 19), 1));
  for (int i = 0; i < 4; ++i)
    write_file(d / ("src/small" + std::to_string(i) + ".txt"), zubo_test::text_bytes(30000, i));
}

// Threads the process had beyond the test's own: the workers and, for the large
// file, its encoder's threads. One processor means one worker and nothing else.
TEST(Threads, AnUpdateRunsAWorkerPerThreadAndEncodesALargeFileOnAsMany) {
  const int all = allowed_cpus();
  const struct {
    const char* what;
    int cpus;  // the affinity (0: as the test runs)
    const char* setting;
    int extra_threads;
  } cases[] = {
      {"one processor", 1, nullptr, 1},
      {"one processor, UNLHA_THREADS=3", 1, "3", 3 + 3},
      {"UNLHA_THREADS=1", 0, "1", 1},
      {"every processor", 0, nullptr, std::min(all, 5) + all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    write_sources(d);
    ProcessorScope scope(c.cpus, c.setting);
    CountingFs fs;
    const int before = process_threads();
    std::string out;
    Status s = run_command_words(fs, {"a", d / "x.lzh", d / "src/", ""}, nullptr, out);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(fs.most_threads - before, c.extra_threads);
    EXPECT_EQ(process_threads(), before) << "every thread has ended";
  }
}

// The same sources give the same archive on one thread or many: large files are cut
// into the same parts, and small ones are each one stream, whoever encodes them.
// (Without the 0x41 header: reading a source may change its access time.)
TEST(Threads, ArchivesAreTheSameBytesWhateverTheThreadCount) {
  TempDir d;
  zubo_test::make_dirs(d / "src/sub");
  write_file(d / "src/large.txt", zubo_test::text_bytes((5u << 20) + 12345, 1));       // in parts
  write_file(d / "src/large random.bin", zubo_test::random_bytes((4u << 20) + 1, 2));  // stored from the source
  write_file(d / "src/medium.txt", zubo_test::text_bytes(1500000, 3));                 // in memory
  write_file(d / "src/random then text.bin",                                           // compressed, in memory
             zubo_test::random_bytes(300000, 4) + zubo_test::text_bytes(100000, 5));
  for (int i = 0; i < 12; ++i) {
    write_file(d / ("src/sub/f" + std::to_string(i) + ".txt"), zubo_test::text_bytes(1000 + 5000 * i, 10 + i));
  }
  write_file(d / "src/empty", "");
  const struct {
    const char* method;
    std::vector<unsigned> threads;
  } cases[] = {{"-z2", {1, 2, 3, 8}}, {"-z7", {1, 4}}};
  for (const auto& c : cases) {
    const char* z = c.method;
    SCOPED_TRACE(z);
    std::string first;
    for (unsigned threads : c.threads) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      CountingFs fs;
      fs.fixed = true;
      fs.count = threads;
      const std::string arc = d / ("t" + std::to_string(threads) + z + ".lzh");
      std::string out;
      Status s = run_command_words(fs, {"a", "-d1", "-jso0", z, arc, d / "src/", ""}, nullptr, out);
      ASSERT_TRUE(s.ok()) << s.message();
      const std::string bytes = read_file(arc);
      if (first.empty()) {
        ASSERT_TRUE(test_archive(fs, arc, out).ok()) << out;
        first = bytes;
      }
      EXPECT_TRUE(bytes == first) << "the archive differs from the one made on one thread";
    }
  }
}

TEST(Threads, TheToolRefusesABadSettingBeforeAnythingIsWritten) {
  TempDir d;
  zubo_test::make_dirs(d / "src");
  write_file(d / "src/a.txt", "a");
  const std::string add = zubo_test::sh_quote(ZUBO_UNLHA) + " a " + zubo_test::sh_quote(d / "x.lzh") + " " +
                          zubo_test::sh_quote(d / "src/") + " a.txt";
  std::string out;
  EXPECT_EQ(zubo_test::run("UNLHA_THREADS=two " + add, &out), 1);
  EXPECT_NE(out.find("error 0x8002"), std::string::npos) << out;
  EXPECT_NE(out.find("UNLHA_THREADS=two"), std::string::npos) << out;
  EXPECT_EQ(zubo_test::tree(d.path()), (std::vector<std::string>{"src/", "src/a.txt"}));
  EXPECT_EQ(zubo_test::run("UNLHA_THREADS=3 " + add, &out), 0) << out;
  EXPECT_EQ(zubo_test::tree(d.path()), (std::vector<std::string>{"src/", "src/a.txt", "x.lzh"}));
}

}  // namespace
}  // namespace zubo
