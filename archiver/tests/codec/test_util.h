// test_util.h - sinks, sources and data generators shared by the codec tests.
#ifndef ZUBO_CODEC_TEST_UTIL_H
#define ZUBO_CODEC_TEST_UTIL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace codec_test {

using Bytes = std::vector<uint8_t>;

// Collects everything; optionally refuses after a number of calls.
struct VecSink : lzh::ByteSink {
  Bytes data;
  int calls = 0;              // writes taken
  int refused = 0;            // writes refused
  int refuse_from_call = -1;  // -1: never refuse
  bool write(const uint8_t* p, size_t n) override {
    if (refuse_from_call >= 0 && calls >= refuse_from_call) {
      ++refused;
      return false;
    }
    ++calls;
    data.insert(data.end(), p, p + n);
    return true;
  }
};

// Serves a byte vector in pieces of at most piece_nbytes; counts what was read.
struct VecSource : lzh::ByteSource {
  explicit VecSource(const Bytes& d, size_t piece = SIZE_MAX) : data(d), piece_nbytes(piece) {}
  const Bytes& data;
  size_t piece_nbytes;
  size_t pos = 0;
  size_t read(uint8_t* p, size_t n) override {
    size_t k = std::min({n, data.size() - pos, piece_nbytes});
    if (k) std::memcpy(p, data.data() + pos, k);
    pos += k;
    return k;
  }
};

inline Bytes random_bytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() % static_cast<uint32_t>(alphabet));
  return b;
}

// English-looking text from a small vocabulary: compressible, with many short and
// medium matches at all distances.
inline Bytes word_text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the",         "quick",   "brown",   "fox",    "jumps",  "over", "lazy",  "dog",
                                       "and",         "a",       "archive", "member", "window", "of",   "to",    "in",
                                       "compression", "Huffman", "table",   "it",     "was",    "said", "Alice", "very",
                                       "little",      "queen",   "rabbit",  "hole",   "time",   "\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    s += (rng() % 11 == 0) ? ", " : " ";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Feeds `in` to an encoder `chunk` bytes at a time and finishes it; empty when the
// encoder refuses.
template <typename Enc>
Bytes encode_with(Enc& enc, const Bytes& in, size_t chunk) {
  VecSink sink;
  for (size_t pos = 0; pos < in.size();) {
    size_t k = std::min(chunk, in.size() - pos);
    if (!enc.write(in.data() + pos, k, sink)) return {};
    pos += k;
  }
  if (!enc.finish(sink)) return {};
  return sink.data;
}

inline Bytes encode(lzh::Method m, const Bytes& in, size_t chunk = SIZE_MAX) {
  lzh::Encoder enc(m);
  return encode_with(enc, in, chunk);
}

// The same data through ParallelEncoder, cut into parts of part_nbytes.
inline Bytes encode_parallel(lzh::Method m, const Bytes& in, int threads, size_t part_nbytes, size_t chunk = SIZE_MAX) {
  lzh::ParallelEncoder enc(m, threads, part_nbytes);
  return encode_with(enc, in, chunk);
}

inline lzh::DecodeResult decode(lzh::Method m, const Bytes& comp, uint64_t orig_nbytes, Bytes* out = nullptr,
                                size_t piece = SIZE_MAX) {
  VecSource src(comp, piece);
  VecSink sink;
  lzh::DecodeResult r = lzh::decode(m, src, comp.size(), orig_nbytes, sink);
  if (out) *out = sink.data;
  return r;
}

// A method's name for test traces ("lh5").
inline const char* method_name(lzh::Method m) {
  static const char* const kNames[] = {"lh0", "lh5", "lh6", "lh7", "lh1", "lh4",
                                       "lzs", "lz4", "lz5", "pm0", "pm1", "pm2"};
  size_t i = static_cast<size_t>(m);
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "?";
}

}  // namespace codec_test

#endif  // ZUBO_CODEC_TEST_UTIL_H
