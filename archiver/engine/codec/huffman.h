// huffman.h - length-limited Huffman code lengths and canonical codes.
//
// Lengths come from an optimal (unlimited) Huffman tree computed in place over the
// symbols sorted by frequency (Moffat-Katajainen), then, only if some length exceeds
// the limit, the length histogram is reshaped the classic way (move pairs of the
// longest leaves up, split a shorter leaf) which keeps the code complete. Lengths are
// finally handed to symbols so that rarer symbols never get shorter codes.
//
// Guarantees: with two or more used symbols the lengths satisfy Kraft's equality
// exactly (the code is complete) and lie in 1..max_bits; unused symbols get 0. With
// fewer than two used symbols every length is 0 and the caller must use the table's
// single-symbol (count-0) form.
#ifndef ZUBO_LZH_HUFFMAN_H
#define ZUBO_LZH_HUFFMAN_H

#include <cstdint>

namespace lzh {

// freqs[0..num_syms) -> lens[0..num_syms). num_syms <= 1024, max_bits in 1..16 and
// 2^max_bits >= number of used symbols. Returns the number of used symbols.
int build_code_lengths(const uint32_t* freqs, int num_syms, int max_bits, uint8_t* lens);

// Canonical codes: shorter codes first, within a length in symbol order. codes[s] is
// meaningful only where lens[s] > 0.
void build_canonical_codes(const uint8_t* lens, int num_syms, uint16_t* codes);

}  // namespace lzh

#endif  // ZUBO_LZH_HUFFMAN_H
