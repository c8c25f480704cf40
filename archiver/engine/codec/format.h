// format.h - constants of the -lh5-/-lh6-/-lh7- bit stream, shared by the encoder
// and the decoder.
//
// A stream is a sequence of blocks. Each block starts with a 16-bit count of codes,
// then three code-length tables: T (19 symbols; codes the C lengths), C (510
// symbols: 256 literals and match lengths 3..256) and P (distance bit-lengths). A
// match is a C symbol >= 256 followed by a P symbol p and p-1 extra bits when p > 1.
#ifndef ZUBO_LZH_FORMAT_H
#define ZUBO_LZH_FORMAT_H

#include <cstdint>

#include "codec.h"

namespace lzh {

constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr int kMaxCodeBits = 16;  // no Huffman code is longer than this

constexpr int kNumT = 19;  // T alphabet: 0..2 zero runs, 3..18 lengths 1..16
constexpr int kTCountBits = 5;
constexpr int kNumC = 256 + kMaxMatch - kMinMatch + 1;  // 510
constexpr int kCCountBits = 9;
constexpr int kMaxP = 17;  // largest P alphabet (lh7)
constexpr int kMaxBlockCodes = 65535;

// Per-method parameters.
struct MethodParams {
  int window_bits;   // window = 1 << window_bits bytes
  int num_p;         // P alphabet size: window_bits + 1 (lh4: 14, as lh5)
  int p_count_bits;  // width of the P table's count field
};

inline MethodParams method_params(Method m) {
  switch (m) {
    case Method::lh4:  // read as lh5, with half its window
      return {12, 14, 4};
    case Method::lh6:
      return {15, 16, 5};
    case Method::lh7:
      return {16, 17, 5};
    default:
      return {13, 14, 4};
  }
}

// P symbol of a match offset (distance - 1): its bit length.
inline int offset_p_symbol(uint32_t offset) {
#if defined(__GNUC__)
  return offset ? 32 - __builtin_clz(offset) : 0;
#else
  int p = 0;
  while (offset) {
    ++p;
    offset >>= 1;
  }
  return p;
#endif
}

}  // namespace lzh

#endif  // ZUBO_LZH_FORMAT_H
