// bit_reader.h - MSB-first bit reader for the decoder, bounds-safe by construction.
//
// Bytes come from a ByteSource through a fixed 16 KiB buffer, never more than the
// member's compressed size in total. The 64-bit window bitbuf_ holds bitcount_ valid
// bits left-aligned (the next bit to read is bit 63); bits below them are zero.
// need(n) tops it up to at least n <= 57 bits. Once the compressed data is exhausted
// (size reached or source dry) the reader keeps supplying zero bytes and counts them
// in pad_bits_; since padding only ever follows the real data, the caller has read
// past the end exactly when pad_bits_ > bitcount_ (overrun()). Decoding loops check
// overrun() at least once per output code, so a truncated or lying stream can never
// keep a decoder busy for long.
#ifndef ZUBO_LZH_BIT_READER_H
#define ZUBO_LZH_BIT_READER_H

#include <cstddef>
#include <cstdint>

#include "codec.h"

namespace lzh {

class BitReader {
 public:
  BitReader(ByteSource& src, uint64_t limit_nbytes) : src_(src), left_nbytes_(limit_nbytes) {}

  // Makes at least n (<= 57) bits available to peek()/consume().
  void need(int n) {
    if (bitcount_ >= n) return;
    refill();
  }
  // The next n bits (1 <= n <= 32) without consuming them; need(n) first.
  uint32_t peek(int n) const { return static_cast<uint32_t>(bitbuf_ >> (64 - n)); }
  void consume(int n) {
    bitbuf_ <<= n;
    bitcount_ -= n;
  }
  // Reads n bits, 0 <= n <= 32.
  uint32_t get(int n) {
    if (n == 0) return 0;
    need(n);
    uint32_t v = peek(n);
    consume(n);
    return v;
  }
  // True once bits beyond the end of the compressed data have been consumed.
  bool overrun() const { return pad_bits_ > static_cast<uint64_t>(bitcount_); }

 private:
  void refill() {
    while (bitcount_ <= 56) {
      uint64_t b;
      if (pos_ < len_) {
        b = buf_[pos_++];
      } else if (fill()) {
        b = buf_[pos_++];
      } else {
        b = 0;
        pad_bits_ += 8;
      }
      bitbuf_ |= b << (56 - bitcount_);
      bitcount_ += 8;
    }
  }
  bool fill() {
    if (dry_ || left_nbytes_ == 0) return false;
    size_t want = sizeof buf_;
    if (left_nbytes_ < want) want = static_cast<size_t>(left_nbytes_);
    size_t got = src_.read(buf_, want);
    if (got == 0 || got > want) {  // a source that claims more than asked is broken
      dry_ = true;
      return false;
    }
    left_nbytes_ -= got;
    pos_ = 0;
    len_ = got;
    return true;
  }

  ByteSource& src_;
  uint64_t left_nbytes_;
  uint64_t bitbuf_ = 0;
  int bitcount_ = 0;
  uint64_t pad_bits_ = 0;
  bool dry_ = false;
  size_t pos_ = 0, len_ = 0;
  uint8_t buf_[16384];
};

}  // namespace lzh

#endif  // ZUBO_LZH_BIT_READER_H
