// parallel_encoder.cpp - one member's data encoded in parts on several threads.
//
// The caller's thread copies input into part buffers, each preceded by the window
// of bytes before it, and queues full parts; worker threads encode them with
// encode_part(); the caller's thread joins finished parts in order and is the only
// one to call the sink. At most threads + 1 parts wait or run at a time, so memory
// stays fixed whatever the member's size.
//
// Invariants:
// - The parts are cut at the same places whatever the thread count, so the stream
//   is the same bytes with one thread or sixteen.
// - One thread means no thread of our own: each part is encoded on the caller's
//   thread as soon as it is full.
// - Parts that are done are joined as soon as the caller comes back, not only when
//   the queue is full, so the sink sees the stream early and steadily (a reader
//   that checks it as it comes falls behind by a part or two, not by all of them).
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "codec.h"
#include "format.h"

namespace lzh {
namespace {

constexpr size_t kSlack = 16;  // readable bytes past a part, for word compares

struct Part {
  std::unique_ptr<uint8_t[]> buf;  // window, then the part, then kSlack bytes
  size_t window_nbytes = 0;
  size_t nbytes = 0;
  EncodedPart out;
  bool done = false;
  std::exception_ptr error;
};

}  // namespace

struct ParallelEncoder::Impl {
  Impl(Method m, int threads, size_t part_nbytes)
      : method(m == Method::lh0 ? Method::lh5 : m),
        nthreads(threads < 1 ? 1 : threads),
        part_cap(part_nbytes < 65536 ? 65536 : part_nbytes),
        window(size_t{1} << method_params(method).window_bits) {}

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    work_cv.notify_all();
    for (std::thread& t : workers) t.join();
  }

  std::unique_ptr<Part> new_part() {
    std::unique_ptr<Part> p;
    if (!spare.empty()) {
      p = std::move(spare.back());
      spare.pop_back();
    } else {
      p.reset(new Part);
      p->buf.reset(new uint8_t[window + part_cap + kSlack]);
    }
    // The window: the last bytes of the data so far.
    p->window_nbytes = history_nbytes;
    std::memcpy(p->buf.get(), history.get(), history_nbytes);
    p->nbytes = 0;
    p->done = false;
    p->error = nullptr;
    return p;
  }

  void remember_end(const Part& p) {
    const uint8_t* data_end = p.buf.get() + p.window_nbytes + p.nbytes;
    const size_t total = p.window_nbytes + p.nbytes;
    history_nbytes = std::min(window, total);
    std::memcpy(history.get(), data_end - history_nbytes, history_nbytes);
  }

  void worker() {
    for (;;) {
      Part* p;
      {
        std::unique_lock<std::mutex> lock(mu);
        work_cv.wait(lock, [&] { return stop || !queue.empty(); });
        if (stop) return;
        p = queue.front();
        queue.pop_front();
      }
      try {
        encode_part(method, p->buf.get(), p->window_nbytes, p->nbytes, p->out);
      } catch (...) {
        p->error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        p->done = true;
      }
      done_cv.notify_all();
    }
  }

  void submit() {
    std::memset(current->buf.get() + current->window_nbytes + current->nbytes, 0, kSlack);
    remember_end(*current);
    if (nthreads == 1) {
      Part& p = *current;
      in_flight.push_back(std::move(current));
      encode_part(method, p.buf.get(), p.window_nbytes, p.nbytes, p.out);
      p.done = true;
      return;
    }
    if (workers.empty())
      for (int i = 0; i < nthreads; ++i) workers.emplace_back([this] { worker(); });
    {
      std::lock_guard<std::mutex> lock(mu);
      queue.push_back(current.get());
    }
    in_flight.push_back(std::move(current));
    work_cv.notify_one();
  }

  // Joins the parts at the front that are done, without waiting.
  bool join_done(ByteSink& out) {
    while (!in_flight.empty()) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!in_flight.front()->done) return true;
      }
      if (!join_oldest(out)) return false;
    }
    return true;
  }

  // Waits for the oldest part and joins it into the stream.
  bool join_oldest(ByteSink& out) {
    Part& p = *in_flight.front();
    {
      std::unique_lock<std::mutex> lock(mu);
      done_cv.wait(lock, [&] { return p.done; });
    }
    if (p.error) {
      failed = true;
      std::rethrow_exception(p.error);
    }
    stats += p.out.stats;
    bool ok = joiner.append(p.out, out);
    spare.push_back(std::move(in_flight.front()));
    in_flight.pop_front();
    if (!ok) failed = true;
    return ok;
  }

  Method method;
  int nthreads;
  size_t part_cap;
  size_t window;
  std::unique_ptr<uint8_t[]> history{new uint8_t[size_t{1} << 16]};
  size_t history_nbytes = 0;
  std::unique_ptr<Part> current;
  std::deque<std::unique_ptr<Part>> in_flight;  // queued or being encoded, in order
  std::vector<std::unique_ptr<Part>> spare;
  BitJoiner joiner;
  EncoderStats stats;
  bool failed = false;
  bool finished = false;

  std::mutex mu;
  std::condition_variable work_cv, done_cv;
  std::deque<Part*> queue;  // under mu
  bool stop = false;        // under mu
  std::vector<std::thread> workers;
};

ParallelEncoder::ParallelEncoder(Method m, int threads, size_t part_nbytes)
    : impl_(new Impl(m, threads, part_nbytes)) {}

ParallelEncoder::~ParallelEncoder() = default;

bool ParallelEncoder::write(const uint8_t* in, size_t in_nbytes, ByteSink& out) {
  Impl& s = *impl_;
  if (s.failed || s.finished) return false;
  while (in_nbytes > 0) {
    if (!s.current) s.current = s.new_part();
    Part& p = *s.current;
    const size_t take = std::min(in_nbytes, s.part_cap - p.nbytes);
    std::memcpy(p.buf.get() + p.window_nbytes + p.nbytes, in, take);
    p.nbytes += take;
    in += take;
    in_nbytes -= take;
    if (p.nbytes == s.part_cap) {
      try {
        s.submit();
      } catch (...) {
        s.failed = true;
        throw;
      }
      if (!s.join_done(out)) return false;
      while (s.in_flight.size() > static_cast<size_t>(s.nthreads))
        if (!s.join_oldest(out)) return false;
    }
  }
  return true;
}

bool ParallelEncoder::finish(ByteSink& out) {
  Impl& s = *impl_;
  if (s.failed || s.finished) return false;
  s.finished = true;
  if (s.current && s.current->nbytes > 0) {
    try {
      if (s.in_flight.empty()) {
        // Nothing running: the last (or only) part is encoded here.
        Part& p = *s.current;
        std::memset(p.buf.get() + p.window_nbytes + p.nbytes, 0, kSlack);
        encode_part(s.method, p.buf.get(), p.window_nbytes, p.nbytes, p.out);
        p.done = true;
        s.in_flight.push_back(std::move(s.current));
      } else {
        s.submit();
      }
    } catch (...) {
      s.failed = true;
      throw;
    }
  }
  while (!s.in_flight.empty())
    if (!s.join_oldest(out)) return false;
  if (!s.joiner.finish(out)) {
    s.failed = true;
    return false;
  }
  return true;
}

uint64_t ParallelEncoder::memory_nbytes(Method m, int threads, size_t part_nbytes) {
  const MethodParams mp = method_params(m == Method::lh0 ? Method::lh5 : m);
  const uint64_t window = uint64_t{1} << mp.window_bits;
  const uint64_t part = std::max<uint64_t>(part_nbytes, 65536);
  // An Encoder's tables, as encode_part() builds them: 2.3, 3.3 and 3.9 MiB measured
  // after encoding for lh5, lh6 and lh7 (the tree grows with the window).
  const uint64_t encoder = mp.window_bits <= 13 ? (5u << 19) : mp.window_bits <= 15 ? (7u << 19) : (4u << 20);
  const uint64_t n = static_cast<uint64_t>(threads < 1 ? 1 : threads);
  // Each part buffer keeps its encoded bytes too (no larger than the part, plus
  // tables); the history is one window of the largest method.
  return n * encoder + (n + 2) * (2 * part + window + kSlack) + (uint64_t{1} << 16);
}

uint64_t ParallelEncoder::out_nbytes() const { return impl_->joiner.out_nbytes(); }

const EncoderStats& ParallelEncoder::stats() const { return impl_->stats; }

}  // namespace lzh
