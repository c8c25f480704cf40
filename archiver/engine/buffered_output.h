// Files that gather small writes into large pieces: the new archive, spill files and
// each extracted member are written in pieces of kBufferNBytes; the file systems only
// supply the raw calls (and read_back and publish).
//
// Invariant: the file holds every byte written so far but the buffered ones, in
// order. A file flushes before it is made durable or published; raw_sync_and_close
// is called with the buffer empty.
#pragma once
#include <vector>

#include "filesystem.h"

namespace zubo {

// The buffering itself, for either kind of file the engine writes (File is WorkFile
// or ExtractedFile).
template <class File>
class WriteBuffered : public File {
 public:
  WriteBuffered() { buf_.reserve(kBufferNBytes); }

  FsStatus write(const uint8_t* d, size_t n) override {
    if (buf_.size() + n > kBufferNBytes) {
      FsStatus st = flush();
      if (st != FsStatus::ok) return st;
      if (n >= kBufferNBytes) return raw_write(d, n);
    }
    buf_.insert(buf_.end(), d, d + n);
    return FsStatus::ok;
  }

 protected:
  static constexpr size_t kBufferNBytes = 1 << 20;

  FsStatus flush() {
    FsStatus st = raw_write(buf_.data(), buf_.size());
    buf_.clear();
    return st;
  }
  // Writes all n bytes at the raw position.
  virtual FsStatus raw_write(const uint8_t* d, size_t n) = 0;

 private:
  std::vector<uint8_t> buf_;
};

// A work file of an update (the new archive or a spill file).
class BufferedOutputFile : public WriteBuffered<WorkFile> {
 public:
  FsStatus close() override {
    FsStatus st = flush();
    return raw_sync_and_close(st);
  }

 protected:
  // Makes the data durable (the file stays, for read_back and publish); `st` is the
  // result of the last flush, returned unless it was ok and this step fails.
  virtual FsStatus raw_sync_and_close(FsStatus st) = 0;
};

// The work file of one extracted member; its publish() flushes first.
using BufferedExtractedFile = WriteBuffered<ExtractedFile>;

}  // namespace zubo
