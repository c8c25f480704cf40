// The one progress meter of an update: what is done out of what was planned, moved
// forward by the compression jobs on their workers and by the writer, and handed
// to the caller's Progress from the writer's thread.
//
// Invariants:
// - The total is planned before any work starts: the sizes of the new files, the
//   bytes kept from the old archive. Every piece of work moves only its own share,
//   so the meter never passes the total and never goes back.
// - A share belongs to one thread at a time (a job, then the writer that copies
//   what the job left); the meter itself may be moved from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "filesystem.h"

namespace zubo {

class ProgressMeter {
 public:
  explicit ProgressMeter(Progress* progress) : progress_(progress) {}

  // Before the work starts: nbytes more to do.
  void plan(uint64_t nbytes) { total_ += nbytes; }
  // From any thread: nbytes of the plan are done.
  void add(uint64_t nbytes) { done_ += nbytes; }
  // From the operation's thread only: tells the caller, naming the item at hand (an
  // empty name keeps the last one). False once the caller asked to cancel.
  bool report(const std::string& name);

  uint64_t done() const { return done_; }
  uint64_t total() const { return total_; }

 private:
  Progress* progress_;
  uint64_t total_ = 0;
  std::atomic<uint64_t> done_{0};
};

// One piece of the plan, of a fixed weight: moved to a fraction of itself, never
// backwards and never past its weight, so that a job which tries one way and then
// another (compressing, then storing) cannot move the meter twice.
class MeterShare {
 public:
  MeterShare() = default;
  MeterShare(ProgressMeter& meter, uint64_t weight) : meter_(&meter), weight_(weight) {}

  // The piece is done_nbytes out of of_nbytes done.
  void to(uint64_t done_nbytes, uint64_t of_nbytes);
  void complete() { to(1, 1); }

 private:
  ProgressMeter* meter_ = nullptr;
  uint64_t weight_ = 0;
  uint64_t moved_ = 0;
};

}  // namespace zubo
