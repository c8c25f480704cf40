// lzss_ring.h - the history ring of the older LZSS methods (-lh1-, -lzs-, -lz5-)
// and the way decoded bytes leave it.
//
// lzs and lz5 name the source of a match by its absolute position in the ring, so
// the ring has exactly the format's size and starts writing where the format starts;
// lh1 names a distance back, which the same ring serves.
//
// Invariants: 0 <= pos_ < N; the bytes [flushed_, pos_) are decoded but not yet
// handed to the sink; flushed_ <= pos_. When pos_ reaches N the bytes up to N go to
// the sink and both restart at 0, so every decoded byte is handed over exactly once
// and the bytes the ring held before decoding began are never output.
// A copy reads each byte just before the write position moves on, byte by byte: a
// source that overlaps the bytes being written repeats the pattern, and a source at
// the write position itself (N bytes back) reads the byte about to be replaced.
// Every index is masked with N - 1 (N a power of two), so no access leaves the ring.
#ifndef ZUBO_LZH_LZSS_RING_H
#define ZUBO_LZH_LZSS_RING_H

#include <cstdint>

#include "codec.h"

namespace lzh {

template <uint32_t N>
class LzssRing {
  static_assert(N && (N & (N - 1)) == 0, "the ring's size is a power of two");

 public:
  static constexpr uint32_t kMask = N - 1;

  // start: the position of the first byte decoded.
  LzssRing(ByteSink& out, uint32_t start) : out_(out), pos_(start & kMask), flushed_(start & kMask) {}

  // The ring's contents before decoding begins, to be filled by the caller.
  uint8_t* initial_contents() { return ring_; }

  // The ring position of the byte distance bytes back (1..N) from the next one.
  uint32_t position_back(uint32_t distance) const { return (pos_ - distance) & kMask; }

  bool put(uint8_t b) {
    ring_[pos_] = b;
    return ++pos_ < N ? true : wrap();
  }

  // Appends len bytes read from position from onwards (ring positions wrap).
  bool copy(uint32_t from, uint32_t len) {
    for (; len > 0; --len) {
      uint8_t b = ring_[from & kMask];
      ++from;
      if (!put(b)) return false;
    }
    return true;
  }

  // Hands the bytes decoded since the last hand-over to the sink.
  bool flush() {
    if (pos_ > flushed_ && !out_.write(ring_ + flushed_, pos_ - flushed_)) return false;
    flushed_ = pos_;
    return true;
  }

 private:
  bool wrap() {
    bool ok = out_.write(ring_ + flushed_, N - flushed_);
    pos_ = flushed_ = 0;
    return ok;
  }

  ByteSink& out_;
  uint32_t pos_, flushed_;
  uint8_t ring_[N];
};

}  // namespace lzh

#endif  // ZUBO_LZH_LZSS_RING_H
