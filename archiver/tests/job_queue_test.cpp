// The job queue on its own, with jobs that do no work but record what the queue let
// them do: how many ran at once, what they reserved, when they started and ended,
// and whether they saw the queue halt. Every wait on another thread is bounded and
// names what it waited for.
//
// And what the queue is told: the memory a real compression job asks for, against
// what it takes. The queue keeps the reservations within the budget; the run stays
// within it only if no job takes more than it reserved. This file's operator new
// counts the bytes live while a job is measured, on every thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "compress_job.h"
#include "job_queue.h"
#include "posix_filesystem.h"
#include "test_util.h"

namespace {

// Every block of operator new carries its size and whether it was made while a job
// was measured; only those count, so that blocks made before and freed during the
// measure (or the other way round) change nothing.
std::atomic<bool> g_measuring{false};
std::atomic<int64_t> g_live_nbytes{0};
std::atomic<int64_t> g_peak_nbytes{0};
constexpr size_t kBlockHead = 16;  // keeps the blocks as aligned as malloc's

void* counted_new(size_t n) {
  void* p = std::malloc(n + kBlockHead);
  if (p == nullptr) throw std::bad_alloc();
  size_t* head = static_cast<size_t*>(p);
  head[0] = n;
  head[1] = g_measuring.load() ? 1 : 0;
  if (head[1] != 0) {
    const int64_t live = g_live_nbytes += static_cast<int64_t>(n);
    int64_t peak = g_peak_nbytes.load();
    while (live > peak && !g_peak_nbytes.compare_exchange_weak(peak, live)) {
    }
  }
  return static_cast<char*>(p) + kBlockHead;
}

void counted_delete(void* q) noexcept {
  if (q == nullptr) return;
  size_t* head = reinterpret_cast<size_t*>(static_cast<char*>(q) - kBlockHead);
  if (head[1] != 0) g_live_nbytes -= static_cast<int64_t>(head[0]);
  std::free(head);
}

}  // namespace

void* operator new(size_t n) { return counted_new(n); }
void* operator new[](size_t n) { return counted_new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, size_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }

namespace zubo {
namespace {

// Long enough for any machine under load; a wait that needs it has failed.
constexpr std::chrono::seconds kPatience(30);

// What the jobs and the writer saw, under one lock.
struct Board {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> faults;  // rules seen broken, and waits in vain
  bool gave_up = false;             // a wait ran out: the others stop waiting too

  // Waits until pred() holds, looking again at least every 10 ms (the queue's halt
  // flag changes without a word to this board). After kPatience: a fault naming
  // `what`, and false.
  template <typename Pred>
  bool await(std::unique_lock<std::mutex>& lock, Pred pred, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!gave_up && !pred() && std::chrono::steady_clock::now() < deadline) {
      cv.wait_for(lock, std::chrono::milliseconds(10));
    }
    if (!gave_up && pred()) return true;
    if (!gave_up) faults.push_back("waited in vain for " + what);
    gave_up = true;
    cv.notify_all();
    return false;
  }
  void fault(const std::string& what) {
    faults.push_back(what);
    cv.notify_all();
  }
};

std::string faults_text(const Board& b) {
  std::string t;
  for (const std::string& f : b.faults) t += "\n  " + f;
  return t;
}

// The update's writer: waits for each job in order and consumes it, calling
// before_wait(k) first and before_consume(k) after. A job that has not ended within
// kPatience is a fault (the wait is cancelled). Returns the first failure.
Status write_in_order(JobQueue& q, size_t n, Board& b, const std::function<void(size_t)>& before_wait,
                      const std::function<void(size_t)>& before_consume) {
  for (size_t k = 0; k < n; ++k) {
    before_wait(k);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool late = false;
    Status s = q.wait(k, [&] {
      late = std::chrono::steady_clock::now() > deadline;
      return !late;
    });
    if (late) {
      std::lock_guard<std::mutex> lock(b.mu);
      b.fault("the writer waited in vain for job " + std::to_string(k));
    }
    if (!s.ok()) return s;
    before_consume(k);
    q.consumed(k);
  }
  return Status::success();
}

void no_op(size_t) {}

TEST(JobQueue, RunsAsManyJobsAtOnceAsItHasThreads) {
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Board b;
    int running = 0, most = 0;
    std::set<std::thread::id> workers;
    const size_t n = 3 * threads;
    QueueLimits limits;
    limits.threads = threads;
    limits.memory_nbytes = 1000;
    JobQueue q(limits, std::vector<JobNeed>(n, JobNeed{1, false}), [&](size_t, const std::atomic<bool>&) {
      std::unique_lock<std::mutex> lock(b.mu);
      workers.insert(std::this_thread::get_id());
      most = std::max(most, ++running);
      b.cv.notify_all();
      // Nobody ends before every worker has had a job at the same time.
      b.await(
          lock, [&] { return most >= static_cast<int>(threads); }, std::to_string(threads) + " jobs at once");
      --running;
      return JobEnd{Status::success(), 0};
    });
    q.start();
    Status s = write_in_order(q, n, b, no_op, no_op);
    q.stop();
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(most, static_cast<int>(threads));
    EXPECT_EQ(workers.size(), threads);
    EXPECT_TRUE(b.faults.empty()) << faults_text(b);
  }
}

// Jobs that end only when the writer comes to them, so that the queue starts all it
// dares. The rules are checked at every start, with the test's own count of what is
// reserved, held and in flight (kept one step behind the queue's, so never more).
// And each time the writer comes to job k (all before it consumed), the jobs
// running must be exactly those from k on that the limits allow together: none
// skipped, none held back.
TEST(JobQueue, StartsInOrderAsFarAsTheLimitsAllow) {
  const auto mem = [](uint64_t n) { return JobNeed{n, false}; };
  const JobNeed spill{2, true};
  const struct {
    const char* what;
    unsigned threads;
    uint64_t budget;
    size_t spill_files;
    std::vector<JobNeed> needs;
    uint64_t held;  // what every job keeps after it ends (at most its need)
  } cases[] = {
      {"many threads, a small budget", 16, 10, 2, std::vector<JobNeed>(40, mem(3)), 1},
      {"a budget filled exactly", 8, 9, 2, std::vector<JobNeed>(20, mem(3)), 3},
      {"a job larger than the budget runs alone", 4, 10, 2, {mem(3), mem(3), mem(25), mem(3), mem(3), mem(3)}, 0},
      {"a job larger than the budget, first, kept", 4, 10, 2, {mem(11), mem(1), mem(1)}, 11},
      {"spill files", 8, 100, 2, {spill, spill, spill, mem(1), mem(1), spill, mem(1), spill, spill}, 0},
      {"no spill slot: a spill job runs alone", 8, 100, 0, {mem(1), spill, mem(1), mem(1), spill, spill}, 0},
      {"jobs that need nothing", 4, 0, 2, std::vector<JobNeed>(12, mem(0)), 0},
      {"more threads than jobs", 8, 100, 2, {mem(1), mem(1), spill}, 1},
      {"one thread", 1, 100, 2, {mem(1), spill, mem(5), spill}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    const size_t n = c.needs.size();
    // The end of the run of jobs from k that may be in flight together.
    const auto allowed_end = [&](size_t k) {
      size_t end = k, spills = 0;
      uint64_t use = 0;
      for (; end < n && end - k < c.threads; ++end) {
        const JobNeed& need = c.needs[end];
        if (end > k && (use + need.memory_nbytes > c.budget || (need.spill && spills + 1 > c.spill_files))) break;
        use += need.memory_nbytes;
        spills += need.spill ? 1 : 0;
      }
      return end;
    };
    std::vector<int> state(n, 0);  // 0 waiting, 1 started, 2 ended, 3 consumed
    std::vector<int> runs(n, 0);
    uint64_t in_use = 0;
    size_t spills = 0, released = SIZE_MAX;
    int in_flight = 0;
    QueueLimits limits;
    limits.threads = c.threads;
    limits.memory_nbytes = c.budget;
    limits.spill_files = c.spill_files;
    JobQueue q(limits, c.needs, [&](size_t k, const std::atomic<bool>&) {
      std::unique_lock<std::mutex> lock(b.mu);
      const JobNeed& need = c.needs[k];
      ++runs[k];
      const bool alone = in_flight == 0;
      if (!alone && in_use + need.memory_nbytes > c.budget) {
        b.fault("job " + std::to_string(k) + " went over the budget");
      }
      if (!alone && need.spill && spills + 1 > c.spill_files) {
        b.fault("job " + std::to_string(k) + " went over the spill limit");
      }
      state[k] = 1;
      in_use += need.memory_nbytes;
      spills += need.spill ? 1 : 0;
      ++in_flight;
      b.cv.notify_all();
      b.await(
          lock, [&] { return released != SIZE_MAX && released >= k; },
          "the writer to come to job " + std::to_string(k));
      const uint64_t held = std::min(c.held, need.memory_nbytes);
      in_use -= need.memory_nbytes - held;
      state[k] = 2;
      return JobEnd{Status::success(), held};
    });
    q.start();
    Status s = write_in_order(
        q, n, b,
        [&](size_t k) {
          std::unique_lock<std::mutex> lock(b.mu);
          const size_t end = allowed_end(k);
          const std::string run = "jobs " + std::to_string(k) + " to " + std::to_string(end - 1) + " running";
          const auto started_from_k = [&] {
            return std::all_of(state.begin() + static_cast<std::ptrdiff_t>(k),
                               state.begin() + static_cast<std::ptrdiff_t>(end), [](int st) { return st == 1; });
          };
          if (b.await(lock, started_from_k, run)) {
            for (size_t i = end; i < n; ++i) {
              if (state[i] != 0) b.fault("job " + std::to_string(i) + " started too (" + run + ")");
            }
          }
          released = k;
          b.cv.notify_all();
        },
        [&](size_t k) {
          std::lock_guard<std::mutex> lock(b.mu);
          if (state[k] != 2) b.fault("the writer got job " + std::to_string(k) + " before it ended");
          state[k] = 3;
          in_use -= std::min(c.held, c.needs[k].memory_nbytes);
          spills -= c.needs[k].spill ? 1 : 0;
          --in_flight;
        });
    q.stop();
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(runs, std::vector<int>(n, 1));
    EXPECT_TRUE(b.faults.empty()) << faults_text(b);
  }
}

// A job that has ended keeps only what it holds: the next one may start in the
// room it gave back, before the writer takes it.
TEST(JobQueue, AnEndedJobKeepsOnlyWhatItHolds) {
  Board b;
  bool second_started = false;
  QueueLimits limits;
  limits.threads = 2;
  limits.memory_nbytes = 10;
  JobQueue q(limits, {JobNeed{6, false}, JobNeed{6, false}}, [&](size_t k, const std::atomic<bool>&) {
    std::lock_guard<std::mutex> lock(b.mu);
    if (k == 1) second_started = true;
    b.cv.notify_all();
    return JobEnd{Status::success(), 1};
  });
  q.start();
  Status s = write_in_order(
      q, 2, b,
      [&](size_t k) {
        std::unique_lock<std::mutex> lock(b.mu);
        if (k == 0)
          b.await(
              lock, [&] { return second_started; }, "job 1 to start while job 0 waits for the writer");
      },
      no_op);
  q.stop();
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(b.faults.empty()) << faults_text(b);
}

// The first failure halts the queue: jobs still running see the halt and end, no job
// starts after it, and the writer gets that failure, even while it waits for a job
// before the one that failed.
TEST(JobQueue, AFailureHaltsTheRestAndReachesTheWriter) {
  enum How { status, bad_alloc, exception, writer_cancels };
  const struct {
    const char* what;
    unsigned threads;
    size_t n;
    size_t failing;  // this job fails at once; every other one runs until the queue halts
    How how;
    Status expected;
  } cases[] = {
      {"the first job", 4, 4, 0, status, Status::fail(kErrCannotRead, "a.txt")},
      {"a later job, while the writer waits for the first", 4, 4, 2, status, Status::fail(kErrDiskFull, "x.lzh")},
      {"more jobs than threads", 3, 12, 1, status, Status::fail(kErrVerifyFailed, "b.txt")},
      {"out of memory", 4, 4, 3, bad_alloc, Status::fail(kErrOutOfMemory)},
      {"an exception", 4, 4, 1, exception, Status::fail(kErrInternal, "compression job")},
      {"the writer cancels", 3, 6, SIZE_MAX, writer_cancels, Status::fail(kErrCancelled)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    std::vector<bool> started(c.n, false), ended(c.n, false);
    size_t running = 0;
    QueueLimits limits;
    limits.threads = c.threads;
    limits.memory_nbytes = 100;
    JobQueue q(limits, std::vector<JobNeed>(c.n, JobNeed{1, false}), [&](size_t k, const std::atomic<bool>& halt) {
      std::unique_lock<std::mutex> lock(b.mu);
      started[k] = true;
      ++running;
      b.cv.notify_all();
      JobEnd end;
      if (k == c.failing) {
        --running;
        ended[k] = true;
        if (c.how == bad_alloc) throw std::bad_alloc();
        if (c.how == exception) throw std::runtime_error("broken");
        end.status = c.expected;
        return end;
      }
      b.await(
          lock, [&] { return halt.load(); }, "job " + std::to_string(k) + " to see the queue halt");
      --running;
      ended[k] = true;
      end.status = Status::fail(kErrCancelled);
      return end;
    });
    q.start();
    Status s;
    if (c.how == writer_cancels) {
      {
        // The writer cancels once every worker has a job.
        std::unique_lock<std::mutex> lock(b.mu);
        b.await(
            lock, [&] { return running == c.threads; }, "every worker to have a job");
      }
      s = q.wait(0, [] { return false; });
    } else {
      s = write_in_order(q, c.n, b, no_op, no_op);
    }
    size_t started_jobs = 0;
    {
      // The halt reaches every running job by itself, before the writer stops the
      // queue, and no job starts after it.
      std::unique_lock<std::mutex> lock(b.mu);
      b.await(
          lock, [&] { return running == 0; }, "every job that started to end");
      started_jobs = static_cast<size_t>(std::count(started.begin(), started.end(), true));
    }
    q.stop();
    EXPECT_EQ(s.code, c.expected.code) << s.message();
    EXPECT_EQ(s.detail, c.expected.detail);
    EXPECT_TRUE(b.faults.empty()) << faults_text(b);
    EXPECT_EQ(started, ended) << "every job that started has ended";
    EXPECT_LE(started_jobs, std::min<size_t>(c.n, c.threads)) << "no job started after the failure";
  }
}

// Jobs of different sizes: the larger start first, so that a large file late in
// the archive does not run alone at the end, but never so far ahead that the
// results they keep leave the writer's next job no room: every case must reach
// its last job (a writer that waits in vain fails), within the budget and the
// spill limit at every start. On one thread with room to spare the start order
// is the jobs' sizes, largest first, ties and spill jobs in the archive's order.
TEST(JobQueue, LargerJobsStartFirstAndLeaveTheWriterRoom) {
  const auto job = [](uint64_t mem, uint64_t work) { return JobNeed{mem, false, work}; };
  const auto spill = [](uint64_t work) { return JobNeed{2, true, work}; };
  const struct {
    const char* what;
    unsigned threads;
    uint64_t budget;
    std::vector<JobNeed> needs;
    bool keep;                  // a job's result keeps all it reserved until consumed
    std::vector<size_t> order;  // the start order on one thread (empty: not checked)
  } cases[] = {
      {"largest first, ties in order",
       1,
       100,
       {job(1, 10), job(1, 50), job(1, 20), job(1, 50), job(1, 5)},
       false,
       {1, 3, 2, 0, 4}},
      {"a large job last starts first", 1, 100, {job(1, 3), job(1, 3), job(1, 3), job(1, 30)}, false, {3, 0, 1, 2}},
      {"equal jobs in order", 1, 100, std::vector<JobNeed>(5, job(1, 7)), false, {0, 1, 2, 3, 4}},
      {"spill jobs keep their place", 1, 100, {job(1, 5), spill(900), job(1, 50), spill(800)}, false, {2, 0, 1, 3}},
      {"kept results fill the budget",
       4,
       10,
       {job(3, 1), job(3, 9), job(3, 8), job(3, 7), job(3, 6), job(3, 5)},
       true,
       {}},
      {"the first job is the largest need",
       4,
       10,
       {job(6, 1), job(2, 9), job(2, 8), job(2, 7), job(2, 6), job(6, 2)},
       true,
       {}},
      {"a job larger than the budget waits in front", 3, 10, {job(2, 1), job(12, 2), job(2, 9), job(2, 8)}, true, {}},
      {"spill jobs among larger ones",
       3,
       12,
       {spill(1), job(3, 40), spill(2), job(3, 30), job(3, 50), spill(3)},
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    const size_t n = c.needs.size();
    std::vector<size_t> order;
    std::vector<uint64_t> held(n, 0);
    uint64_t in_use = 0;
    size_t spills = 0;
    int in_flight = 0;
    QueueLimits limits;
    limits.threads = c.threads;
    limits.memory_nbytes = c.budget;
    JobQueue q(limits, c.needs, [&](size_t k, const std::atomic<bool>&) {
      std::lock_guard<std::mutex> lock(b.mu);
      const JobNeed& need = c.needs[k];
      order.push_back(k);
      const bool alone = in_flight == 0;
      if (!alone && in_use + need.memory_nbytes > c.budget) {
        b.fault("job " + std::to_string(k) + " went over the budget");
      }
      if (!alone && need.spill && spills + 1 > limits.spill_files) {
        b.fault("job " + std::to_string(k) + " went over the spill limit");
      }
      ++in_flight;
      spills += need.spill ? 1 : 0;
      held[k] = c.keep ? need.memory_nbytes : 0;
      in_use += held[k];
      return JobEnd{Status::success(), held[k]};
    });
    q.start();
    Status s = write_in_order(q, n, b, no_op, [&](size_t k) {
      std::lock_guard<std::mutex> lock(b.mu);
      in_use -= held[k];
      spills -= c.needs[k].spill ? 1 : 0;
      --in_flight;
    });
    q.stop();
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(b.faults.empty()) << faults_text(b);
    EXPECT_EQ(order.size(), n) << "every job ran once";
    if (!c.order.empty()) {
      EXPECT_EQ(order, c.order);
    }
  }
}

// A real compression job, measured: the most its threads hold at once, from the
// start of the job until the writer would consume it (its result included), never
// exceeds the need it gives the queue. Files in memory (input, stream, encoder and
// the checking decoder) and spilled ones (the parallel encoder's parts and the
// stream queued for its decoder), compressed, stored by choice, and data that
// barely shrinks, whose stream is nearly as large as the file.
TEST(JobMemory, AJobTakesNoMoreThanItReserves) {
  const uint64_t big = kMemoryJobLimit + (kMemoryJobLimit / 2);
  const struct {
    const char* what;
    uint64_t size;
    bool text;  // else bytes of 7 random bits, which shrink a little
    CodecChoice codec;
    unsigned threads;
    const char* method;  // what the job must have made of it
  } cases[] = {
      {"text in memory, -lh5-", 900 * 1024, true, CodecChoice::lh5, 1, "-lh5-"},
      {"text in memory, -lh7-", 900 * 1024, true, CodecChoice::lh7, 4, "-lh7-"},
      {"barely shrinking, in memory", 700 * 1024, false, CodecChoice::lh6, 2, "-lh6-"},
      {"stored by choice, in memory", 300 * 1024, true, CodecChoice::stored, 1, "-lh0-"},
      {"text spilled, 2 threads", big, true, CodecChoice::lh5, 2, "-lh5-"},
      {"text spilled, 3 threads", big, true, CodecChoice::lh7, 3, "-lh7-"},
      {"barely shrinking, spilled", big, false, CodecChoice::lh5, 2, "-lh5-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zubo_test::TempDir dir;
    std::string bytes = c.text ? zubo_test::text_bytes(c.size, 7) : zubo_test::random_bytes(c.size, 7);
    if (!c.text) {
      for (char& ch : bytes) ch = static_cast<char>(ch & 0x7F);
    }
    zubo_test::write_file(dir / "f.bin", bytes);
    bytes.clear();
    bytes.shrink_to_fit();
    Command cmd;
    cmd.codec = c.codec;
    cmd.archive = dir / "a.lzh";
    NewItem item;
    item.path = {"f.bin"};
    item.source = dir / "f.bin";
    item.info.size = c.size;
    CompressJob job;
    job.item = &item;
    job.header = header_for(item, cmd);
    job.spill = c.size > kMemoryJobLimit;
    const JobNeed need = job_need(job, c.codec, c.threads);
    PosixFileSystem fs;
    const std::atomic<bool> halt{false};

    g_live_nbytes = 0;
    g_peak_nbytes = 0;
    g_measuring = true;
    JobEnd end = compress_file(fs, cmd, c.threads, job, halt);
    const int64_t live_after = g_live_nbytes.load();
    g_measuring = false;

    ASSERT_TRUE(end.status.ok()) << end.status.message();
    EXPECT_EQ(job.header.method, c.method);
    ASSERT_GT(g_peak_nbytes.load(), 0) << "the job was not measured";
    EXPECT_LE(static_cast<uint64_t>(g_peak_nbytes.load()), need.memory_nbytes)
        << "the job took more than it asked of the queue";
    EXPECT_LE(static_cast<uint64_t>(live_after), need.memory_nbytes) << "its result keeps more than its need";
    EXPECT_LE(end.held_nbytes, need.memory_nbytes);
    EXPECT_GE(end.held_nbytes, job.data.size()) << "its result keeps more than it says";
  }
}

}  // namespace
}  // namespace zubo
