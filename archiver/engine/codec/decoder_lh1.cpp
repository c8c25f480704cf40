// decoder_lh1.cpp - decode() for -lh1-: LZSS over a 4 KiB ring whose literals and
// match lengths share one adaptive Huffman code, and whose match distances use a
// fixed prefix code.
//
// The stream, most significant bit first, is a sequence of symbols of the adaptive
// code: 0..255 a literal byte, 256 + k a match of k + 3 bytes (3 to 60). A match
// then gives its distance - 1 (0 to 4095): the upper six bits in the fixed code of
// kPositionCodeCount (shorter codes for nearer matches) and the lower six bits as
// they are. The ring starts as 0x20 throughout.
//
// The adaptive code is a Huffman tree kept in an array of kNodes nodes ordered by
// count (the sibling property): node i's children are nodes child_[i] and
// child_[i] + 1, or child_[i] >= kNodes names the leaf symbol child_[i] - kNodes.
// It starts with every count 1 and the leaves paired off in symbol order; after
// each symbol its leaf and every node above it count one more, and a node whose
// count grew past the next one's trades places with the last node of its old count,
// which keeps the order. When the root's count reaches kMaxCount, every leaf's
// count is halved (rounding up) and the tree is rebuilt from the leaves in order.
// The encoder does the same after each symbol, so both sides always share the code.
//
// Safety argument:
//  - Reading: BitReader never reads more than comp_nbytes and supplies zeros after
//    the end; overrun() is checked after each symbol and distance and before any
//    byte of it is written, so a stream that ends early stops as "truncated".
//  - The tree: input only chooses which leaf each walk ends at, never the tree's
//    shape, which is always a full binary tree over the kSymbols leaves; a walk
//    from the root meets a leaf after at most kNodes steps, whatever the bits.
//    Every count stays below the sentinel kSentinel past the last node, which ends
//    the search for a node's new place.
//  - Output: a match that runs past orig_nbytes is "corrupt" before a byte of it is
//    written; the distance is 12 bits and ring accesses are masked (lzss_ring.h).
//  - Time: every symbol writes at least one byte. Its walk reads one bit per
//    level; its update passes each node at most once (a parent lies beyond its
//    child's new place, so the runs of equal counts skipped on the way up do not
//    overlap); a rebuild, once per kMaxCount - kSymbols symbols, moves fewer than
//    kNodes^2 entries. So the work is in proportion to orig_nbytes.
// Memory is fixed: the reader (16 KiB), the ring (4 KiB) and the tree (~6 KiB).
#include <cstring>
#include <memory>

#include "bit_reader.h"
#include "decoders.h"
#include "lzss_ring.h"

namespace lzh {
namespace {

constexpr uint32_t kRingNBytes = 4096;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 60;
constexpr int kSymbols = 256 + kMaxMatch - kMinMatch + 1;  // 314
constexpr int kNodes = 2 * kSymbols - 1;                   // 627
constexpr int kRoot = kNodes - 1;
constexpr uint32_t kMaxCount = 0x8000;
constexpr uint32_t kSentinel = 0xFFFF;

// The fixed code of a distance's upper six bits: how many codes of 3 to 8 bits,
// handed out canonically in order of value.
constexpr int kPositionCodeCount[9] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
constexpr int kPositionCodeMaxBits = 8;
constexpr int kPositionLowBits = 6;

// Value and length of the position code that starts each 8-bit pattern.
struct PositionTable {
  uint8_t value[1 << kPositionCodeMaxBits];
  uint8_t nbits[1 << kPositionCodeMaxBits];
  PositionTable() {
    uint32_t code = 0, v = 0;
    for (int len = 1; len <= kPositionCodeMaxBits; ++len) {
      for (int k = 0; k < kPositionCodeCount[len]; ++k, ++code, ++v) {
        uint32_t shift = kPositionCodeMaxBits - len;
        for (uint32_t x = code << shift; x < (code + 1) << shift; ++x) {
          value[x] = static_cast<uint8_t>(v);
          nbits[x] = static_cast<uint8_t>(len);
        }
      }
      code <<= 1;
    }
  }
};

class AdaptiveCode {
 public:
  AdaptiveCode() {
    for (int s = 0; s < kSymbols; ++s) {
      count_[s] = 1;
      child_[s] = static_cast<uint16_t>(s + kNodes);
      parent_[s + kNodes] = static_cast<uint16_t>(s);
    }
    for (int i = 0, n = kSymbols; n < kNodes; i += 2, ++n) {
      count_[n] = count_[i] + count_[i + 1];
      child_[n] = static_cast<uint16_t>(i);
      parent_[i] = parent_[i + 1] = static_cast<uint16_t>(n);
    }
    count_[kNodes] = kSentinel;
    parent_[kRoot] = 0;
  }

  // Reads one symbol and counts it.
  int decode(BitReader& br) {
    uint32_t n = child_[kRoot];
    while (n < kNodes) n = child_[n + br.get(1)];
    int sym = static_cast<int>(n - kNodes);
    update(sym);
    return sym;
  }

 private:
  void update(int sym) {
    if (count_[kRoot] == kMaxCount) rebuild();
    uint32_t n = parent_[sym + kNodes];
    do {
      uint32_t c = ++count_[n];
      if (c > count_[n + 1]) {
        // n's new place: the last node that still has n's old count.
        uint32_t m = n + 1;
        while (c > count_[m + 1]) ++m;
        count_[n] = count_[m];
        count_[m] = c;
        uint32_t a = child_[n], b = child_[m];
        parent_[a] = static_cast<uint16_t>(m);
        if (a < kNodes) parent_[a + 1] = static_cast<uint16_t>(m);
        parent_[b] = static_cast<uint16_t>(n);
        if (b < kNodes) parent_[b + 1] = static_cast<uint16_t>(n);
        child_[m] = static_cast<uint16_t>(a);
        child_[n] = static_cast<uint16_t>(b);
        n = m;
      }
      n = parent_[n];
    } while (n != 0);
  }

  void rebuild() {
    // The leaves, in their order, with halved counts.
    int j = 0;
    for (int i = 0; i < kNodes; ++i) {
      if (child_[i] >= kNodes) {
        count_[j] = (count_[i] + 1) / 2;
        child_[j] = child_[i];
        ++j;
      }
    }
    // Each new node joins the next two nodes in order and is placed after every
    // node of no larger count.
    for (int i = 0, n = kSymbols; n < kNodes; i += 2, ++n) {
      uint32_t c = count_[i] + count_[i + 1];
      int at = n;
      while (c < count_[at - 1]) --at;
      std::memmove(&count_[at + 1], &count_[at], (n - at) * sizeof count_[0]);
      std::memmove(&child_[at + 1], &child_[at], (n - at) * sizeof child_[0]);
      count_[at] = c;
      child_[at] = static_cast<uint16_t>(i);
    }
    for (int i = 0; i < kNodes; ++i) {
      uint32_t k = child_[i];
      parent_[k] = static_cast<uint16_t>(i);
      if (k < kNodes) parent_[k + 1] = static_cast<uint16_t>(i);
    }
  }

  uint32_t count_[kNodes + 1];          // node counts, then the sentinel
  uint16_t child_[kNodes];              // see the file's head
  uint16_t parent_[kNodes + kSymbols];  // of nodes, then of leaves (kNodes + symbol)
};

struct Lh1State {
  // Writing starts kMaxMatch before the ring's end, as the format has it.
  Lh1State(ByteSource& in, uint64_t comp_nbytes, ByteSink& out)
      : br(in, comp_nbytes), ring(out, kRingNBytes - kMaxMatch) {}
  BitReader br;
  LzssRing<kRingNBytes> ring;
  AdaptiveCode code;
  PositionTable positions;
};

}  // namespace

DecodeResult decode_lh1(ByteSource& in, uint64_t comp_nbytes, uint64_t orig_nbytes, ByteSink& out) {
  auto st = std::unique_ptr<Lh1State>(new Lh1State(in, comp_nbytes, out));
  std::memset(st->ring.initial_contents(), 0x20, kRingNBytes);
  BitReader& br = st->br;
  uint64_t left = orig_nbytes;
  while (left > 0) {
    int sym = st->code.decode(br);
    if (sym < 256) {
      if (br.overrun()) return DecodeResult::truncated;
      if (!st->ring.put(static_cast<uint8_t>(sym))) return DecodeResult::sink_refused;
      --left;
    } else {
      uint32_t len = static_cast<uint32_t>(sym) - 256 + kMinMatch;
      br.need(kPositionCodeMaxBits);
      uint32_t x = br.peek(kPositionCodeMaxBits);
      br.consume(st->positions.nbits[x]);
      uint32_t distance = ((uint32_t{st->positions.value[x]} << kPositionLowBits) | br.get(kPositionLowBits)) + 1;
      if (br.overrun()) return DecodeResult::truncated;
      if (len > left) return DecodeResult::corrupt;
      if (!st->ring.copy(st->ring.position_back(distance), len)) return DecodeResult::sink_refused;
      left -= len;
    }
  }
  return st->ring.flush() ? DecodeResult::ok : DecodeResult::sink_refused;
}

}  // namespace lzh
