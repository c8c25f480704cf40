// Compressing one file (compress_job.h), on a worker of the job queue.
//
// Invariants:
// - A file up to kMemoryJobLimit is read whole into memory; its compressed bytes
//   are decoded again and must give the source's CRC before the job ends.
// - A larger file is read a chunk at a time and compressed in parts
//   (lzh::ParallelEncoder, on the update's threads) into a spill file beside the
//   archive (a work file: unnamed where the platform allows, gone with its job or
//   the process). Its stream is decoded while it is made, on the job's own thread:
//   the decoder asks for more stream, and the file is read and fed to the encoder
//   just as far as it takes to give it more. So the check costs no time after the
//   last part, however many threads encode. The CRC-16 of the stream as it went
//   into the spill file is kept (data_crc): the read-back of the archive compares
//   the member's bytes with it, which catches damage on the way to the disk.
// - Whenever compression would not make a member smaller, it is stored (-lh0-).
//   Samples from every part of a file are tried first (lzh::CompressibilityTrial),
//   until one shows clear gains: data that cannot shrink (photos, archives) is
//   stored without being compressed for nothing.
// - A source that changes size while it is read fails its job, never the archive.
#include "compress_job.h"

#include <algorithm>
#include <cstring>

#include "archive.h"
#include "codec/codec.h"
#include "methods.h"

namespace zubo {

namespace {

constexpr size_t kPartNBytes = size_t{1} << 20;  // the parallel encoder's parts: the stream depends on it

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

// Passes encoder output on while the stream stays smaller than the input, counting
// its bytes and their CRC-16; refuses (too_big) as soon as it would not.
class SmallerSink : public lzh::ByteSink {
 public:
  SmallerSink(lzh::ByteSink& next, uint64_t input_nbytes) : next_(next), limit_(input_nbytes) {}
  bool write(const uint8_t* d, size_t n) override {
    if (count + n >= limit_) {
      too_big = true;
      return false;
    }
    if (!next_.write(d, n)) return false;
    count += n;
    crc = lzh::crc16(crc, d, n);
    return true;
  }
  uint64_t count = 0;
  uint16_t crc = 0;
  bool too_big = false;

 private:
  lzh::ByteSink& next_;
  uint64_t limit_;
};

class AppendSink : public lzh::ByteSink {
 public:
  explicit AppendSink(std::vector<uint8_t>& v) : v_(v) {}
  bool write(const uint8_t* d, size_t n) override {
    v_.insert(v_.end(), d, d + n);
    return true;
  }

 private:
  std::vector<uint8_t>& v_;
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

std::string changed_text(const std::string& name) { return name + " (changed while being read)"; }

Status read_whole(FileSystem& fs, const NewItem& item, std::vector<uint8_t>& buf, const std::atomic<bool>& halt) {
  const std::string name = join_path(item.path, '\\');
  std::unique_ptr<InputFile> in;
  if (fs.open_read(item.source, in) != FsStatus::ok) return Status::fail(kErrCannotRead, name);
  buf.resize(static_cast<size_t>(item.info.size));
  size_t total = 0;
  while (total < buf.size()) {
    if (halt) return Status::fail(kErrCancelled);
    size_t got = 0;
    size_t want = std::min(kChunk, buf.size() - total);
    if (in->read(buf.data() + total, want, got) != FsStatus::ok) return Status::fail(kErrCannotRead, name);
    if (got == 0) break;
    total += got;
  }
  uint8_t extra;
  size_t more = 0;
  if (total != buf.size() || in->read(&extra, 1, more) != FsStatus::ok || more != 0) {
    return Status::fail(kErrCannotRead, changed_text(name));
  }
  return Status::success();
}

JobEnd compress_in_memory(FileSystem& fs, const Command& cmd, CompressJob& job, const std::atomic<bool>& halt) {
  std::vector<uint8_t> input;
  Status s = read_whole(fs, *job.item, input, halt);
  if (!s.ok()) return {s, 0};
  MemberHeader& h = job.header;
  h.crc = lzh::crc16(0, input.data(), input.size());
  const lzh::Method m = codec_method(cmd.codec);
  bool stored = m == lzh::Method::lh0 || input.empty() || !worth_compressing(m, input);
  if (!stored) {
    job.data.reserve(input.size());
    AppendSink out(job.data);
    SmallerSink sink(out, input.size());
    lzh::Encoder enc(m);
    bool ok = true;
    for (size_t pos = 0; ok && pos < input.size(); pos += kChunk) {
      if (halt) return {Status::fail(kErrCancelled), 0};
      const size_t n = std::min(kChunk, input.size() - pos);
      ok = enc.write(input.data() + pos, n, sink);
      job.share.to(pos + n, input.size());
    }
    if (ok) ok = enc.finish(sink);
    if (!ok && !sink.too_big) return {Status::fail(kErrInternal, "encoder failed"), 0};
    if (ok) {
      // Decode what was written before trusting it.
      VectorSource src(job.data);
      CrcSink check(input.size());
      lzh::DecodeResult r = lzh::decode(m, src, job.data.size(), input.size(), check);
      if (r != lzh::DecodeResult::ok || check.count != input.size() || check.crc != h.crc) {
        return {Status::fail(kErrVerifyFailed, join_path(h.path, '\\')), 0};
      }
      h.method = method_name(m);
      job.data.shrink_to_fit();  // what waits for the writer is the stream, not the input's room
      job.data_crc = sink.crc;
    } else {
      stored = true;
    }
  }
  if (stored) {
    job.data.swap(input);
    h.method = method_name(lzh::Method::lh0);
    job.data_crc = h.crc;
  }
  job.share.complete();
  h.comp_size = job.data.size();
  return {Status::success(), job.data.capacity()};
}

// Where a large file's stream goes: into the spill file, and into the queue of
// bytes the checking decoder has not read yet.
class SpillTarget : public lzh::ByteSink {
 public:
  explicit SpillTarget(OutputFile& f) : f_(f) {}
  bool write(const uint8_t* d, size_t n) override {
    status = f_.write(d, n);
    if (status != FsStatus::ok) return false;
    pending.insert(pending.end(), d, d + n);
    return true;
  }
  FsStatus status = FsStatus::ok;
  std::vector<uint8_t> pending;

 private:
  OutputFile& f_;
};

// A large file's stream as the checking decoder reads it: a read that finds nothing
// pending reads the next chunk of the file and feeds it to the encoder, until the
// encoder has handed on more stream or the file has been read to its end.
class StreamPump : public lzh::ByteSource {
 public:
  StreamPump(InputFile& in, uint64_t size, lzh::ParallelEncoder& enc, SmallerSink& sink, SpillTarget& target,
             MeterShare& share, const std::atomic<bool>& halt, const std::string& name)
      : in_(in),
        size_(size),
        enc_(enc),
        sink_(sink),
        target_(target),
        share_(share),
        halt_(halt),
        name_(name),
        buf_(kChunk) {}

  size_t read(uint8_t* d, size_t max_nbytes) override {
    while (taken_ == target_.pending.size() && !ended_) step();
    const size_t k = std::min(max_nbytes, target_.pending.size() - taken_);
    std::memcpy(d, target_.pending.data() + taken_, k);
    taken_ += k;
    if (taken_ == target_.pending.size()) {
      target_.pending.clear();
      taken_ = 0;
    }
    return k;
  }

  // Feeds the rest of the file: the decoder may be done before the stream's last
  // byte of padding.
  void drain() {
    while (!ended_) {
      step();
      target_.pending.clear();
      taken_ = 0;
    }
  }

  Status status;           // the file could not be read, changed size, or the queue halted
  bool encoder_ok = true;  // false: the sink refused (the stream was too big, or a write failed)
  uint16_t crc = 0;        // of the file's bytes
  uint64_t total = 0;

 private:
  void step() {
    ended_ = true;
    if (halt_) {
      status = Status::fail(kErrCancelled);
      return;
    }
    size_t got = 0;
    if (in_.read(buf_.data(), buf_.size(), got) != FsStatus::ok) {
      status = Status::fail(kErrCannotRead, name_);
      return;
    }
    if (got == 0) {
      if (total != size_) {
        status = Status::fail(kErrCannotRead, changed_text(name_));
        return;
      }
      encoder_ok = enc_.finish(sink_);
      return;
    }
    total += got;
    if (total > size_) {
      status = Status::fail(kErrCannotRead, changed_text(name_));
      return;
    }
    crc = lzh::crc16(crc, buf_.data(), got);
    share_.to(total, size_);
    encoder_ok = enc_.write(buf_.data(), got, sink_);
    ended_ = !encoder_ok;
  }

  InputFile& in_;
  const uint64_t size_;
  lzh::ParallelEncoder& enc_;
  SmallerSink& sink_;
  SpillTarget& target_;
  MeterShare& share_;
  const std::atomic<bool>& halt_;
  const std::string& name_;
  std::vector<uint8_t> buf_;
  size_t taken_ = 0;
  bool ended_ = false;
};

// Reads in to its end, a chunk at a time, for its CRC (a large file that is stored).
Status crc_of_file(InputFile& in, const std::atomic<bool>& halt, const std::string& name, uint64_t size,
                   MeterShare& share, uint16_t& crc, uint64_t& total) {
  std::vector<uint8_t> buf(kChunk);
  crc = 0;
  total = 0;
  for (;;) {
    if (halt) return Status::fail(kErrCancelled);
    size_t got = 0;
    if (in.read(buf.data(), buf.size(), got) != FsStatus::ok) return Status::fail(kErrCannotRead, name);
    if (got == 0) return Status::success();
    crc = lzh::crc16(crc, buf.data(), got);
    total += got;
    share.to(total, 2 * size);  // half the work: the writer copies it later
  }
}

// A large file compressed into a spill file beside the archive, which the writer
// copies into the archive when its turn comes. When compression does not make it
// smaller, the spill file goes and the writer stores the source.
JobEnd compress_spilled(FileSystem& fs, const Command& cmd, unsigned threads, CompressJob& job,
                        const std::atomic<bool>& halt) {
  const NewItem& it = *job.item;
  const std::string name = join_path(it.path, '\\');
  MemberHeader& h = job.header;
  std::unique_ptr<InputFile> in;
  if (fs.open_read(it.source, in) != FsStatus::ok) return {Status::fail(kErrCannotRead, name), 0};
  const lzh::Method m = codec_method(cmd.codec);
  if (m != lzh::Method::lh0 && worth_compressing(m, *in, h.orig_size)) {
    FsStatus st = fs.create_work_file(cmd.archive, WorkKind::spill, job.spill_file);
    if (st != FsStatus::ok) {
      job.spill_file.reset();
      return {write_failure(st, cmd.archive), 0};
    }
    SpillTarget target(*job.spill_file);
    SmallerSink sink(target, h.orig_size);
    lzh::ParallelEncoder enc(m, static_cast<int>(threads), kPartNBytes);
    StreamPump pump(*in, h.orig_size, enc, sink, target, job.share, halt, name);
    CrcSink check(h.orig_size);
    const lzh::DecodeResult r = lzh::decode(m, pump, h.orig_size, h.orig_size, check);
    if (r == lzh::DecodeResult::ok) pump.drain();
    if (!pump.status.ok()) return {pump.status, 0};
    if (target.status != FsStatus::ok) return {write_failure(target.status, cmd.archive), 0};
    if (!sink.too_big) {
      if (!pump.encoder_ok) return {Status::fail(kErrInternal, "encoder failed"), 0};
      if (r != lzh::DecodeResult::ok || check.count != h.orig_size || check.crc != pump.crc) {
        return {Status::fail(kErrVerifyFailed, name), 0};
      }
      st = job.spill_file->close();
      if (st != FsStatus::ok) return {write_failure(st, cmd.archive), 0};
      h.method = method_name(m);
      h.comp_size = sink.count;
      h.crc = pump.crc;
      job.data_crc = sink.crc;
      job.share.complete();
      return {Status::success(), 0};
    }
    job.spill_file.reset();
    if (in->seek(0) != FsStatus::ok) return {Status::fail(kErrCannotRead, name), 0};
  }
  // Stored: the CRC of the whole source, which the writer checks again as it copies.
  uint16_t crc = 0;
  uint64_t total = 0;
  Status s = crc_of_file(*in, halt, name, h.orig_size, job.share, crc, total);
  if (!s.ok()) return {s, 0};
  if (total != h.orig_size) return {Status::fail(kErrCannotRead, changed_text(name)), 0};
  h.method = method_name(lzh::Method::lh0);
  h.comp_size = total;
  h.crc = crc;
  job.data_crc = crc;
  job.from_source = true;
  return {Status::success(), 0};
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

constexpr uint64_t kJobBookkeepingNBytes = 16 * 1024;

JobNeed job_need(const CompressJob& job, CodecChoice codec, unsigned threads) {
  const lzh::Method m = codec_method(codec);
  const uint64_t size = job.item->info.size;
  JobNeed need;
  need.spill = job.spill;
  // Compressing takes about the same time per byte whatever the file.
  need.work_nbytes = size;
  // The file's handle, its name and the like, beside the buffers below.
  need.memory_nbytes = kJobBookkeepingNBytes;
  if (job.spill) {
    // The encoder's parts and tables, and the stream that one step may join before
    // the decoder reads it: a part's worth per thread and one more. Stored, a chunk.
    need.memory_nbytes += 2 * kChunk;
    if (m != lzh::Method::lh0) {
      need.memory_nbytes += lzh::ParallelEncoder::memory_nbytes(m, static_cast<int>(threads), kPartNBytes) +
                            (threads + 1) * (kPartNBytes + kPartNBytes / 8);
    }
  } else {
    // The input, and when it is compressed its stream (refused once as large as the
    // input) and a one-thread encoder's tables and buffers.
    need.memory_nbytes += size;
    if (m != lzh::Method::lh0) need.memory_nbytes += size + lzh::ParallelEncoder::memory_nbytes(m, 1, 0);
  }
  return need;
}

JobEnd compress_file(FileSystem& fs, const Command& cmd, unsigned threads, CompressJob& job,
                     const std::atomic<bool>& halt) {
  return job.spill ? compress_spilled(fs, cmd, threads, job, halt) : compress_in_memory(fs, cmd, job, halt);
}

}  // namespace zubo
