// block_writer.h - writes one block: code count, T/C/P tables, then the codes.
#ifndef ZUBO_LZH_BLOCK_WRITER_H
#define ZUBO_LZH_BLOCK_WRITER_H

#include <cstddef>

#include "bit_writer.h"
#include "format.h"
#include "parser.h"

namespace lzh {

// Writes items[0..n_items) as one block (1 <= n_items <= 65535) with Huffman tables
// built from stats, which must be the items' own frequencies.
void write_block(BitWriter& bw, const MethodParams& mp, const Item* items, size_t n_items,
                 const BlockStats& stats);

}  // namespace lzh

#endif  // ZUBO_LZH_BLOCK_WRITER_H
