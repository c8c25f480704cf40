// block_writer.h - writes one block: code count, T/C/P tables, then the codes.
#ifndef ZUBO_LZH_BLOCK_WRITER_H
#define ZUBO_LZH_BLOCK_WRITER_H

#include <cstddef>

#include "bit_writer.h"
#include "format.h"
#include "parser.h"

namespace lzh {

// The Huffman tables of a block, built from its symbol frequencies.
struct BlockTables {
  uint8_t c_len[kNumC], p_len[kMaxP], t_len[kNumT];
  uint16_t c_code[kNumC], p_code[kMaxP], t_code[kNumT];
  uint32_t t_freq[kNumT];
  int c_used, p_used, t_used;
  int c_single, p_single, t_single;  // the symbol of a count-0 table, or -1 (c, p)
  int c_count;                       // C lengths sent (trailing zeros dropped)
  int num_p, p_count_bits;

  void build(const BlockStats& stats, const MethodParams& mp);
  // Bits of the block count and the three tables.
  uint64_t header_bits() const;
  // Bits of the C and P codes for these frequencies (extra offset bits excluded).
  uint64_t code_bits(const BlockStats& stats) const;
};

// Exact size in bits of a block with these frequencies, extra offset bits excluded
// (they do not depend on how codes are grouped into blocks).
uint64_t block_cost_bits(const BlockStats& stats, const MethodParams& mp);

// Writes items[0..n_items) as one block (1 <= n_items <= 65535) with Huffman tables
// built from stats, which must be the items' own frequencies. Adds the block's
// breakdown to *totals.
void write_block(BitWriter& bw, const MethodParams& mp, const Item* items, size_t n_items, const BlockStats& stats,
                 EncoderStats* totals);

}  // namespace lzh

#endif  // ZUBO_LZH_BLOCK_WRITER_H
