// The compression job queue (job_queue.h): starts under a memory budget and a
// spill-file limit, larger jobs first where the budget leaves room for the first
// job not started, any number of workers, and the first failure halting the rest.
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
      held_(needs_.size(), 0) {
  started_.assign(needs_.size(), false);
  for (size_t k = 0; k < needs_.size(); ++k) {
    waiting_needs_.insert(needs_[k].memory_nbytes);
    if (!needs_[k].spill) by_work_.push_back(k);
  }
  std::stable_sort(by_work_.begin(), by_work_.end(),
                   [&](size_t a, size_t b) { return needs_[a].work_nbytes > needs_[b].work_nbytes; });
}

// Under mu_. Nothing in flight lets the first job not started start: a job larger
// than the budget runs alone rather than never.
size_t JobQueue::pick() {
  while (first_ < started_.size() && started_[first_]) ++first_;
  while (by_work_at_ < by_work_.size() && started_[by_work_[by_work_at_]]) ++by_work_at_;
  if (halted_ || first_ >= needs_.size()) return kNone;
  const uint64_t budget = limits_.memory_nbytes;
  if (by_work_at_ < by_work_.size()) {
    const size_t big = by_work_[by_work_at_];
    if (big != first_ && needs_[big].work_nbytes > needs_[first_].work_nbytes) {
      // The largest need still to start stands for the first job's: it may be
      // smaller, never larger.
      const uint64_t room = *waiting_needs_.rbegin();
      const uint64_t after = reserved_ + needs_[big].memory_nbytes;
      if (after >= reserved_ && after <= budget && room <= budget - after) return big;
    }
  }
  if (started_count_ == consumed_) return first_;
  const JobNeed& need = needs_[first_];
  if (need.spill && spills_ >= limits_.spill_files) return kNone;
  if (reserved_ <= budget && need.memory_nbytes <= budget - reserved_) return first_;
  return kNone;
}

// Under mu_.
void JobQueue::start_locked(size_t k) {
  started_[k] = true;
  ++started_count_;
  waiting_needs_.erase(waiting_needs_.find(needs_[k].memory_nbytes));
  reserved_ += needs_[k].memory_nbytes;
  if (needs_[k].spill) ++spills_;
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
      k = kNone;
      work_cv_.wait(lock, [&] {
        if (halted_ || started_count_ >= needs_.size()) return true;
        if (gate_open_) k = pick();
        return k != kNone;
      });
      if (k == kNone) return;
      start_locked(k);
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
