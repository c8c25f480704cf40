// huffman.cpp - see huffman.h for the design.
#include "huffman.h"

#include <algorithm>
#include <cassert>

namespace lzh {
namespace {

// In-place minimum-redundancy code lengths (Moffat & Katajainen). a[0..n) holds the
// frequencies in ascending order on entry and the code lengths on return (a[0] the
// longest). n >= 2.
void min_redundancy_lengths(uint32_t* a, int n) {
  int root = 0, leaf = 2;
  a[0] += a[1];
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = static_cast<uint32_t>(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = static_cast<uint32_t>(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  a[n - 2] = 0;
  for (int next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  int avail = 1, used = 0, depth = 0;
  root = n - 2;
  int next = n - 1;
  while (avail > 0) {
    while (root >= 0 && a[root] == static_cast<uint32_t>(depth)) {
      ++used;
      --root;
    }
    while (avail > used) {
      a[next--] = static_cast<uint32_t>(depth);
      --avail;
    }
    avail = 2 * used;
    ++depth;
    used = 0;
  }
}

}  // namespace

int build_code_lengths(const uint32_t* freqs, int num_syms, int max_bits, uint8_t* lens) {
  assert(num_syms <= 1024 && max_bits >= 1 && max_bits <= 16);
  uint32_t sorted[1024];  // (freq << 10) | symbol would overflow; sort symbols instead
  uint32_t work[1024];
  int n = 0;
  for (int s = 0; s < num_syms; ++s) {
    lens[s] = 0;
    if (freqs[s]) sorted[n++] = static_cast<uint32_t>(s);
  }
  if (n < 2) return n;
  std::sort(sorted, sorted + n,
            [freqs](uint32_t x, uint32_t y) { return freqs[x] != freqs[y] ? freqs[x] < freqs[y] : x < y; });
  for (int i = 0; i < n; ++i) work[i] = freqs[sorted[i]];
  min_redundancy_lengths(work, n);

  // Histogram of lengths; the tree depth is at most n - 1.
  uint32_t count[1025] = {};
  int longest = 0;
  for (int i = 0; i < n; ++i) {
    ++count[work[i]];
    longest = std::max(longest, static_cast<int>(work[i]));
  }
  // Limit: while a leaf is deeper than max_bits, take two leaves of the deepest
  // level, put one of them one level up in place of their parent, and hang the other
  // next to a leaf from the deepest level j < max_bits that has one (that leaf moves
  // down a level). Each step keeps the Kraft sum equal to 1.
  for (int i = longest; i > max_bits; --i) {
    while (count[i] > 0) {
      int j = i - 2;
      while (count[j] == 0) --j;
      count[i] -= 2;
      count[i - 1] += 1;
      count[j + 1] += 2;
      count[j] -= 1;
    }
  }
  // Hand out lengths: the rarest symbols (front of sorted) get the longest codes.
  int i = 0;
  for (int len = std::min(longest, max_bits); len >= 1; --len)
    for (uint32_t k = 0; k < count[len]; ++k) lens[sorted[i++]] = static_cast<uint8_t>(len);
  assert(i == n);
  return n;
}

void build_canonical_codes(const uint8_t* lens, int num_syms, uint16_t* codes) {
  unsigned count[17] = {};
  for (int s = 0; s < num_syms; ++s) ++count[lens[s]];
  count[0] = 0;
  unsigned next[17];
  unsigned code = 0;
  for (int len = 1; len <= 16; ++len) {
    next[len] = code;
    code = (code + count[len]) << 1;
  }
  for (int s = 0; s < num_syms; ++s) codes[s] = lens[s] ? static_cast<uint16_t>(next[lens[s]]++) : 0;
}

}  // namespace lzh
