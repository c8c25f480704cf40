// The `a` command: adding files to a new or existing archive without ever
// leaving a half-written archive in its place.
//
// The new archive is written into a work file beside the old one (beside the
// target of a symbolic link): kept members are copied byte for byte, replaced and
// new ones come from their compression jobs (jobs.h) in the planned order, whatever
// order the workers finish in. Then the file is read back and checked, and only
// then takes the old one's place, in one step.
//
// Invariants:
// - The old archive is never written; on any failure (and on the way out of an
//   exception) the work files are dropped and the workers stopped.
// - One update of an archive at a time: the archive's lock is held from before the
//   old archive is read until the new one is in its place; a second update fails
//   with kErrInUse, as does one that finds an archive created while it worked.
// - Work files are private (0600) while written; the new archive gets the old one's
//   permissions. Work files left by dead processes are removed at the start.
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
      : fs_(fs), cmd_(cmd), progress_(progress), work_cmd_(work_command(fs, cmd)), target_(work_cmd_.archive) {}

  // Also on the way out of an exception: no thread left running, no work file left.
  ~Updater() {
    queue_.stop();
    discard_temp();
  }

  Status run() {
    fs_.remove_stale_work_files(target_);
    Status s = collect_sources(fs_, cmd_, items_);
    if (!s.ok()) return s;
    if (items_.empty()) return Status::fail(kErrNothingToAdd, cmd_.base);
    FsStatus st = fs_.lock_archive(target_, lock_);
    if (st == FsStatus::in_use) return Status::fail(kErrInUse, cmd_.archive);
    if (st != FsStatus::ok) return Status::fail(kErrCannotWrite, cmd_.archive);
    s = read_old();
    if (!s.ok()) return s;
    total_bytes_ += old_.file_size - old_.tail_offset();
    s = plan();
    if (!s.ok()) return s;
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
    st = out_->publish(target_, old_in_existed_);
    if (st != FsStatus::ok) {
      discard_temp();
      return Status::fail(st == FsStatus::in_use   ? kErrInUse
                          : st == FsStatus::locked ? kErrArchiveLocked
                                                   : kErrCannotReplace,
                          cmd_.archive);
    }
    out_.reset();
    return Status::success();
  }

 private:
  Status read_old() {
    FileInfo info;
    FsStatus st = fs_.stat(target_, info);
    if (st == FsStatus::not_found) return Status::success();
    if (st != FsStatus::ok || info.is_dir) return Status::fail(kErrCannotWrite, cmd_.archive);
    // A read-only archive is left as it is, on every system alike.
    if (info.attributes & kAttrReadOnly) return Status::fail(kErrCannotWrite, cmd_.archive + " (read-only)");
    st = fs_.open_read(target_, old_in_);
    if (st == FsStatus::locked) return Status::fail(kErrArchiveLocked, cmd_.archive);
    if (st != FsStatus::ok) return Status::fail(kErrCannotWrite, cmd_.archive);
    old_in_existed_ = true;
    Status s = read_archive_index(*old_in_, old_);
    if (!s.ok() && s.detail.empty()) s.detail = cmd_.archive;
    return s;
  }

  Status plan() {
    const std::vector<size_t> replaced_by = match_old_members(fs_, old_.members, items_);
    std::vector<bool> placed(items_.size(), false);
    for (size_t i = 0; i < old_.members.size(); ++i) {
      Slot slot;
      if (replaced_by[i] == kKeepOld) {
        slot.from_old = true;
        slot.old_index = i;
        total_bytes_ += old_.members[i].end_offset - old_.members[i].header_offset;
      } else if (replaced_by[i] == kDropOld) {
        continue;  // a second old member of the replaced path goes as well
      } else {
        slot.new_index = replaced_by[i];
        placed[replaced_by[i]] = true;
      }
      slots_.push_back(slot);
    }
    for (size_t i = 0; i < items_.size(); ++i) {
      if (placed[i]) continue;
      Slot slot;
      slot.new_index = i;
      slots_.push_back(slot);
    }
    std::vector<const MemberHeader*> kept;
    std::vector<NewItem*> fresh;
    for (const Slot& slot : slots_) {
      if (slot.from_old)
        kept.push_back(&old_.members[slot.old_index].h);
      else
        fresh.push_back(&items_[slot.new_index]);
    }
    Status s = settle_member_paths(fs_, kept, fresh, cmd_.archive);
    if (!s.ok()) return s;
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
    return Status::success();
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
    FsStatus st = fs_.create_work_file(target_, WorkKind::new_archive, out_);
    if (st != FsStatus::ok) {
      out_.reset();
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
    FsStatus opened = job.from_source ? fs_.open_read(job.item->source, in) : job.spill_file->read_back(in);
    if (opened != FsStatus::ok) return Status::fail(kErrCannotRead, name);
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
    job.spill_file.reset();
    return Status::success();
  }

  // Reads the new archive back: every header must parse, match what was meant to be
  // written, and members compressed straight into the file must decode to their CRC.
  Status verify() {
    std::unique_ptr<InputFile> in;
    if (out_->read_back(in) != FsStatus::ok) return Status::fail(kErrVerifyFailed, "cannot reopen");
    ArchiveIndex idx;
    Status s = read_archive_index(*in, idx);
    if (!s.ok() || idx.members.size() != slots_.size()) return Status::fail(kErrVerifyFailed, cmd_.archive);
    if (idx.file_size - idx.tail_offset() != old_.file_size - old_.tail_offset()) {
      return Status::fail(kErrVerifyFailed, cmd_.archive);
    }
    for (size_t i = 0; i < slots_.size(); ++i) {
      const HeaderAt& m = idx.members[i];
      const PathParts& want =
          slots_[i].from_old ? old_.members[slots_[i].old_index].h.path : items_[slots_[i].new_index].path;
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
    for (Job& job : jobs_) job.spill_file.reset();
  }

  // Work files go beside the file an update replaces: the target of a link.
  static Command work_command(FileSystem& fs, const Command& cmd) {
    Command c = cmd;
    c.archive = fs.update_target(fs.command_path(cmd.archive));
    return c;
  }

  FileSystem& fs_;
  const Command& cmd_;
  Progress* progress_;
  const Command work_cmd_;  // cmd_ with the archive's link target
  const std::string target_;
  std::unique_ptr<ArchiveLock> lock_;
  std::vector<NewItem> items_;
  ArchiveIndex old_;
  std::unique_ptr<InputFile> old_in_;
  bool old_in_existed_ = false;
  std::vector<Slot> slots_;
  std::vector<Job> jobs_;
  std::unique_ptr<WorkFile> out_;
  uint64_t total_bytes_ = 0;
  std::atomic<uint64_t> done_bytes_{0};
  std::atomic<bool> cancel_{false};
  JobQueue queue_{fs_, work_cmd_, jobs_, done_bytes_, cancel_};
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
