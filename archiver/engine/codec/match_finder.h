// match_finder.h - binary-tree match finder over a sliding window.
//
// See match_finder.cpp for the algorithm. Positions handed to the finder are indexes
// into the caller's buffer; when the caller moves its buffer contents down by delta
// bytes it calls slide(delta) so the finder forgets what fell out and renumbers the
// rest.
#ifndef ZUBO_LZH_MATCH_FINDER_H
#define ZUBO_LZH_MATCH_FINDER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lzh {

struct Match {
  uint16_t len;     // 3..256
  uint16_t offset;  // distance - 1, 0..window-1
};

class MatchFinder {
 public:
  // window_bits: matches reach at most 1 << window_bits bytes back.
  // max_depth: tree nodes visited per position. nice_len: a match this long ends the
  // search (it is still extended to its full length, up to 256).
  MatchFinder(int window_bits, int max_depth, int nice_len);

  // Inserts position pos of buf and stores its matches in out, strictly increasing
  // in length, each with the offset of the first node met that reached it. The
  // lengths are real: the bytes at buf[pos - offset - 1 ...] equal those at buf[pos...]
  // for len bytes, and pos + len <= pos + avail_nbytes. At most kMaxMatches are
  // stored; returns how many. avail_nbytes counts the bytes from pos to the end of the
  // data; the buffer must be readable 8 bytes beyond that end.
  static constexpr int kMaxMatches = 64;
  int find(const uint8_t* buf, uint32_t pos, uint32_t avail_nbytes, Match* out);

  // Inserts position pos without reporting matches.
  void skip(const uint8_t* buf, uint32_t pos, uint32_t avail_nbytes);

  // Passes over positions pos .. pos+n-1 without putting them in any tree or hash
  // table: later searches cannot find them. For the inside of a long run of one
  // byte, whose strings all equal a newer one that is inserted.
  void pass_over(uint32_t pos, uint32_t n);

  // The caller moved its buffer down by delta bytes; positions below delta are gone.
  // delta must be a multiple of cycle_nbytes(), so that no node changes its slot.
  void slide(uint32_t delta);
  uint32_t cycle_nbytes() const { return cyc_mask_ + 1; }

 private:
  template <bool kReport>
  int search(const uint8_t* buf, uint32_t pos, uint32_t avail_nbytes, Match* out);

  uint32_t window_;
  uint32_t base_;      // stored node value = buffer index + base_; 0 = none
  uint32_t cyc_mask_;  // tree slots are (stored value & cyc_mask_), 2 per slot
  int max_depth_;
  int nice_len_;
  int hash_shift_;               // 32 - hash bits (window bits + 1, at most 16)
  std::vector<uint32_t> head_;   // hash of 4 bytes -> most recent position (a tree's root)
  std::vector<uint32_t> head3_;  // hash of 3 bytes -> most recent position
  // [2*slot] = smaller child, [2*slot+1] = larger child. Not cleared: a slot is
  // written when its position is inserted, before any link can lead to it. The k-th
  // inserted position (counting from 0) lives in slot (base_ + k) & cyc_mask_, so the
  // slots ever written are the first `written_slots_` from base_ on.
  std::unique_ptr<uint32_t[]> tree_;
  uint32_t written_slots_ = 0;
};

}  // namespace lzh

#endif  // ZUBO_LZH_MATCH_FINDER_H
