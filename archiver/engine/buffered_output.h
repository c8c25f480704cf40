// An OutputFile that gathers small writes into large pieces: the archive is
// written in pieces of kBufferNBytes, the file systems only supply the raw calls.
//
// Invariant: position() is where the next byte goes in the file as the caller
// sees it, that is, the raw file position plus the bytes still buffered.
// Every raw call other than raw_write is made with the buffer empty.
#pragma once
#include "filesystem.h"

namespace zubo {

class BufferedOutputFile : public OutputFile {
 public:
  BufferedOutputFile() { buf_.reserve(kBufferNBytes); }

  FsStatus write(const uint8_t* d, size_t n) override {
    if (buf_.size() + n > kBufferNBytes) {
      FsStatus st = flush();
      if (st != FsStatus::ok) return st;
      if (n >= kBufferNBytes) {
        st = raw_write(d, n);
        if (st == FsStatus::ok) pos_ += n;
        return st;
      }
    }
    buf_.insert(buf_.end(), d, d + n);
    pos_ += n;
    return FsStatus::ok;
  }
  FsStatus seek(uint64_t pos) override {
    FsStatus st = flush();
    if (st != FsStatus::ok) return st;
    st = raw_seek(pos);
    if (st != FsStatus::ok) return st;
    pos_ = pos;
    return FsStatus::ok;
  }
  uint64_t position() const override { return pos_; }
  FsStatus close() override {
    FsStatus st = flush();
    return raw_sync_and_close(st);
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
  virtual FsStatus raw_seek(uint64_t pos) = 0;
  // Makes the data durable and closes; `st` is the result of the last flush,
  // returned unless it was ok and this step fails.
  virtual FsStatus raw_sync_and_close(FsStatus st) = 0;

 private:
  uint64_t pos_ = 0;
  std::vector<uint8_t> buf_;
};

}  // namespace zubo
