// The queue that runs an update's compression jobs on worker threads and hands
// them to the writer in archive order. It knows nothing about files or codecs: a
// job is an index, what it needs while it runs, and a function that runs it.
//
// Invariants:
// - Order: the writer takes the jobs in index order (the archive's), but a larger
//   job may start before smaller ones in front of it, so that a large file late in
//   the archive does not run alone while the other workers idle. The job started
//   is the largest not started (by work_nbytes; ties, and spill jobs, in index
//   order) when it may start out of order, else the first not started.
// - Out of order, a job starts only while all reservations, its own and the
//   largest need among the jobs not started yet included, stay within the budget.
//   So when the writer comes to the first job not started, everything in flight
//   is ahead of it and leaves it room: the writer never waits for a job that
//   nobody will run, whatever the limits. Spill jobs (which encode on all the
//   threads) start in order only.
// - Memory: a job reserves its need when it starts, keeps only what it says it
//   holds when it ends (at most its need), and frees that when the writer consumes
//   it. The first job not started starts while all reservations, its own
//   included, stay within the budget, or when nothing is in flight (a job larger
//   than the budget then runs alone).
// - Spill files: at most `spill_files` jobs that keep one are in flight, or one
//   alone.
// - Failure: the first job that fails halts the queue. No job starts after it,
//   running jobs see `halt` and end early, and the writer's wait returns that
//   failure, not a cancellation it caused.
// - Threads: min(threads, jobs) workers, which take work only once all of them
//   exist; stop() (and the destructor) halts and joins them.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "errors.h"

namespace zubo {

struct QueueLimits {
  unsigned threads = 1;        // worker threads
  uint64_t memory_nbytes = 0;  // budget of the reservations of jobs in flight
  size_t spill_files = 2;      // jobs in flight that keep a spill file
};

// What a job needs from its start until the writer consumes it.
struct JobNeed {
  uint64_t memory_nbytes = 0;  // reserved while it runs
  bool spill = false;          // keeps a spill file until consumed
  uint64_t work_nbytes = 0;    // how much it has to do: larger jobs start first
};

// How a job ended.
struct JobEnd {
  Status status;
  uint64_t held_nbytes = 0;  // memory its result keeps until consumed
};

class JobQueue {
 public:
  // Runs job k on a worker; `halt` becomes true when the queue halts (a failure
  // elsewhere, the user's cancel). Exceptions are caught and end the job with
  // kErrOutOfMemory (std::bad_alloc) or kErrInternal.
  using RunJob = std::function<JobEnd(size_t k, const std::atomic<bool>& halt)>;

  JobQueue(const QueueLimits& limits, std::vector<JobNeed> needs, RunJob run);
  ~JobQueue() { stop(); }
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Starts the workers. If a thread cannot be started, the others are stopped and
  // the exception passes on.
  void start();
  // Waits until job k has ended, calling tick() on this thread about every 50 ms.
  // Returns job k's status, or the failure that halted the queue, or kErrCancelled
  // when tick() returned false (the queue is then halted).
  Status wait(size_t k, const std::function<bool()>& tick);
  // The writer is done with job k, the job wait() returned last: its memory and
  // its spill slot are free again.
  void consumed(size_t k);
  // No job starts any more; running jobs see `halt`.
  void halt();
  // halt(), then waits for running jobs to end and the workers to leave; idempotent.
  void stop();

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  size_t pick();  // the job to start now, or kNone
  void start_locked(size_t k);
  void worker();
  void halt_locked();

  const QueueLimits limits_;
  const std::vector<JobNeed> needs_;
  const RunJob run_;

  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::vector<std::thread> workers_;
  std::atomic<bool> halt_flag_{false};  // what running jobs see
  // Under mu_:
  bool gate_open_ = false;  // workers take work once all of them exist
  bool halted_ = false;
  bool failed_ = false;
  Status failure_;
  std::vector<bool> started_;
  size_t started_count_ = 0;
  size_t first_ = 0;                       // no job before it is still to start
  std::vector<size_t> by_work_;            // the jobs that may start out of order, largest first
  size_t by_work_at_ = 0;                  // no job of by_work_ before it is still to start
  std::multiset<uint64_t> waiting_needs_;  // the needs of the jobs not started
  size_t consumed_ = 0;                    // jobs the writer is done with
  uint64_t reserved_ = 0;
  size_t spills_ = 0;  // jobs in flight that keep a spill file
  std::vector<bool> ended_;
  std::vector<Status> status_;
  std::vector<uint64_t> held_;
};

}  // namespace zubo
