// bit_writer.h - MSB-first bit packer for the encoder.
//
// Bits are appended most-significant first: put(v, n) writes bit n-1 of v first.
// The accumulator is 64 bits wide; invariant between calls: nbits_ < 32 bits are
// pending in its low end (older bits higher), everything else has been stored as
// big-endian 32-bit words or bytes. Bits of acc_ above nbits_ are stale and never
// read. Output goes to a byte vector that grows on demand (it is checked once per
// stored word, not once per put).
#ifndef ZUBO_LZH_BIT_WRITER_H
#define ZUBO_LZH_BIT_WRITER_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzh {

class BitWriter {
 public:
  // Appends the low n bits of value, 0 <= n <= 32; bits of value above n must be 0.
  void put(uint32_t value, int n) {
    assert(n >= 0 && n <= 32);
    assert(n == 32 || (value >> n) == 0);
    acc_ = (acc_ << n) | value;  // n <= 32 and nbits_ < 32: no pending bit is lost
    nbits_ += n;
    if (nbits_ >= 32) {
      nbits_ -= 32;
      uint32_t w = static_cast<uint32_t>(acc_ >> nbits_);
      if (out_.size() < used_ + 4) out_.resize(out_.size() * 2 + 64);
      uint8_t* p = out_.data() + used_;
      p[0] = static_cast<uint8_t>(w >> 24);
      p[1] = static_cast<uint8_t>(w >> 16);
      p[2] = static_cast<uint8_t>(w >> 8);
      p[3] = static_cast<uint8_t>(w);
      used_ += 4;
    }
  }

  // Moves every complete pending byte to the output; fewer than 8 bits stay pending.
  void flush_whole_bytes() {
    while (nbits_ >= 8) {
      nbits_ -= 8;
      push_byte(static_cast<uint8_t>(acc_ >> nbits_));
    }
  }

  // Pads the pending bits with zeros to a byte boundary and stores them.
  void flush_final() {
    flush_whole_bytes();
    if (nbits_ > 0) {
      push_byte(static_cast<uint8_t>(acc_ << (8 - nbits_)));
      nbits_ = 0;
    }
  }

  // After flush_whole_bytes(): the fewer than 8 pending bits, at the top of a byte.
  int pending_bits() const { return nbits_; }
  uint8_t pending_byte() const { return nbits_ ? static_cast<uint8_t>(acc_ << (8 - nbits_)) : 0; }

  // Bytes stored so far (whole bytes only) and their count.
  const uint8_t* data() const { return out_.data(); }
  size_t size() const { return used_; }
  // Forgets the stored bytes (after the caller has passed them on); pending bits stay.
  void clear_bytes() { used_ = 0; }

 private:
  void push_byte(uint8_t b) {
    if (out_.size() < used_ + 1) out_.resize(out_.size() * 2 + 64);
    out_[used_++] = b;
  }

  uint64_t acc_ = 0;
  int nbits_ = 0;
  std::vector<uint8_t> out_;
  size_t used_ = 0;
};

}  // namespace lzh

#endif  // ZUBO_LZH_BIT_WRITER_H
