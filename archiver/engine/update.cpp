// The `a` command: adding files to a new or existing archive without ever
// leaving a half-written archive in its place.
//
// The new archive is written under a temporary name beside the old one: kept
// members are copied byte for byte, replaced and new ones come from their
// compression jobs (jobs.h) in the planned order, whatever order the workers
// finish in. Then the file is read back and checked, and only then takes the old
// one's place, in one rename.
//
// Invariants:
// - The old archive is never written; on any failure (and on the way out of an
//   exception) the temporary and spill files are removed and the workers stopped.
// - Every byte of the old archive is accounted for: each member is kept, or
//   replaced by a new file of the same path (compared as Windows compares names);
//   bytes after its end marker follow the new end marker unchanged. Anything else
//   (bytes after the last member that are neither a member nor an end marker) is
//   refused as damage, never cut off.
// - The read-back finds exactly the planned members in the planned order, and
//   decodes again every member that was not checked before it was written.
#include "update.h"

#include <map>
#include <memory>
#include <new>

#include "archive.h"
#include "jobs.h"

namespace zubo {

namespace {

// The writer's side of the output file: turns write failures into a Status.
class Writer {
 public:
  explicit Writer(OutputFile& f) : f_(f) {}
  Status put(const uint8_t* d, size_t n) {
    FsStatus st = f_.write(d, n);
    if (st != FsStatus::ok) return write_failure(st, "archive");
    return Status::success();
  }
  Status put(const std::vector<uint8_t>& v) { return put(v.data(), v.size()); }

 private:
  OutputFile& f_;
};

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
    queue_.stop();
    discard_temp();
  }

  Status run() {
    Status s = collect_sources(fs_, cmd_, items_);
    if (!s.ok()) return s;
    if (items_.empty()) return Status::fail(kErrNothingToAdd, cmd_.base);
    s = read_old();
    if (!s.ok()) return s;
    total_bytes_ += old_.file_size - old_.tail_offset();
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

  bool report(const std::string& name) {
    if (!progress_) return true;
    if (!progress_->report(name, done_bytes_.load(), total_bytes_)) {
      cancel_ = true;
      return false;
    }
    return true;
  }

  Status write_all() {
    FsStatus st = fs_.create_temp(cmd_.archive, temp_path_, out_);
    if (st != FsStatus::ok) {
      temp_path_.clear();
      return write_failure(st, cmd_.archive);
    }
    Writer w(*out_);
    queue_.start();
    std::vector<uint8_t> hdr;
    for (Slot& slot : slots_) {
      Status s;
      if (slot.from_old) {
        s = copy_old(w, old_.members[slot.old_index]);
      } else if (slot.job != SIZE_MAX) {
        Job* job = &jobs_[slot.job];
        const std::string name = join_path(job->item->path, '\\');
        s = queue_.wait(slot.job, [&] { return report(name); });
        if (s.ok()) s = job->status;
        if (s.ok()) s = build_level2_header(job->header, hdr);
        if (s.ok()) s = w.put(hdr);
        if (s.ok()) s = job->spill ? copy_spilled(w, *job) : w.put(job->data);
        if (s.ok()) queue_.consumed(slot.job);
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
        queue_.stop();
        return s;
      }
    }
    queue_.stop();
    uint8_t end = 0;
    Status s = w.put(&end, 1);
    if (!s.ok()) return s;
    if (old_in_) {
      s = copy_old_range(w, old_.tail_offset(), old_.file_size);
      if (!s.ok()) return s;
    }
    st = out_->close();
    out_.reset();
    if (st != FsStatus::ok) return write_failure(st, cmd_.archive);
    return Status::success();
  }

  Status copy_old(Writer& w, const HeaderAt& m) { return copy_old_range(w, m.header_offset, m.end_offset); }

  Status copy_old_range(Writer& w, uint64_t from, uint64_t to) {
    if (from >= to) return Status::success();
    if (old_in_->seek(from) != FsStatus::ok) return Status::fail(kErrCannotRead, cmd_.archive);
    std::vector<uint8_t> buf(kChunk);
    uint64_t left = to - from;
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
    if (idx.file_size - idx.tail_offset() != old_.file_size - old_.tail_offset()) {
      return Status::fail(kErrVerifyFailed, cmd_.archive);
    }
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
  JobQueue queue_{fs_, cmd_, jobs_, done_bytes_, cancel_};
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
