// The compression job queue (job_queue.h): in-order starts under a memory budget
// and a spill-file limit, any number of workers, and the first failure halting the
// rest.
#include "job_queue.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace zubo {

JobQueue::JobQueue(const QueueLimits& limits, std::vector<JobNeed> needs, RunJob run)
    : limits_(limits),
      needs_(std::move(needs)),
      run_(std::move(run)),
      ended_(needs_.size(), false),
      status_(needs_.size()),
      held_(needs_.size(), 0) {}

// Under mu_. Nothing in flight lets any job start: a job larger than the budget
// runs alone rather than never.
bool JobQueue::can_start() const {
  if (halted_ || next_ >= needs_.size()) return false;
  if (next_ == consumed_) return true;
  const JobNeed& need = needs_[next_];
  if (need.spill && spills_ >= limits_.spill_files) return false;
  return reserved_ <= limits_.memory_nbytes && need.memory_nbytes <= limits_.memory_nbytes - reserved_;
}

void JobQueue::start() {
  const size_t n = std::min<size_t>(std::max(limits_.threads, 1u), needs_.size());
  try {
    for (size_t i = 0; i < n; ++i) workers_.emplace_back([this] { worker(); });
  } catch (...) {
    stop();
    throw;
  }
  // The workers wait until all exist. One that started working at once could hold
  // the creating thread's processor for milliseconds before the scheduler moved one
  // of them, and the others would start that much later.
  {
    std::lock_guard<std::mutex> lock(mu_);
    gate_open_ = true;
  }
  work_cv_.notify_all();
}

void JobQueue::halt_locked() {
  halted_ = true;
  halt_flag_ = true;
}

void JobQueue::halt() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    halt_locked();
  }
  work_cv_.notify_all();
  done_cv_.notify_all();
}

void JobQueue::stop() {
  halt();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

void JobQueue::worker() {
  for (;;) {
    size_t k;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_cv_.wait(lock, [&] { return halted_ || next_ >= needs_.size() || (gate_open_ && can_start()); });
      if (halted_ || next_ >= needs_.size()) return;
      k = next_++;
      reserved_ += needs_[k].memory_nbytes;
      if (needs_[k].spill) ++spills_;
    }
    JobEnd end;
    try {
      end = run_(k, halt_flag_);
    } catch (const std::bad_alloc&) {
      end.status = Status::fail(kErrOutOfMemory);
    } catch (...) {
      end.status = Status::fail(kErrInternal, "compression job");
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_[k] = std::min(end.held_nbytes, needs_[k].memory_nbytes);
      reserved_ -= needs_[k].memory_nbytes - held_[k];
      status_[k] = end.status;
      ended_[k] = true;
      // A job that ends badly after the halt was most likely stopped by it: the
      // failure to report is the one that halted the queue.
      if (!end.status.ok() && !halted_) {
        failed_ = true;
        failure_ = end.status;
        halt_locked();
      }
    }
    done_cv_.notify_all();
    work_cv_.notify_all();
  }
}

Status JobQueue::wait(size_t k, const std::function<bool()>& tick) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!ended_[k] && !failed_) {
    done_cv_.wait_for(lock, std::chrono::milliseconds(50));
    lock.unlock();
    bool go_on = tick();
    lock.lock();
    if (!go_on) {
      halt_locked();
      lock.unlock();
      work_cv_.notify_all();
      return Status::fail(kErrCancelled);
    }
  }
  if (failed_) return failure_;
  return status_[k];
}

void JobQueue::consumed(size_t k) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    reserved_ -= held_[k];
    held_[k] = 0;
    if (needs_[k].spill) --spills_;
    consumed_ = k + 1;
  }
  work_cv_.notify_all();
}

}  // namespace zubo
