// trial.cpp - a quick guess whether a member is worth compressing.
//
// Each sample is scanned once, greedily: a hash of the next four bytes finds the
// latest earlier position with the same hash; if it lies within the window and
// really matches, the repeat is extended and counted as one match, otherwise the
// byte is a literal. The estimate is the literals' order-0 entropy (what a Huffman
// table per block gets close to) plus a fixed price per match, plus a block's
// tables. For random or already-compressed data this comes to within a fraction of
// a percent of 8 bits per byte, as real encoding does; anything with repeats or a
// skewed byte distribution comes out clearly lower.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec.h"
#include "format.h"

namespace lzh {
namespace {

constexpr int kHashBits = 13;
// A block's literal table (~1 Kbit) is shared by about four samples' worth of codes.
constexpr double kTableBits = 256;
// All samples together, estimate vs input. Random bytes come to 1.000-1.001 (the
// entropy of a 16 KiB sample falls short of 8 bits by about 0.011), a JPEG photo
// that lh5 shrinks by a quarter percent to 0.995: anything that may gain is tried.
constexpr double kWorthRatio = 0.998;
constexpr double kClearGainRatio = 0.90;  // one sample alone

inline uint32_t hash4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

CompressibilityTrial::CompressibilityTrial(Method m)
    : window_bits_(method_params(m == Method::lh0 ? Method::lh5 : m).window_bits), head_(size_t{1} << kHashBits) {}

std::vector<uint64_t> CompressibilityTrial::sample_offsets(uint64_t total_nbytes) {
  std::vector<uint64_t> offsets;
  const uint64_t k = kSampleNBytes;
  if (total_nbytes <= 16 * k) {
    for (uint64_t off = 0; off < total_nbytes; off += k) offsets.push_back(off);
    return offsets;
  }
  // One sample per 128 KiB, at least 16 and at most 256, evenly spread from the
  // first byte to the last.
  uint64_t count = total_nbytes / (128 * 1024);
  count = count < 16 ? 16 : count > 256 ? 256 : count;
  const uint64_t last = total_nbytes - k;
  for (uint64_t i = 0; i < count; ++i) offsets.push_back(last * i / (count - 1));
  return offsets;
}

void CompressibilityTrial::add_sample(const uint8_t* data, size_t nbytes) {
  if (nbytes == 0) return;
  std::fill(head_.begin(), head_.end(), 0u);
  uint32_t hist[256] = {};
  const size_t window = size_t{1} << window_bits_;
  uint64_t matches = 0;
  size_t i = 0;
  while (i + 4 <= nbytes) {
    const uint32_t h = hash4(data + i);
    const size_t cand = head_[h];  // position + 1, or 0
    head_[h] = static_cast<uint32_t>(i + 1);
    if (cand && i - (cand - 1) <= window && std::memcmp(data + cand - 1, data + i, 4) == 0) {
      const uint8_t* a = data + cand - 1;
      size_t len = 4;
      const size_t max = std::min<size_t>(kMaxMatch, nbytes - i);
      while (len < max && a[len] == data[i + len]) ++len;
      ++matches;
      i += len;
      continue;
    }
    ++hist[data[i]];
    ++i;
  }
  for (; i < nbytes; ++i) ++hist[data[i]];
  uint64_t literals = 0;
  for (uint32_t c : hist) literals += c;
  double bits = kTableBits + static_cast<double>(matches) * (window_bits_ + 8);
  for (uint32_t c : hist)
    if (c) bits -= c * std::log2(static_cast<double>(c) / static_cast<double>(literals));
  if (bits < kClearGainRatio * 8.0 * static_cast<double>(nbytes)) clear_gain_ = true;
  bits_ += bits;
  nbytes_ += nbytes;
}

bool CompressibilityTrial::worth_compressing() const {
  return nbytes_ == 0 || clear_gain_ || bits_ < kWorthRatio * 8.0 * static_cast<double>(nbytes_);
}

}  // namespace lzh
