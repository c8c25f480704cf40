// parser.h - near-optimal parse of one segment of input into literals and matches.
//
// See parser.cpp for the algorithm. The parser owns the per-segment scratch arrays
// (candidate matches, path costs), all sized once for the largest segment, so parsing
// allocates nothing. The encoder groups consecutive segments into blocks.
#ifndef ZUBO_LZH_PARSER_H
#define ZUBO_LZH_PARSER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "format.h"
#include "match_finder.h"

namespace lzh {

// One code: a literal (csym < 256) or a match (csym = len + 253, offset).
struct Item {
  uint16_t csym;
  uint16_t offset;
};

// Symbol frequencies of a segment or block.
struct BlockStats {
  uint32_t c[kNumC];
  uint32_t p[kMaxP];
  void clear();
};

class Parser {
 public:
  // max_segment_nbytes: the largest segment parse() will be given (<= 65535, so a
  // segment never yields more than 65535 codes). One parser serves one stream.
  Parser(Method m, uint32_t max_segment_nbytes);

  // Parses buf[pos, pos + segment_nbytes). The data continues to buf[data_end_pos)
  // (matches are searched with that lookahead but cut at the segment end); the bytes
  // before pos that the match finder has seen are the window. Every position of the
  // segment is inserted into mf. Fills items/stats with the chosen codes.
  //
  // The first parse is costed with `model` when given (the encoder passes the
  // statistics of the block this segment is likely to join), else with the previous
  // segment's statistics, else (first segment of a stream) with a rough guess.
  void parse(const uint8_t* buf, uint32_t pos, uint32_t segment_nbytes, uint32_t data_end_pos, MatchFinder& mf,
             const BlockStats* model, std::vector<Item>& items, BlockStats& stats);

  // Cost-refinement passes after the first parse: for the first segment of a stream
  // (whose first parse has only a rough model) and for the others (whose first parse
  // already starts from real statistics).
  int first_passes = 3;
  int later_passes = 0;
  int nice_len = 64;  // same value as the match finder's

 private:
  struct Costs;
  void find_all_matches(const uint8_t* buf, uint32_t pos, uint32_t n, uint32_t data_end_pos, MatchFinder& mf);
  void run_dp(const uint8_t* seg, uint32_t n, const Costs& costs, std::vector<Item>& items, BlockStats& stats);

  MethodParams mp_;
  // Scratch arrays, allocated once and never cleared (every use writes first).
  size_t matches_cap_;
  std::unique_ptr<uint32_t[]> match_start_;  // per position: first index in matches_
  std::unique_ptr<Match[]> matches_;         // candidates, grouped by position
  std::unique_ptr<uint32_t[]> cost_;         // best cost to reach each position
  std::unique_ptr<Item[]> from_;             // the code that reaches it
  std::unique_ptr<uint8_t[]> forced_;        // per position: its one match must be taken
  BlockStats prev_stats_;
  bool have_prev_ = false;
};

}  // namespace lzh

#endif  // ZUBO_LZH_PARSER_H
