// The `a` command: adding files to a new or existing archive without ever
// leaving a half-written archive in its place.
//
// The new archive is written into a work file beside the old one (beside the
// target of a symbolic link): kept members are copied byte for byte, replaced and
// new ones come from their compression jobs (compress_job.h, run by the queue of
// job_queue.h on as many threads as processors.h decides) in the planned order,
// whatever order the workers finish in. Then the file is read back and checked,
// and only then takes the old one's place, in one step.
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
//   compares the data of every large member (written from a spill file or copied
//   from its source) with the CRC-16 its job took of it; every member was decoded
//   and checked before it was written.
#include "update.h"

#include <map>
#include <memory>
#include <new>

#include "archive.h"
#include "compress_job.h"
#include "job_queue.h"
#include "member_paths.h"
#include "processors.h"
#include "progress_meter.h"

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
  bool streamed = false;  // a large file, through a spill file or from its source: read back after writing
  size_t job = SIZE_MAX;
};

class Updater {
 public:
  Updater(FileSystem& fs, const Command& cmd, Progress* progress)
      : fs_(fs), cmd_(cmd), meter_(progress), work_cmd_(work_command(fs, cmd)), target_(work_cmd_.archive) {}

  // Also on the way out of an exception: no thread left running, no work file left.
  ~Updater() {
    if (queue_) queue_->stop();
    discard_temp();
  }

  Status run() {
    Status s = thread_count(fs_.processors(), threads_);
    if (!s.ok()) return s;
    fs_.remove_stale_work_files(target_);
    s = collect_sources(fs_, cmd_, items_);
    if (!s.ok()) return s;
    if (items_.empty()) return Status::fail(kErrNothingToAdd, cmd_.base);
    FsStatus st = fs_.lock_archive(target_, lock_);
    if (st == FsStatus::in_use) return Status::fail(kErrInUse, cmd_.archive);
    if (st != FsStatus::ok) return Status::fail(kErrCannotWrite, cmd_.archive);
    s = read_old();
    if (!s.ok()) return s;
    meter_.plan(old_.file_size - old_.tail_offset());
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
    // Adding would break the program around the archive (or mean rewriting it): the file stays as it is.
    if (s.ok() && old_.archive_offset != 0) {
      return Status::fail(kErrCannotWrite, cmd_.archive + " (a self-extracting archive)");
    }
    // Old members are matched by their UTF-16 names, those a code page gives included.
    if (s.ok()) {
      for (HeaderAt& m : old_.members) resolve_names(fs_, m.h);
    }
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
        meter_.plan(old_.members[i].end_offset - old_.members[i].header_offset);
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
      if (it.info.is_dir) continue;
      slot.job = jobs_.size();
      CompressJob j;
      j.item = &it;
      j.header = header_for(it, cmd_);
      j.spill = it.info.size > kMemoryJobLimit;
      j.share = MeterShare(meter_, it.info.size);
      meter_.plan(it.info.size);
      slot.streamed = j.spill;
      jobs_.push_back(std::move(j));
    }
    return Status::success();
  }

  // The queue that runs the jobs: as many workers as threads, within the memory
  // budget of that many.
  void make_queue() {
    QueueLimits limits;
    limits.threads = threads_;
    limits.memory_nbytes = memory_budget_nbytes(threads_);
    std::vector<JobNeed> needs;
    for (const CompressJob& j : jobs_) needs.push_back(job_need(j, cmd_.codec, threads_));
    queue_.reset(new JobQueue(limits, std::move(needs), [this](size_t k, const std::atomic<bool>& halt) {
      return compress_file(fs_, work_cmd_, threads_, jobs_[k], halt);
    }));
  }

  bool report(const std::string& name) { return meter_.report(name); }

  Status write_all() {
    FsStatus st = fs_.create_work_file(target_, WorkKind::new_archive, out_);
    if (st != FsStatus::ok) {
      out_.reset();
      return write_failure(st, cmd_.archive);
    }
    Writer w(*out_);
    make_queue();
    queue_->start();
    std::vector<uint8_t> hdr;
    for (Slot& slot : slots_) {
      Status s;
      if (slot.from_old) {
        s = copy_old(w, old_.members[slot.old_index]);
      } else if (slot.job != SIZE_MAX) {
        CompressJob* job = &jobs_[slot.job];
        const std::string name = join_path(job->item->path, '\\');
        s = queue_->wait(slot.job, [&] { return report(name); });
        if (s.ok()) s = build_level2_header(job->header, hdr);
        if (s.ok()) s = w.put(hdr);
        if (s.ok()) s = job->spill ? copy_spilled(w, *job) : w.put(job->data);
        if (s.ok()) {
          std::vector<uint8_t>().swap(job->data);
          queue_->consumed(slot.job);
        }
      } else {
        const NewItem& it = items_[slot.new_index];  // a folder
        s = build_level2_header(header_for(it, cmd_), hdr);
        if (s.ok()) s = w.put(hdr);
      }
      if (s.ok() && !report(slot.from_old ? std::string() : join_path(items_[slot.new_index].path, '\\'))) {
        s = Status::fail(kErrCancelled);
      }
      if (!s.ok()) {
        queue_->stop();
        return s;
      }
    }
    queue_->stop();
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
      meter_.add(got);
    }
    return Status::success();
  }

  // The data of a large file: its spill file, or the source itself when stored (whose
  // CRC must still be the one the worker found).
  Status copy_spilled(Writer& w, CompressJob& job) {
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
      if (job.from_source) crc = lzh::crc16(crc, buf.data(), got);
      Status s = w.put(buf.data(), got);
      if (!s.ok()) return s;
      left -= got;
      // The job read the source once for its CRC (the first half of its share).
      if (job.from_source) job.share.to(2 * job.header.comp_size - left, 2 * job.header.comp_size);
      if (!report(name)) return Status::fail(kErrCancelled);
    }
    if (job.from_source && crc != job.header.crc) return Status::fail(kErrCannotRead, changed);
    in.reset();
    job.spill_file.reset();
    return Status::success();
  }

  // Reads the new archive back: every header must parse and match what was meant to
  // be written, and the data of large members must be the bytes their jobs made.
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
        const CompressJob& job = jobs_[slots_[i].job];
        if (m.h.comp_size != job.header.comp_size || !data_crc_is(*in, m, job.data_crc)) {
          return Status::fail(kErrVerifyFailed, join_path(want, '\\'));
        }
      }
    }
    return Status::success();
  }

  // Whether the CRC-16 of a member's data bytes, as they lie in the archive, is crc.
  bool data_crc_is(InputFile& in, const HeaderAt& m, uint16_t crc) {
    if (in.seek(m.data_offset) != FsStatus::ok) return false;
    std::vector<uint8_t> buf(kChunk);
    uint64_t left = m.h.comp_size;
    uint16_t got_crc = 0;
    while (left) {
      size_t got = 0;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      if (in.read(buf.data(), want, got) != FsStatus::ok || got == 0) return false;
      got_crc = lzh::crc16(got_crc, buf.data(), got);
      left -= got;
    }
    return got_crc == crc;
  }

  // Only once the workers have stopped.
  void discard_temp() {
    out_.reset();
    for (CompressJob& job : jobs_) job.spill_file.reset();
  }

  // Work files go beside the file an update replaces: the target of a link.
  static Command work_command(FileSystem& fs, const Command& cmd) {
    Command c = cmd;
    c.archive = fs.update_target(fs.command_path(cmd.archive));
    return c;
  }

  FileSystem& fs_;
  const Command& cmd_;
  ProgressMeter meter_;
  unsigned threads_ = 1;
  const Command work_cmd_;  // cmd_ with the archive's link target
  const std::string target_;
  std::unique_ptr<ArchiveLock> lock_;
  std::vector<NewItem> items_;
  ArchiveIndex old_;
  std::unique_ptr<InputFile> old_in_;
  bool old_in_existed_ = false;
  std::vector<Slot> slots_;
  std::vector<CompressJob> jobs_;
  std::unique_ptr<WorkFile> out_;
  std::unique_ptr<JobQueue> queue_;  // made once the jobs are planned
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
