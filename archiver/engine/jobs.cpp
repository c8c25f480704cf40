// Compression jobs: reading one source, compressing it with the codec and
// checking the result, on a worker thread, and the queue that hands jobs to the
// two workers.
//
// Invariants:
// - A file up to kMemoryJobLimit is read whole into memory; its compressed bytes
//   are decoded again and must give the source's CRC before the job is ready.
// - A larger file is read a chunk at a time and compressed into a spill file
//   beside the archive (a work file: unnamed where the platform allows, gone with
//   its job or the process); the read-back after writing decodes it again.
// - Whenever compression would not make a member smaller, it is stored (-lh0-).
//   Samples from every part of a file are tried first (lzh::CompressibilityTrial),
//   until one shows clear gains: data that cannot shrink (photos, archives) is
//   stored without being compressed for nothing.
// - A large file is compressed in parts on two threads of the codec's own
//   (lzh::ParallelEncoder), so that one big file keeps both cores busy.
// - A source that changes size while it is read fails its job, never the archive.
#include "jobs.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "archive.h"
#include "codec/codec.h"
#include "methods.h"

namespace zubo {

namespace {

constexpr uint64_t kJobBudget = 24ull << 20;
constexpr size_t kMaxSpills = 2;
constexpr int kSpillThreads = 2;  // encoding threads of one large file

lzh::Method codec_method(CodecChoice c) {
  switch (c) {
    case CodecChoice::lh6:
      return lzh::Method::lh6;
    case CodecChoice::lh7:
      return lzh::Method::lh7;
    case CodecChoice::stored:
      return lzh::Method::lh0;
    default:
      return lzh::Method::lh5;
  }
}

// Collects encoder output in memory, refusing once it is no smaller than the input.
class VectorSink : public lzh::ByteSink {
 public:
  VectorSink(std::vector<uint8_t>& v, uint64_t limit) : v_(v), limit_(limit) {}
  bool write(const uint8_t* d, size_t n) override {
    if (v_.size() + n >= limit_) {
      too_big = true;
      return false;
    }
    v_.insert(v_.end(), d, d + n);
    return true;
  }
  bool too_big = false;

 private:
  std::vector<uint8_t>& v_;
  uint64_t limit_;
};

class VectorSource : public lzh::ByteSource {
 public:
  explicit VectorSource(const std::vector<uint8_t>& v) : v_(v) {}
  size_t read(uint8_t* d, size_t n) override {
    size_t k = std::min(n, v_.size() - pos_);
    std::copy(v_.begin() + pos_, v_.begin() + pos_ + k, d);
    pos_ += k;
    return k;
  }

 private:
  const std::vector<uint8_t>& v_;
  size_t pos_ = 0;
};

// The quick trial on samples of a file in memory.
bool worth_compressing(lzh::Method m, const std::vector<uint8_t>& data) {
  lzh::CompressibilityTrial trial(m);
  for (uint64_t off : lzh::CompressibilityTrial::sample_offsets(data.size())) {
    if (trial.decided()) break;
    trial.add_sample(data.data() + off, std::min<size_t>(lzh::CompressibilityTrial::kSampleNBytes,
                                                         data.size() - static_cast<size_t>(off)));
  }
  return trial.worth_compressing();
}

// The same for a large file, reading only the samples; leaves the file at its start.
// A read that fails here says "try": the full read reports the error.
bool worth_compressing(lzh::Method m, InputFile& in, uint64_t size) {
  lzh::CompressibilityTrial trial(m);
  std::vector<uint8_t> sample(lzh::CompressibilityTrial::kSampleNBytes);
  bool readable = true;
  for (uint64_t off : lzh::CompressibilityTrial::sample_offsets(size)) {
    if (trial.decided()) break;
    size_t want = static_cast<size_t>(std::min<uint64_t>(sample.size(), size - off));
    size_t have = 0;
    if (in.seek(off) != FsStatus::ok) readable = false;
    while (readable && have < want) {
      size_t got = 0;
      if (in.read(sample.data() + have, want - have, got) != FsStatus::ok || got == 0) readable = false;
      have += got;
    }
    if (!readable) break;
    trial.add_sample(sample.data(), have);
  }
  if (in.seek(0) != FsStatus::ok) return true;
  return !readable || trial.worth_compressing();
}

Status read_whole(FileSystem& fs, const NewItem& item, std::vector<uint8_t>& buf, std::atomic<bool>& cancel) {
  const std::string name = join_path(item.path, '\\');
  std::unique_ptr<InputFile> in;
  if (fs.open_read(item.source, in) != FsStatus::ok) return Status::fail(kErrCannotRead, name);
  buf.resize(static_cast<size_t>(item.info.size));
  size_t total = 0;
  while (total < buf.size()) {
    if (cancel) return Status::fail(kErrCancelled);
    size_t got = 0;
    size_t want = std::min(kChunk, buf.size() - total);
    if (in->read(buf.data() + total, want, got) != FsStatus::ok) return Status::fail(kErrCannotRead, name);
    if (got == 0) break;
    total += got;
  }
  uint8_t extra;
  size_t more = 0;
  if (total != buf.size() || in->read(&extra, 1, more) != FsStatus::ok || more != 0) {
    return Status::fail(kErrCannotRead, name + " (changed while being read)");
  }
  return Status::success();
}

void run_job(FileSystem& fs, const Command& cmd, Job& job, std::atomic<bool>& cancel,
             std::atomic<uint64_t>& done_bytes) {
  try {
    std::vector<uint8_t> input;
    job.status = read_whole(fs, *job.item, input, cancel);
    if (!job.status.ok()) return;
    MemberHeader& h = job.header;
    h.crc = lzh::crc16(0, input.data(), input.size());
    lzh::Method m = codec_method(cmd.codec);
    bool stored = m == lzh::Method::lh0 || input.empty() || !worth_compressing(m, input);
    if (!stored) {
      VectorSink sink(job.data, input.size());
      lzh::Encoder enc(m);
      bool ok = true;
      for (size_t pos = 0; ok && pos < input.size(); pos += kChunk) {
        if (cancel) {
          job.status = Status::fail(kErrCancelled);
          return;
        }
        size_t n = std::min(kChunk, input.size() - pos);
        ok = enc.write(input.data() + pos, n, sink);
        done_bytes += n;
      }
      if (ok) ok = enc.finish(sink);
      if (!ok && !sink.too_big) {
        job.status = Status::fail(kErrInternal, "encoder failed");
        return;
      }
      if (ok) {
        // Decode what was written before trusting it.
        VectorSource src(job.data);
        CrcSink check(input.size());
        lzh::DecodeResult r = lzh::decode(m, src, job.data.size(), input.size(), check);
        if (r != lzh::DecodeResult::ok || check.count != input.size() || check.crc != h.crc) {
          job.status = Status::fail(kErrVerifyFailed, join_path(h.path, '\\'));
          return;
        }
        h.method = method_name(m);
      } else {
        stored = true;
      }
    } else {
      done_bytes += input.size();
    }
    if (stored) {
      job.data.swap(input);
      h.method = method_name(lzh::Method::lh0);
    }
    h.comp_size = job.data.size();
  } catch (const std::bad_alloc&) {
    job.status = Status::fail(kErrOutOfMemory);
  } catch (...) {
    job.status = Status::fail(kErrInternal, "encoder");
  }
}

class FileSink : public lzh::ByteSink {
 public:
  FileSink(OutputFile& f, uint64_t limit) : f_(f), limit_(limit) {}
  bool write(const uint8_t* d, size_t n) override {
    if (count + n >= limit_) {
      too_big = true;
      return false;
    }
    status = f_.write(d, n);
    if (status != FsStatus::ok) return false;
    count += n;
    return true;
  }
  uint64_t count = 0;
  bool too_big = false;
  FsStatus status = FsStatus::ok;

 private:
  OutputFile& f_;
  uint64_t limit_;
};

// Reads in to its end a chunk at a time, adding each chunk to crc and total before
// handing it to take(); stops early, successfully, when take() returns false. Fails
// on cancel or a read error.
template <typename Take>
Status read_chunks(InputFile& in, std::vector<uint8_t>& buf, const std::atomic<bool>& cancel, const std::string& name,
                   uint16_t& crc, uint64_t& total, Take take) {
  for (;;) {
    if (cancel) return Status::fail(kErrCancelled);
    size_t got = 0;
    if (in.read(buf.data(), buf.size(), got) != FsStatus::ok) return Status::fail(kErrCannotRead, name);
    if (got == 0) return Status::success();
    crc = lzh::crc16(crc, buf.data(), got);
    total += got;
    if (!take(buf.data(), got)) return Status::success();
  }
}

// A large file compressed by a worker into a spill file beside the archive, which
// the writer copies into the archive when its turn comes. When compression does
// not make it smaller, the spill file goes and the writer stores the source.
void run_spill_job(FileSystem& fs, const Command& cmd, Job& job, std::atomic<bool>& cancel,
                   std::atomic<uint64_t>& done_bytes) {
  const NewItem& it = *job.item;
  const std::string name = join_path(it.path, '\\');
  MemberHeader& h = job.header;
  try {
    std::unique_ptr<InputFile> in;
    if (fs.open_read(it.source, in) != FsStatus::ok) {
      job.status = Status::fail(kErrCannotRead, name);
      return;
    }
    lzh::Method m = codec_method(cmd.codec);
    std::vector<uint8_t> buf(kChunk);
    uint64_t total = 0;
    uint16_t crc = 0;
    bool stored = m == lzh::Method::lh0 || !worth_compressing(m, *in, h.orig_size);
    if (!stored) {
      std::unique_ptr<WorkFile>& out = job.spill_file;
      FsStatus st = fs.create_work_file(cmd.archive, WorkKind::spill, out);
      if (st != FsStatus::ok) {
        out.reset();
        job.status = write_failure(st, cmd.archive);
        return;
      }
      FileSink sink(*out, h.orig_size);
      lzh::ParallelEncoder enc(m, kSpillThreads);
      bool ok = true;
      job.status = read_chunks(*in, buf, cancel, name, crc, total, [&](const uint8_t* data, size_t n) {
        done_bytes += n;
        if (total > h.orig_size) return false;
        ok = enc.write(data, n, sink);
        return ok;
      });
      if (!job.status.ok()) return;
      if (ok && total == h.orig_size) ok = enc.finish(sink);
      if (!ok && sink.status != FsStatus::ok) {
        job.status = write_failure(sink.status, cmd.archive);
        return;
      }
      if (!ok && !sink.too_big) {
        job.status = Status::fail(kErrInternal, "encoder failed");
        return;
      }
      if (ok && total != h.orig_size) {
        job.status = Status::fail(kErrCannotRead, name + " (changed while being read)");
        return;
      }
      if (ok) {
        st = out->close();
        if (st != FsStatus::ok) {
          job.status = write_failure(st, cmd.archive);
          return;
        }
        h.method = method_name(m);
        h.comp_size = sink.count;
        h.crc = crc;
        return;
      }
      out.reset();
      stored = true;
    }
    // Stored: the CRC of the whole source, which the writer checks again as it copies.
    if (in->seek(0) != FsStatus::ok) {
      job.status = Status::fail(kErrCannotRead, name);
      return;
    }
    done_bytes -= total;
    total = 0;
    crc = 0;
    job.status = read_chunks(*in, buf, cancel, name, crc, total, [&](const uint8_t*, size_t n) {
      done_bytes += n / 2;  // half the work: the writer copies it later
      return true;
    });
    if (!job.status.ok()) return;
    if (total != h.orig_size) {
      job.status = Status::fail(kErrCannotRead, name + " (changed while being read)");
      return;
    }
    h.method = method_name(lzh::Method::lh0);
    h.comp_size = total;
    h.crc = crc;
    job.from_source = true;
  } catch (const std::bad_alloc&) {
    job.status = Status::fail(kErrOutOfMemory);
  } catch (...) {
    job.status = Status::fail(kErrInternal, "encoder");
  }
}

}  // namespace

Status write_failure(FsStatus st, const std::string& what) {
  return Status::fail(st == FsStatus::disk_full ? kErrDiskFull : kErrCannotWrite, what);
}

MemberHeader header_for(const NewItem& item, const Command& cmd) {
  MemberHeader h;
  h.path = item.path;
  h.unicode_path = item.unicode_path;
  h.is_dir = item.info.is_dir;
  h.method = h.is_dir ? kDirMethod : method_name(lzh::Method::lh0);
  h.attributes = item.info.attributes & 0xFF;
  if (h.is_dir) h.attributes |= kAttrDirectory;
  h.unix_time = filetime_to_unix(item.info.times.last_write);
  h.has_times = cmd.times;
  h.times = item.info.times;
  h.orig_size = h.is_dir ? 0 : item.info.size;
  return h;
}

JobQueue::JobQueue(FileSystem& fs, const Command& cmd, std::vector<Job>& jobs, std::atomic<uint64_t>& done_bytes,
                   std::atomic<bool>& cancel)
    : fs_(fs), cmd_(cmd), jobs_(jobs), done_bytes_(done_bytes), cancel_(cancel) {}

// Under mu_: a large file while fewer than kMaxSpills spill files are pending, else
// the largest unstarted job that fits the budget, or else the job the writer needs next.
bool JobQueue::pick(size_t& k) {
  if (spills_open_ < kMaxSpills && !spill_unstarted_.empty()) {
    k = *spill_unstarted_.begin();
    return true;
  }
  if (budget_used_ < kJobBudget) {
    auto it = by_size_.upper_bound({kJobBudget - budget_used_, SIZE_MAX});
    if (it != by_size_.begin()) {
      k = (--it)->second;
      return true;
    }
  }
  if (!unstarted_.empty() && *unstarted_.begin() == consumed_) {
    k = consumed_;
    return true;
  }
  return false;
}

void JobQueue::start() {
  for (size_t k = 0; k < jobs_.size(); ++k) {
    unstarted_.insert(k);
    if (jobs_[k].spill)
      spill_unstarted_.insert(k);
    else
      by_size_.insert({jobs_[k].item->info.size, k});
  }
  // The workers wait until both exist. A thread that started working at once could
  // hold the creating thread's processor for milliseconds before the scheduler
  // moved one of them, and the second worker would start that much later.
  size_t n = std::min<size_t>(2, jobs_.size());
  for (size_t i = 0; i < n; ++i) workers_.emplace_back([this] { worker(); });
  {
    std::lock_guard<std::mutex> lock(mu_);
    all_started_ = true;
  }
  work_cv_.notify_all();
}

void JobQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

void JobQueue::worker() {
  while (true) {
    size_t k;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_cv_.wait(lock, [&] { return stop_ || (all_started_ && (unstarted_.empty() || pick(k))); });
      if (stop_ || unstarted_.empty()) return;
      unstarted_.erase(k);
      if (jobs_[k].spill) {
        spill_unstarted_.erase(k);
        ++spills_open_;
      } else {
        by_size_.erase(by_size_.find({jobs_[k].item->info.size, k}));
        budget_used_ += jobs_[k].item->info.size;
      }
    }
    Job& job = jobs_[k];
    if (job.spill)
      run_spill_job(fs_, cmd_, job, cancel_, done_bytes_);
    else
      run_job(fs_, cmd_, job, cancel_, done_bytes_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      job.ready = true;
    }
    done_cv_.notify_all();
  }
}

Status JobQueue::wait(size_t k, const std::function<bool()>& tick) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!jobs_[k].ready) {
    done_cv_.wait_for(lock, std::chrono::milliseconds(50));
    lock.unlock();
    bool go_on = tick();
    lock.lock();
    if (!go_on) return Status::fail(kErrCancelled);
  }
  return Status::success();
}

void JobQueue::consumed(size_t k) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    consumed_ = k + 1;
    if (jobs_[k].spill)
      --spills_open_;
    else
      budget_used_ -= jobs_[k].item->info.size;
    std::vector<uint8_t>().swap(jobs_[k].data);
  }
  work_cv_.notify_all();
}

}  // namespace zubo
