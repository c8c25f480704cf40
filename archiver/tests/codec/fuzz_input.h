// fuzz_input.h - layout of a decoder fuzz input, shared by the libFuzzer target and
// the test that replays the seed corpus:
//   byte 0      method: 0 lh0, 1 lh5, 2 lh6, 3 lh7, 4 lh4, 5 lh1, 6 lzs, 7 lz5
//               (taken modulo 8)
//   bytes 1..4  original size, little-endian, taken modulo 4 MiB
//   the rest    compressed data
#ifndef ZUBO_CODEC_FUZZ_INPUT_H
#define ZUBO_CODEC_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/codec.h"

namespace codec_fuzz {

struct CountingSink : lzh::ByteSink {
  uint64_t nbytes = 0;
  bool write(const uint8_t*, size_t n) override {
    nbytes += n;
    return true;
  }
};

struct SpanSource : lzh::ByteSource {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  SpanSource(const uint8_t* d, size_t n) : data(d), size(n) {}
  size_t read(uint8_t* p, size_t n) override {
    size_t k = n < size - pos ? n : size - pos;
    std::memcpy(p, data + pos, k);
    pos += k;
    return k;
  }
};

struct Outcome {
  lzh::DecodeResult result;
  uint64_t orig_nbytes;
  uint64_t out_nbytes;
};

inline bool run(const uint8_t* data, size_t size, Outcome& o) {
  if (size < 5) return false;
  static const lzh::Method kMethods[] = {lzh::Method::lh0, lzh::Method::lh5, lzh::Method::lh6, lzh::Method::lh7,
                                         lzh::Method::lh4, lzh::Method::lh1, lzh::Method::lzs, lzh::Method::lz5};
  lzh::Method m = kMethods[data[0] % 8];
  uint32_t orig =
      (data[1] | (uint32_t{data[2]} << 8) | (uint32_t{data[3]} << 16) | (uint32_t{data[4]} << 24)) % (4u << 20);
  SpanSource src(data + 5, size - 5);
  CountingSink sink;
  o.result = lzh::decode(m, src, size - 5, orig, sink);
  o.orig_nbytes = orig;
  o.out_nbytes = sink.nbytes;
  return true;
}

}  // namespace codec_fuzz

#endif  // ZUBO_CODEC_FUZZ_INPUT_H
