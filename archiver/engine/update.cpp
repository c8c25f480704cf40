// The `a` command: adding files to a new or existing archive without ever
// leaving a half-written archive in its place.
//
// The new archive is written under a temporary name beside the old one: kept
// members are copied byte for byte, replaced and new ones are compressed, then
// the file is read back and checked, and only then takes the old one's place.
// Two worker threads compress the files; the writer puts them into the archive in
// the planned order, whatever order the threads finish in. Files up to
// kMemoryJobLimit are compressed into memory, largest first so that both threads
// stay busy to the end, as long as the input of jobs not yet written stays within
// kJobBudget; larger files are compressed into spill files beside the archive (at
// most kMaxSpills waiting at a time), which the writer copies in. The job the
// writer needs next may always start.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>
#include <thread>

#include "archive.h"
#include "codec/codec.h"

namespace zubo {

namespace {

constexpr uint64_t kMemoryJobLimit = 4ull << 20;
constexpr uint64_t kJobBudget = 24ull << 20;
constexpr size_t kMaxSpills = 2;
constexpr size_t kChunk = 256 * 1024;
constexpr int kMaxDepth = 200;

struct NewItem {
  PathParts path;      // the member path
  std::string source;  // the file system path
  FileInfo info;
};

bool ends_with_separator(const std::string& s, char sep) {
  bool last_sep = false;
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (sjis_lead_byte(c) && i + 1 < s.size()) {
      last_sep = false;
      ++i;
    } else {
      last_sep = c == static_cast<uint8_t>(sep) || c == '/';
    }
  }
  return last_sep;
}

Status write_failure(FsStatus st, const std::string& what) {
  return Status::fail(st == FsStatus::disk_full ? kErrDiskFull : kErrCannotWrite, what);
}

lzh::Method codec_method(CodecChoice c) {
  switch (c) {
    case CodecChoice::lh6: return lzh::Method::lh6;
    case CodecChoice::lh7: return lzh::Method::lh7;
    case CodecChoice::stored: return lzh::Method::lh0;
    default: return lzh::Method::lh5;
  }
}

const char* method_name(lzh::Method m) {
  switch (m) {
    case lzh::Method::lh5: return "-lh5-";
    case lzh::Method::lh6: return "-lh6-";
    case lzh::Method::lh7: return "-lh7-";
    default: return "-lh0-";
  }
}

// ---- gathering the files to add -------------------------------------------------

class Collector {
 public:
  Collector(FileSystem& fs, const Command& cmd) : fs_(fs), cmd_(cmd) {}

  Status run(std::vector<NewItem>& items) {
    sep_ = fs_.separator();
    base_ = cmd_.base;
    if (!ends_with_separator(base_, sep_)) base_ += sep_;
    archive_full_ = fs_.full_path(cmd_.archive);
    FileInfo base_info;
    if (fs_.stat(base_, base_info) != FsStatus::ok || !base_info.is_dir) {
      return Status::fail(kErrCannotRead, cmd_.base);
    }
    for (const std::string& name : cmd_.names) {
      if (name.empty()) {
        Status s = walk(PathParts(), 0, true);
        if (!s.ok()) return s;
        continue;
      }
      PathParts rel = split_path(name, true);
      if (rel.empty()) return Status::fail(kErrCannotRead, name);
      for (const std::string& p : rel) {
        if (p == "..") return Status::fail(kErrCannotRead, name);
      }
      FileInfo info;
      std::string src = native(rel);
      if (fs_.stat(src, info) != FsStatus::ok) return Status::fail(kErrCannotRead, name);
      Status s = add(rel, src, info, 0);
      if (!s.ok()) return s;
    }
    items = std::move(items_);
    return Status::success();
  }

 private:
  std::string native(const PathParts& rel) const { return base_ + join_path(rel, sep_); }

  void put(const PathParts& rel, const std::string& src, const FileInfo& info) {
    NewItem it;
    it.path = cmd_.keep_paths ? rel : PathParts{rel.back()};
    it.source = src;
    it.info = info;
    std::string key = path_key(it.path);
    auto found = index_.find(key);
    if (found != index_.end()) {
      items_[found->second] = std::move(it);  // the same path named twice: the last one counts
    } else {
      index_[key] = items_.size();
      items_.push_back(std::move(it));
    }
  }

  Status add(const PathParts& rel, const std::string& src, const FileInfo& info, int depth) {
    if (!info.is_dir) {
      if (fs_.same_path(fs_.full_path(src), archive_full_)) return Status::success();
      put(rel, src, info);
      return Status::success();
    }
    if (cmd_.store_folders) put(rel, src, info);
    return walk(rel, depth + 1, cmd_.recurse);
  }

  // The entries of folder `rel`: files always, subfolders only when `deep`.
  Status walk(const PathParts& rel, int depth, bool deep) {
    if (depth > kMaxDepth) return Status::fail(kErrCannotRead, join_path(rel, '\\'));
    std::string dir = rel.empty() ? base_ : native(rel);
    std::vector<FileInfo> entries;
    if (fs_.list_dir(dir, entries) != FsStatus::ok) {
      return Status::fail(kErrCannotRead, rel.empty() ? cmd_.base : join_path(rel, '\\'));
    }
    for (const FileInfo& e : entries) {
      if (!cmd_.hidden_system && (e.attributes & (kAttrHidden | kAttrSystem))) continue;
      if (e.is_dir && !deep && !(rel.empty() && depth == 0)) continue;
      PathParts child = rel;
      child.push_back(e.name);
      Status s = add(child, native(child), e, depth);
      if (!s.ok()) return s;
    }
    return Status::success();
  }

  FileSystem& fs_;
  const Command& cmd_;
  char sep_ = '/';
  std::string base_;
  std::string archive_full_;
  std::vector<NewItem> items_;
  std::map<std::string, size_t> index_;
};

// ---- compressing ----------------------------------------------------------------

MemberHeader header_for(const NewItem& item, const Command& cmd) {
  MemberHeader h;
  h.path = item.path;
  h.is_dir = item.info.is_dir;
  h.method = h.is_dir ? "-lhd-" : "-lh0-";
  h.attributes = item.info.attributes & 0xFF;
  if (h.is_dir) h.attributes |= kAttrDirectory;
  h.unix_time = filetime_to_unix(item.info.times.last_write);
  h.has_times = cmd.times;
  h.times = item.info.times;
  h.orig_size = h.is_dir ? 0 : item.info.size;
  return h;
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

class VerifySink : public lzh::ByteSink {
 public:
  explicit VerifySink(uint64_t limit) : limit_(limit) {}
  bool write(const uint8_t* d, size_t n) override {
    if (n > limit_ - count) return false;
    crc = lzh::crc16(crc, d, n);
    count += n;
    return true;
  }
  uint16_t crc = 0;
  uint64_t count = 0;

 private:
  uint64_t limit_;
};

// One file compressed in memory by a worker thread.
struct Job {
  const NewItem* item = nullptr;
  bool ready = false;
  Status status;
  MemberHeader header;
  std::vector<uint8_t> data;  // compressed (or stored) bytes of a file kept in memory
  bool spill = false;         // a large file, compressed into a spill file instead
  std::string spill_path;     // while it exists
  bool from_source = false;   // stored: the writer copies the source itself
};

Status read_whole(FileSystem& fs, const NewItem& item, std::vector<uint8_t>& buf,
                  std::atomic<bool>& cancel) {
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
    bool stored = m == lzh::Method::lh0 || input.empty();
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
        VerifySink check(input.size());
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
      h.method = "-lh0-";
    }
    h.comp_size = job.data.size();
  } catch (const std::bad_alloc&) {
    job.status = Status::fail(kErrOutOfMemory);
  } catch (...) {
    job.status = Status::fail(kErrInternal, "encoder");
  }
}

// The writer's side of the output file: tracks position and turns failures into Status.
class Writer {
 public:
  explicit Writer(OutputFile& f) : f_(f) {}
  Status put(const uint8_t* d, size_t n) {
    FsStatus st = f_.write(d, n);
    if (st != FsStatus::ok) return write_failure(st, "archive");
    return Status::success();
  }
  Status put(const std::vector<uint8_t>& v) { return put(v.data(), v.size()); }
  OutputFile& file() { return f_; }

 private:
  OutputFile& f_;
};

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
Status read_chunks(InputFile& in, std::vector<uint8_t>& buf, const std::atomic<bool>& cancel,
                   const std::string& name, uint16_t& crc, uint64_t& total, Take take) {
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
    bool stored = m == lzh::Method::lh0;
    if (!stored) {
      std::unique_ptr<OutputFile> out;
      FsStatus st = fs.create_temp(cmd.archive, job.spill_path, out);
      if (st != FsStatus::ok) {
        job.spill_path.clear();
        job.status = write_failure(st, cmd.archive);
        return;
      }
      FileSink sink(*out, h.orig_size);
      lzh::Encoder enc(m);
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
      fs.remove(job.spill_path);
      job.spill_path.clear();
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
    h.method = "-lh0-";
    h.comp_size = total;
    h.crc = crc;
    job.from_source = true;
  } catch (const std::bad_alloc&) {
    job.status = Status::fail(kErrOutOfMemory);
  } catch (...) {
    job.status = Status::fail(kErrInternal, "encoder");
  }
}

struct Slot {
  bool from_old = false;
  size_t old_index = 0;
  size_t new_index = 0;
  bool streamed = false;  // a large file, compressed through a spill file: decoded again after writing
  size_t job = SIZE_MAX;
};

class Updater {
 public:
  Updater(FileSystem& fs, const Command& cmd, Progress* progress)
      : fs_(fs), cmd_(cmd), progress_(progress) {}

  // Also on the way out of an exception: no thread left running, no temporary file left.
  ~Updater() {
    stop_workers();
    discard_temp();
  }

  Status run() {
    Status s = Collector(fs_, cmd_).run(items_);
    if (!s.ok()) return s;
    if (items_.empty()) return Status::fail(kErrNothingToAdd, cmd_.base);
    s = read_old();
    if (!s.ok()) return s;
    plan();
    s = write_all();
    if (!s.ok()) {
      discard_temp();
      return s;
    }
    s = verify();
    if (!s.ok()) {
      discard_temp();
      return s;
    }
    old_in_.reset();
    FsStatus st = fs_.replace(temp_path_, cmd_.archive);
    if (st != FsStatus::ok) {
      discard_temp();
      return Status::fail(kErrCannotReplace, cmd_.archive);
    }
    temp_path_.clear();
    return Status::success();
  }

 private:
  Status read_old() {
    FileInfo info;
    FsStatus st = fs_.stat(cmd_.archive, info);
    if (st == FsStatus::not_found) return Status::success();
    if (st != FsStatus::ok || info.is_dir) return Status::fail(kErrCannotWrite, cmd_.archive);
    if (fs_.open_read(cmd_.archive, old_in_) != FsStatus::ok) return Status::fail(kErrCannotRead, cmd_.archive);
    Status s = read_archive_index(*old_in_, old_);
    if (!s.ok() && s.detail.empty()) s.detail = cmd_.archive;
    return s;
  }

  void plan() {
    std::map<std::string, size_t> wanted;
    for (size_t i = 0; i < items_.size(); ++i) wanted[path_key(items_[i].path)] = i;
    std::vector<bool> placed(items_.size(), false);
    for (size_t i = 0; i < old_.members.size(); ++i) {
      std::string key = path_key(old_.members[i].h.path);
      auto w = wanted.find(key);
      Slot slot;
      if (w == wanted.end()) {
        slot.from_old = true;
        slot.old_index = i;
        total_bytes_ += old_.members[i].end_offset - old_.members[i].header_offset;
      } else if (placed[w->second]) {
        continue;  // a second old member of the replaced path goes as well
      } else {
        slot.new_index = w->second;
        placed[w->second] = true;
      }
      slots_.push_back(slot);
    }
    for (size_t i = 0; i < items_.size(); ++i) {
      if (placed[i]) continue;
      Slot slot;
      slot.new_index = i;
      slots_.push_back(slot);
    }
    for (Slot& slot : slots_) {
      if (slot.from_old) continue;
      const NewItem& it = items_[slot.new_index];
      total_bytes_ += it.info.size;
      if (it.info.is_dir) continue;
      slot.job = jobs_.size();
      Job j;
      j.item = &it;
      j.header = header_for(it, cmd_);
      j.spill = it.info.size > kMemoryJobLimit;
      slot.streamed = j.spill;
      jobs_.push_back(std::move(j));
    }
  }

  // Under mu_: a large file while fewer than kMaxSpills spill files are pending, else
  // the largest unstarted job that fits the budget, or else the job the writer needs next.
  bool pick_job(size_t& k) {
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

  void start_workers() {
    for (size_t k = 0; k < jobs_.size(); ++k) {
      unstarted_.insert(k);
      if (jobs_[k].spill)
        spill_unstarted_.insert(k);
      else
        by_size_.insert({jobs_[k].item->info.size, k});
    }
    size_t n = std::min<size_t>(2, jobs_.size());
    for (size_t i = 0; i < n; ++i) workers_.emplace_back([this] { worker(); });
  }

  void stop_workers() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  void worker() {
    while (true) {
      size_t k;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_cv_.wait(lock, [&] { return stop_ || unstarted_.empty() || pick_job(k); });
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

  bool report(const std::string& name) {
    if (!progress_) return true;
    if (!progress_->report(name, done_bytes_.load(), total_bytes_)) {
      cancel_ = true;
      return false;
    }
    return true;
  }

  Status wait_job(size_t k, Job*& out) {
    const std::string name = join_path(jobs_[k].item->path, '\\');
    std::unique_lock<std::mutex> lock(mu_);
    while (!jobs_[k].ready) {
      done_cv_.wait_for(lock, std::chrono::milliseconds(50));
      lock.unlock();
      bool go_on = report(name);
      lock.lock();
      if (!go_on) return Status::fail(kErrCancelled);
    }
    out = &jobs_[k];
    return Status::success();
  }

  void job_consumed(size_t k) {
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

  Status write_all() {
    FsStatus st = fs_.create_temp(cmd_.archive, temp_path_, out_);
    if (st != FsStatus::ok) {
      temp_path_.clear();
      return write_failure(st, cmd_.archive);
    }
    Writer w(*out_);
    start_workers();
    std::vector<uint8_t> hdr;
    for (Slot& slot : slots_) {
      Status s;
      if (slot.from_old) {
        s = copy_old(w, old_.members[slot.old_index]);
      } else if (slot.job != SIZE_MAX) {
        Job* job = nullptr;
        s = wait_job(slot.job, job);
        if (s.ok()) s = job->status;
        if (s.ok()) s = build_level2_header(job->header, hdr);
        if (s.ok()) s = w.put(hdr);
        if (s.ok()) s = job->spill ? copy_spilled(w, *job) : w.put(job->data);
        if (s.ok()) job_consumed(slot.job);
      } else {
        const NewItem& it = items_[slot.new_index];  // a folder
        s = build_level2_header(header_for(it, cmd_), hdr);
        if (s.ok()) s = w.put(hdr);
      }
      if (s.ok() && !report(slot.from_old ? std::string() : join_path(items_[slot.new_index].path, '\\'))) {
        s = Status::fail(kErrCancelled);
      }
      if (!s.ok()) {
        cancel_ = true;
        stop_workers();
        return s;
      }
    }
    stop_workers();
    uint8_t end = 0;
    Status s = w.put(&end, 1);
    if (!s.ok()) return s;
    st = out_->close();
    out_.reset();
    if (st != FsStatus::ok) return write_failure(st, cmd_.archive);
    return Status::success();
  }

  Status copy_old(Writer& w, const HeaderAt& m) {
    if (old_in_->seek(m.header_offset) != FsStatus::ok) return Status::fail(kErrCannotRead, cmd_.archive);
    std::vector<uint8_t> buf(kChunk);
    uint64_t left = m.end_offset - m.header_offset;
    while (left) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      size_t got = 0;
      if (old_in_->read(buf.data(), n, got) != FsStatus::ok || got == 0) {
        return Status::fail(kErrCannotRead, cmd_.archive);
      }
      Status s = w.put(buf.data(), got);
      if (!s.ok()) return s;
      left -= got;
      done_bytes_ += got;
    }
    return Status::success();
  }

  // The data of a large file: its spill file, or the source itself when stored (whose
  // CRC must still be the one the worker found).
  Status copy_spilled(Writer& w, Job& job) {
    const std::string name = join_path(job.item->path, '\\');
    const std::string changed = name + " (changed while being read)";
    std::unique_ptr<InputFile> in;
    const std::string& from = job.from_source ? job.item->source : job.spill_path;
    if (fs_.open_read(from, in) != FsStatus::ok) return Status::fail(kErrCannotRead, name);
    std::vector<uint8_t> buf(kChunk);
    uint64_t left = job.header.comp_size;
    uint16_t crc = 0;
    while (left) {
      size_t got = 0;
      size_t want = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      if (in->read(buf.data(), want, got) != FsStatus::ok) return Status::fail(kErrCannotRead, name);
      if (got == 0) return Status::fail(kErrCannotRead, changed);
      if (job.from_source) {
        crc = lzh::crc16(crc, buf.data(), got);
        done_bytes_ += got - got / 2;
      }
      Status s = w.put(buf.data(), got);
      if (!s.ok()) return s;
      left -= got;
      if (!report(name)) return Status::fail(kErrCancelled);
    }
    if (job.from_source && crc != job.header.crc) return Status::fail(kErrCannotRead, changed);
    in.reset();
    if (!job.spill_path.empty()) {
      fs_.remove(job.spill_path);
      job.spill_path.clear();
    }
    return Status::success();
  }

  // Reads the new archive back: every header must parse, match what was meant to be
  // written, and members compressed straight into the file must decode to their CRC.
  Status verify() {
    std::unique_ptr<InputFile> in;
    if (fs_.open_read(temp_path_, in) != FsStatus::ok) return Status::fail(kErrVerifyFailed, "cannot reopen");
    ArchiveIndex idx;
    Status s = read_archive_index(*in, idx);
    if (!s.ok() || idx.members.size() != slots_.size()) return Status::fail(kErrVerifyFailed, cmd_.archive);
    for (size_t i = 0; i < slots_.size(); ++i) {
      const HeaderAt& m = idx.members[i];
      const PathParts& want = slots_[i].from_old ? old_.members[slots_[i].old_index].h.path
                                                 : items_[slots_[i].new_index].path;
      if (path_key(m.h.path) != path_key(want)) return Status::fail(kErrVerifyFailed, join_path(want, '\\'));
      if (slots_[i].streamed) {
        if (!report(join_path(want, '\\'))) return Status::fail(kErrCancelled);
        s = check_member(*in, m);
        if (!s.ok()) return Status::fail(kErrVerifyFailed, join_path(want, '\\'));
      }
    }
    return Status::success();
  }

  // Only once the workers have stopped.
  void discard_temp() {
    out_.reset();
    if (!temp_path_.empty()) fs_.remove(temp_path_);
    temp_path_.clear();
    for (Job& job : jobs_) {
      if (!job.spill_path.empty()) fs_.remove(job.spill_path);
      job.spill_path.clear();
    }
  }

  FileSystem& fs_;
  const Command& cmd_;
  Progress* progress_;
  std::vector<NewItem> items_;
  ArchiveIndex old_;
  std::unique_ptr<InputFile> old_in_;
  std::vector<Slot> slots_;
  std::vector<Job> jobs_;
  std::string temp_path_;
  std::unique_ptr<OutputFile> out_;
  uint64_t total_bytes_ = 0;
  std::atomic<uint64_t> done_bytes_{0};
  std::atomic<bool> cancel_{false};
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::vector<std::thread> workers_;
  size_t consumed_ = 0;
  std::set<size_t> unstarted_;                          // job indices
  std::set<std::pair<uint64_t, size_t>> by_size_;       // (size, index) of unstarted jobs
  uint64_t budget_used_ = 0;                            // input bytes of started, unwritten jobs
  std::set<size_t> spill_unstarted_;                    // large files not started yet
  size_t spills_open_ = 0;                              // large files started, not yet written
  bool stop_ = false;
};

}  // namespace

Status add_files(FileSystem& fs, const Command& cmd, Progress* progress, std::string& out_text) {
  Status s;
  try {
    Updater u(fs, cmd, progress);
    s = u.run();
  } catch (const std::bad_alloc&) {
    s = Status::fail(kErrOutOfMemory);
  } catch (...) {
    s = Status::fail(kErrInternal);
  }
  if (!s.ok()) out_text += s.message() + "\n";
  return s;
}

}  // namespace zubo
