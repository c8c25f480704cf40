// match_finder.cpp - binary-tree match finder.
//
// Every position of the window is a node of a binary search tree keyed by the string
// that starts there, compared on its first nice_len bytes; there is one tree per hash
// of the first four bytes, and a hash table holds each tree's root. Matches of exactly
// three bytes come from a second table that keeps, per hash of three bytes, only the
// latest position: the nearest three-byte match is the only one worth its cost to a
// parser, and keeping three-byte strings out of the trees makes each tree smaller and
// its walk shorter (about a tenth less time for the whole encoder). The trees are
// rebuilt from the top as we go: the newest position always becomes the root of its
// tree. Inserting position cur walks down from the old root as in an ordinary search;
// every node met is hung either on the "smaller than cur" side or on the "larger
// than cur" side of cur, which splits the old tree into cur's two subtrees in one
// pass. While walking we know that every string still below us lies between the
// nearest smaller node (sharing len1 leading bytes with cur) and the nearest larger
// node (sharing len0 bytes), so the comparison with the next node can start at
// min(len0, len1) instead of 0: that is what makes the walk cheap. The nodes met are
// cur's lexicographic neighbours in the tree, so the longest match is among them,
// and since newer positions sit nearer the root, each new best length is usually
// found first at a short distance: just the candidates an optimal parser needs.
//
// Invariants:
//  - A node is a position within the window (distance <= window_) or it is treated as
//    absent: the walk stops at the first node too far back, and cuts the link there.
//  - Nodes live in a cyclic array of 2 * window_ slots, so the slot of any node still
//    within reach is never reused by a newer one.
//  - If a node equals cur on all nice_len bytes, cur takes its place (the old node
//    and its links are dropped), so no two nodes of a tree compare equal.
//  - At the very end of the data a string can be shorter than nice_len. It then
//    compares as smaller than every longer string it is a prefix of, which is the
//    ordinary suffix order and agrees with every comparison made earlier, so the
//    "shared prefix" bookkeeping above stays exact even there.
//  - At most max_depth nodes are visited per position; the walk then cuts both
//    sides (older nodes below are forgotten, which only costs compression).
#include "match_finder.h"

#include <cassert>
#include <cstring>

namespace lzh {
namespace {

inline uint32_t hash3(const uint8_t* p, int shift) {
  uint32_t v = p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
  return (v * 2654435761u) >> shift;
}

inline uint32_t hash4(const uint8_t* p, int shift) {
  uint32_t v = p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
  return (v * 2654435761u) >> shift;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Index of the first byte where a and b differ, given a != b read by load64.
inline uint32_t first_diff_byte(uint64_t a, uint64_t b) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return static_cast<uint32_t>(__builtin_ctzll(a ^ b)) >> 3;
#else
  uint32_t i = 0;
  while (((a >> (8 * i)) & 0xFF) == ((b >> (8 * i)) & 0xFF)) ++i;  // little-endian order
  return i;
#endif
}

// Extends a common prefix of a and b from len up to limit; the buffers must be
// readable 8 bytes past a + limit and b + limit.
inline uint32_t extend(const uint8_t* a, const uint8_t* b, uint32_t len, uint32_t limit) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (len < limit) {
    uint64_t x = load64(a + len), y = load64(b + len);
    if (x != y) {
      len += first_diff_byte(x, y);
      return len < limit ? len : limit;
    }
    len += 8;
  }
  return limit;
#else
  while (len < limit && a[len] == b[len]) ++len;
  return len;
#endif
}

}  // namespace

MatchFinder::MatchFinder(int window_bits, int max_depth, int nice_len)
    : window_(1u << window_bits),
      base_((1u << window_bits) + 1),
      cyc_mask_((2u << window_bits) - 1),
      max_depth_(max_depth),
      nice_len_(nice_len),
      hash_shift_(32 - (window_bits + 1 < 16 ? window_bits + 1 : 16)),
      head_(size_t{1} << (32 - hash_shift_)),
      head3_(size_t{1} << (32 - hash_shift_)),
      tree_(new uint32_t[size_t{4} << window_bits]) {}

void MatchFinder::slide(uint32_t delta) {
  assert((delta & cyc_mask_) == 0);
  auto fix = [&](uint32_t& v) { v = v >= delta + base_ ? v - delta : 0; };
  for (auto& v : head_) fix(v);
  for (auto& v : head3_) fix(v);
  uint32_t* const tree = tree_.get();
  for (uint32_t k = 0; k < written_slots_; ++k) {
    uint32_t slot = (base_ + k) & cyc_mask_;
    fix(tree[2 * slot]);
    fix(tree[2 * slot + 1]);
  }
}

void MatchFinder::pass_over(uint32_t pos, uint32_t n) {
  // No link leads to these slots; they are cleared only so that slide() never reads
  // what an earlier position left there uninitialised.
  const uint32_t cycle = cyc_mask_ + 1;
  if (n > cycle) {
    pos += n - cycle;
    n = cycle;
  }
  uint32_t slot = (pos + base_) & cyc_mask_;
  uint32_t first = n < cycle - slot ? n : cycle - slot;
  std::memset(&tree_[2 * size_t{slot}], 0, 2 * sizeof(uint32_t) * first);
  if (n > first) std::memset(&tree_[0], 0, 2 * sizeof(uint32_t) * (n - first));
  written_slots_ = written_slots_ + n <= cyc_mask_ ? written_slots_ + n : cyc_mask_ + 1;
}

template <bool kReport>
int MatchFinder::search(const uint8_t* buf, uint32_t pos, uint32_t avail_nbytes, Match* out) {
  if (avail_nbytes < 3) return 0;
  // Members in locals: the tree stores below could otherwise alias them.
  uint32_t* const tree = tree_.get();
  const uint32_t mask = cyc_mask_;
  if (written_slots_ <= mask) ++written_slots_;  // this position's slot is written below
  const uint32_t window = window_;
  const uint32_t nice = static_cast<uint32_t>(nice_len_);
  const uint8_t* cur = buf + pos;
  const uint32_t cur_v = pos + base_;
  const uint32_t limit = avail_nbytes < nice ? avail_nbytes : nice;
  uint32_t* smaller = &tree[2 * (cur_v & mask)];     // where the next smaller node goes
  uint32_t* larger = &tree[2 * (cur_v & mask) + 1];  // where the next larger node goes
  int nout = 0;
  // The nearest three-byte match. A hash collision or a position too far back is
  // simply not reported; a match longer than three bytes is found again in the tree.
  const uint32_t h3 = hash3(cur, hash_shift_);
  const uint32_t near3 = head3_[h3];
  head3_[h3] = cur_v;
  if (kReport && near3 != 0 && cur_v - near3 <= window) {
    const uint8_t* cand = cur - (cur_v - near3);
    if (cand[0] == cur[0] && cand[1] == cur[1] && cand[2] == cur[2]) {
      out[0].len = 3;
      out[0].offset = static_cast<uint16_t>(cur_v - near3 - 1);
      nout = 1;
    }
  }
  if (avail_nbytes < 4) {  // the last three bytes of the data: no tree to join
    *smaller = 0;
    *larger = 0;
    return nout;
  }
  const uint32_t h = hash4(cur, hash_shift_);
  uint32_t node = head_[h];
  head_[h] = cur_v;
  uint32_t len_smaller = 0, len_larger = 0;
  uint32_t best = 3;  // the tree reports matches of four bytes and more
  int depth = max_depth_;
  for (;;) {
    uint32_t dist = cur_v - node;
    if (depth-- <= 0 || dist > window) {
      *smaller = 0;
      *larger = 0;
      return nout;
    }
    const uint8_t* cand = cur - dist;
    uint32_t* pair = &tree[2 * (node & mask)];
    uint32_t len = len_smaller < len_larger ? len_smaller : len_larger;
    if (cand[len] == cur[len]) {
      len = extend(cand, cur, len + 1, limit);
      if (kReport && len > best) {
        best = len;
        uint32_t full = len;
        if (len == limit && limit == nice) {
          uint32_t max_len = avail_nbytes < 256 ? avail_nbytes : 256;
          full = extend(cand, cur, len, max_len);
        }
        if (nout < kMaxMatches) {
          out[nout].len = static_cast<uint16_t>(full);
          out[nout].offset = static_cast<uint16_t>(dist - 1);
          ++nout;
        }
      }
      if (len == limit) {
        if (limit == nice) {
          // Equal as far as the tree looks: cur replaces the node.
          *smaller = pair[0];
          *larger = pair[1];
          return nout;
        }
        // cur is a proper prefix of cand (end of data): cur is smaller.
        *larger = node;
        larger = &pair[0];
        node = *larger;
        len_larger = len;
        continue;
      }
    }
    if (cand[len] < cur[len]) {
      *smaller = node;
      smaller = &pair[1];
      node = *smaller;
      len_smaller = len;
    } else {
      *larger = node;
      larger = &pair[0];
      node = *larger;
      len_larger = len;
    }
  }
}

int MatchFinder::find(const uint8_t* buf, uint32_t pos, uint32_t avail_nbytes, Match* out) {
  return search<true>(buf, pos, avail_nbytes, out);
}

void MatchFinder::skip(const uint8_t* buf, uint32_t pos, uint32_t avail_nbytes) {
  search<false>(buf, pos, avail_nbytes, nullptr);
}

}  // namespace lzh
