// parser.cpp - near-optimal parsing with iterated cost estimates.
//
// A block's codes are Huffman coded with tables built from the block's own symbol
// frequencies, so the cost of a literal or a match depends on the choices being
// made. We break the circle by iteration, in the manner of the well-known "optimal
// parsing" deflate encoders. The unit of work is a segment (16 KiB of input; the
// encoder later decides which consecutive segments share a block):
//
//  1. Find the candidate matches of every position of the segment once, with the
//     binary-tree finder: for each distinct length the closest match met. They are
//     kept for all passes.
//  2. Pick a cost model: the statistics of the block the segment will probably join
//     (or of the previous segment), or for the first segment of a stream a rough
//     model (literal costs from the segment's byte histogram, lengths and distances by
//     a fixed curve).
//  3. Shortest path: positions 0..n are nodes, a literal is an edge i -> i+1, a match
//     candidate of length m at i gives edges i -> i+L for every L in 3..m (using, for
//     each L, the closest candidate that is long enough). Costs are the model's bit
//     costs in 1/16 bit. One forward sweep finds the cheapest path, the backtrack
//     gives the codes.
//  4. Take the symbol frequencies of that path as the new model (costs are
//     -log2(frequency / total), unseen symbols a little dearer than the rarest) and go
//     back to 3 a fixed number of times. The last path is the segment's parse.
//     The first segment of a stream starts from the rough model and needs a few
//     rounds (they gain ~0.3% on our corpus); later segments start from real
//     statistics, and further rounds gain under 0.05% for doubling the parse time.
//
// A match that reaches nice_len is taken as found: the positions it covers are only
// inserted into the finder, not searched, which bounds the work on long repeats.
// Long runs of one byte value go faster still: where the byte before a position
// repeats for 256 bytes or more, the run is cut into matches of 256 at distance 1
// that the path must take (in a block of nothing else they are all one symbol and
// cost no bits), and only the last 257 positions of the run enter the match finder:
// every string further in equals a newer one.
// Matches never run past the segment end, so segments can be grouped freely.
#include "parser.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

// The parse's vector code; LZH_NO_SIMD builds the plain loops instead (see the tests).
#if defined(__SSE2__) && !defined(LZH_NO_SIMD)
#define LZH_PARSER_SSE2 1
#include <emmintrin.h>
#endif

namespace lzh {
namespace {

constexpr int kCostShift = 4;  // costs are in 1/16 bit
constexpr uint32_t kCostScale = 1u << kCostShift;
// Below 2^31: costs also compare as signed 32-bit lanes (relax_lengths).
constexpr uint32_t kInfinite = 0x7FFFFFFFu;

// relax_lengths works on four lengths at a time and may read and rewrite (unchanged)
// up to this many entries past the last length of a match.
constexpr uint32_t kLanePad = 3;

inline uint32_t bits_cost(double bits) {
  if (bits < 0) bits = 0;
  return static_cast<uint32_t>(bits * kCostScale + 0.5);
}

}  // namespace

void BlockStats::clear() {
  std::memset(c, 0, sizeof c);
  std::memset(p, 0, sizeof p);
}

struct Parser::Costs {
  // Literal and length symbols, then kLanePad zeros that relax_lengths reads and ignores.
  uint32_t c[kNumC + kLanePad] = {};
  uint32_t dist[kMaxP] = {};  // P symbol including its extra bits

  // Costs from frequencies: -log2(f / total); unseen symbols cost as if seen ~once
  // in a table twice the size.
  static void from_freqs(const uint32_t* f, int n, uint32_t* out) {
    uint64_t total = 0;
    for (int s = 0; s < n; ++s) total += f[s];
    if (total == 0) total = 1;
    double lt = std::log2(static_cast<double>(total));
    for (int s = 0; s < n; ++s)
      out[s] = f[s] ? bits_cost(lt - std::log2(static_cast<double>(f[s]))) : bits_cost(lt + 2.0);
  }

  void from_stats(const BlockStats& st, int num_p) {
    from_freqs(st.c, kNumC, c);
    uint32_t pc[kMaxP];
    from_freqs(st.p, num_p, pc);
    for (int p = 0; p < num_p; ++p) dist[p] = pc[p] + (p > 1 ? (p - 1) * kCostScale : 0);
  }

  // First segment of a stream: literals from the byte histogram, and a guess for
  // matches that makes a 3-byte match about as dear as a typical literal pair.
  void initial(const uint8_t* seg, uint32_t n, int num_p) {
    uint32_t hist[256] = {};
    for (uint32_t i = 0; i < n; ++i) ++hist[seg[i]];
    from_freqs(hist, 256, c);
    for (int s = 256; s < kNumC; ++s) {
      int len = s - 253;
      c[s] = bits_cost(3.0 + 1.5 * std::log2(static_cast<double>(len - 2)));
    }
    for (int p = 0; p < num_p; ++p) dist[p] = bits_cost(3.0 + (p > 1 ? p - 1 : 0));
  }
};

Parser::Parser(Method m, uint32_t max_segment_nbytes)
    : mp_(method_params(m)),
      matches_cap_(size_t{max_segment_nbytes} * 12 + MatchFinder::kMaxMatches),
      match_start_(new uint32_t[max_segment_nbytes + 1]),
      matches_(new Match[matches_cap_]),
      cost_(new uint32_t[max_segment_nbytes + 1 + kLanePad]),
      from_(new Item[max_segment_nbytes + 1 + kLanePad]),
      forced_(new uint8_t[max_segment_nbytes + 1]) {
  prev_stats_.clear();
}

namespace {

// How many bytes from p on (at most limit) equal p[-1]; the buffer must be readable
// 8 bytes past p + limit.
uint32_t run_length(const uint8_t* p, uint32_t limit) {
  const uint64_t pattern = p[-1] * 0x0101010101010101ull;
  uint32_t len = 0;
  while (len < limit) {
    uint64_t v;
    std::memcpy(&v, p + len, 8);
    if (v != pattern) {
      while (len < limit && p[len] == p[-1]) ++len;
      return len;
    }
    len += 8;
  }
  return limit;
}

// The match edges of one candidate: lengths l .. len from a position whose cost so far
// plus the candidate's distance cost is dc. c and from point at that position's entry;
// len_cost is indexed by length. Each length's entry is lowered, with its code, when
// this path is cheaper.
inline void relax_lengths(uint32_t dc, const uint32_t* len_cost, uint32_t l, uint32_t len, uint16_t off, uint32_t* c,
                          Item* from) {
#if defined(LZH_PARSER_SSE2)
  // Four lengths per step and no branch: which path is cheaper is a coin toss for the
  // predictor. Lanes past len keep their values.
  static_assert(sizeof(Item) == 4 && offsetof(Item, csym) == 0, "an Item is one 32-bit lane, csym low");
  const __m128i step = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  const __m128i vdc = _mm_set1_epi32(static_cast<int>(dc));
  const __m128i vend = _mm_set1_epi32(static_cast<int>(len + 1));
  __m128i lens = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(l)), step);
  __m128i items = _mm_add_epi32(_mm_set1_epi32(static_cast<int>((l + 256 - kMinMatch) | (uint32_t{off} << 16))), step);
  for (; l <= len; l += 4) {
    __m128i* const pc = reinterpret_cast<__m128i*>(c + l);
    __m128i* const pf = reinterpret_cast<__m128i*>(from + l);
    const __m128i old_cost = _mm_loadu_si128(pc);
    const __m128i old_from = _mm_loadu_si128(pf);
    const __m128i tt = _mm_add_epi32(vdc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(len_cost + l)));
    const __m128i take = _mm_and_si128(_mm_cmplt_epi32(tt, old_cost), _mm_cmplt_epi32(lens, vend));
    _mm_storeu_si128(pc, _mm_or_si128(_mm_and_si128(take, tt), _mm_andnot_si128(take, old_cost)));
    _mm_storeu_si128(pf, _mm_or_si128(_mm_and_si128(take, items), _mm_andnot_si128(take, old_from)));
    lens = _mm_add_epi32(lens, four);
    items = _mm_add_epi32(items, four);
  }
#else
  for (; l <= len; ++l) {
    const uint32_t tt = dc + len_cost[l];
    if (tt < c[l]) {
      c[l] = tt;
      from[l] = Item{static_cast<uint16_t>(l + 256 - kMinMatch), off};
    }
  }
#endif
}

}  // namespace

void Parser::find_all_matches(const uint8_t* buf, uint32_t pos, uint32_t n, uint32_t data_end_pos, MatchFinder& mf) {
  Match* const matches = matches_.get();
  uint32_t* const start = match_start_.get();
  uint8_t* const forced = forced_.get();
  std::memset(forced, 0, n);
  size_t used = 0;
  uint32_t skip_to = 0;
  Match tmp[MatchFinder::kMaxMatches];
  for (uint32_t i = 0; i < n; ++i) {
    start[i] = static_cast<uint32_t>(used);
    uint32_t at = pos + i;
    uint32_t avail = data_end_pos - at;
    if (i < skip_to) {
      mf.skip(buf, at, avail);
      continue;
    }
    if (at > 0 && avail >= static_cast<uint32_t>(kMaxMatch) && buf[at] == buf[at - 1] && buf[at + 1] == buf[at - 1]) {
      // Looking further than the segment end plus a match is never needed.
      const uint32_t run = run_length(buf + at, std::min(avail, n - i + kMaxMatch + 1));
      if (run >= static_cast<uint32_t>(kMaxMatch)) {
        // Matches of 256 (the last one cut at the segment end) as long as the run
        // lasts; the positions they cover are inserted only near the run's end.
        const uint32_t span = std::min(run / kMaxMatch * kMaxMatch, n - i);
        const uint32_t keep_from = run > kMaxMatch + 1u ? run - kMaxMatch - 1 : 0;  // from i
        for (uint32_t k = 0; k < span; k += kMaxMatch) {
          const uint32_t len = std::min<uint32_t>(kMaxMatch, span - k);
          if (len < static_cast<uint32_t>(kMinMatch)) break;
          if (used == matches_cap_) break;
          start[i + k] = static_cast<uint32_t>(used);
          forced[i + k] = 1;
          matches[used++] = Match{static_cast<uint16_t>(len), 0};
          for (uint32_t j = i + k + 1; j < i + k + len; ++j) start[j] = static_cast<uint32_t>(used);
        }
        const uint32_t quiet = std::min(span, keep_from);
        mf.pass_over(at, quiet);
        for (uint32_t j = quiet; j < span; ++j) mf.skip(buf, at + j, avail - j);
        // Positions not covered by a full piece (a cut at the capacity) go on as usual.
        uint32_t covered = 0;
        while (covered < span && forced[i + covered]) covered += kMaxMatch;
        covered = std::min(covered, span);
        for (uint32_t j = covered; j < span; ++j) start[i + j] = static_cast<uint32_t>(used);
        i += span - 1;
        continue;
      }
    }
    // Write straight into the array while it has room for a full list.
    const bool roomy = matches_cap_ - used >= static_cast<size_t>(MatchFinder::kMaxMatches);
    Match* out = roomy ? matches + used : tmp;
    int k = mf.find(buf, at, avail, out);
    if (k == 0) continue;
    // Cut the list at the segment end: lengths stay strictly increasing.
    const uint32_t room = n - i;
    if (room < static_cast<uint32_t>(kMaxMatch)) {
      for (int j = 0; j < k; ++j) {
        if (out[j].len >= room) {
          out[j].len = static_cast<uint16_t>(room);
          k = j + 1;
          break;
        }
      }
    }
    if (!roomy) {  // nearly full: keep only the longest
      if (matches_cap_ == used) continue;
      matches[used] = tmp[k - 1];
      k = 1;
    }
    used += static_cast<size_t>(k);
    uint32_t longest = matches[used - 1].len;
    if (longest >= static_cast<uint32_t>(nice_len)) skip_to = i + longest;
  }
  start[n] = static_cast<uint32_t>(used);
}

void Parser::run_dp(const uint8_t* seg, uint32_t n, const Costs& costs, std::vector<Item>& items, BlockStats& stats) {
  uint32_t* const cost = cost_.get();
  Item* const from = from_.get();
  const Match* const matches = matches_.get();
  const uint32_t* const start = match_start_.get();
  const uint32_t* const len_cost = costs.c + (256 - kMinMatch);  // indexed by length
  cost[0] = 0;
  for (uint32_t i = 1; i <= n; ++i) cost[i] = kInfinite;
  const uint8_t* const forced = forced_.get();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t base = cost[i];
    if (base == kInfinite) continue;  // inside a run's forced match
    if (forced[i]) {
      const Match& m = matches[start[i]];
      const uint32_t tt = base + costs.dist[offset_p_symbol(m.offset)] + len_cost[m.len];
      if (tt < cost[i + m.len]) {
        cost[i + m.len] = tt;
        from[i + m.len] = Item{static_cast<uint16_t>(m.len + 256 - kMinMatch), m.offset};
      }
      continue;
    }
    const uint32_t lit = seg[i];
    // Stored either way, chosen with conditional moves rather than a branch that
    // mispredicts about half the time.
    const uint32_t t = base + costs.c[lit];
    const uint32_t old_cost = cost[i + 1];
    const Item old_from = from[i + 1];
    const bool cheaper = t < old_cost;
    cost[i + 1] = cheaper ? t : old_cost;
    from[i + 1] = cheaper ? Item{static_cast<uint16_t>(lit), 0} : old_from;
    // Candidates have increasing lengths, already cut at the segment end; length l
    // uses the first candidate at least l long.
    uint32_t l = kMinMatch;
    for (uint32_t k = start[i], e = start[i + 1]; k < e; ++k) {
      const uint32_t len = matches[k].len;
      const uint16_t off = matches[k].offset;
      const uint32_t dc = base + costs.dist[offset_p_symbol(off)];
      relax_lengths(dc, len_cost, l, len, off, cost + i, from + i);
      l = len + 1;
    }
  }
  // Backtrack, then reverse into items.
  items.clear();
  for (uint32_t i = n; i > 0;) {
    Item it = from[i];
    uint32_t len = it.csym < 256 ? 1 : it.csym + kMinMatch - 256;
    items.push_back(it);
    i -= len;
  }
  std::reverse(items.begin(), items.end());
  stats.clear();
  for (const Item& it : items) {
    ++stats.c[it.csym];
    if (it.csym >= 256) ++stats.p[offset_p_symbol(it.offset)];
  }
}

void Parser::parse(const uint8_t* buf, uint32_t pos, uint32_t n, uint32_t data_end_pos, MatchFinder& mf,
                   const BlockStats* model, std::vector<Item>& items, BlockStats& stats) {
  find_all_matches(buf, pos, n, data_end_pos, mf);
  const uint8_t* seg = buf + pos;
  Costs costs;
  if (model && have_prev_)
    costs.from_stats(*model, mp_.num_p);
  else if (have_prev_)
    costs.from_stats(prev_stats_, mp_.num_p);
  else
    costs.initial(seg, n, mp_.num_p);
  run_dp(seg, n, costs, items, stats);
  const int refinements = have_prev_ ? later_passes : first_passes;
  for (int pass = 0; pass < refinements; ++pass) {
    costs.from_stats(stats, mp_.num_p);
    run_dp(seg, n, costs, items, stats);
  }
  prev_stats_ = stats;
  have_prev_ = true;
}

}  // namespace lzh
