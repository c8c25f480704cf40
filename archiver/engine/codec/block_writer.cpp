// block_writer.cpp - block layout and table coding.
//
// Layout of a block, bits MSB-first:
//   16 bits   number of codes (1..65535)
//   T table   lengths of the 19-symbol code used to send the C lengths
//   C table   lengths of the 510 literal/length symbols, each sent as a T symbol
//   P table   lengths of the distance-class symbols
//   codes     C code; for a match also P code and p-1 extra offset bits when p > 1
//
// A table whose code has a single used symbol (or none, for P in a block without
// matches) is sent in its count-0 form, "count 0, then the symbol", and that symbol
// then costs no bits at all. Otherwise lengths come from build_code_lengths() and are
// complete and <= 16, as every decoder requires.
//
// T and P lengths ("pt" form): a count n of the lengths sent (trailing zeros are
// dropped), then each length as 3 bits if below 7, else 7 in 3 bits followed by
// (length - 7) one bits and a zero bit. For T only, the third length is followed by
// 2 bits giving how many of the lengths 3..5 are zero (they are then not sent).
//
// C lengths are sent as T symbols: 0 = one zero length, 1 + 4 bits = 3..18 zeros,
// 2 + 9 bits = 20..531 zeros, 3..18 = length 1..16. Runs of 19 zeros are sent as
// 0 then 1 + 4 bits.
#include "block_writer.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "huffman.h"

namespace lzh {
namespace {

constexpr int kTSpecial = 3;  // the 2-bit zero-run field follows the third T length

void write_pt_lengths(BitWriter& bw, const uint8_t* lens, int num_syms, int count_bits, int special) {
  int n = num_syms;
  while (n > 0 && lens[n - 1] == 0) --n;
  bw.put(static_cast<uint32_t>(n), count_bits);
  for (int i = 0; i < n;) {
    int len = lens[i++];
    if (len < 7) {
      bw.put(static_cast<uint32_t>(len), 3);
    } else {
      // 3 bits of 7, (len - 7) ones and a zero: (len - 3) bits in all.
      bw.put(7, 3);
      int ones = len - 7;
      bw.put(((1u << ones) - 1) << 1, ones + 1);
    }
    if (i == special) {
      int k = 0;
      while (k < 3 && i + k < n && lens[i + k] == 0) ++k;
      bw.put(static_cast<uint32_t>(k), 2);
      i += k;
    }
  }
}

// The T table that precedes a count-0 C table codes nothing, but a decoder in wide
// use rejects the block unless that T table is an ordinary one with at least three
// lengths (a count-0 T table, or one with two lengths, fails there). So we send the
// complete code {0, 1, 1}: count 3, lengths 0, 1, 1, then the 2-bit zero run 0.
constexpr int kUnusedTTableBits = kTCountBits + 3 * 3 + 2;

void write_unused_t_table(BitWriter& bw) {
  bw.put(3, kTCountBits);
  bw.put(0, 3);
  bw.put(1, 3);
  bw.put(1, 3);
  bw.put(0, 2);
}

// Runs over C lengths, calling emit(tsym, extra_value, extra_bits) per T symbol.
template <typename Emit>
void for_each_c_length_code(const uint8_t* lens, int n, Emit emit) {
  for (int i = 0; i < n;) {
    int len = lens[i];
    if (len != 0) {
      emit(len + 2, 0u, 0);
      ++i;
      continue;
    }
    int run = 0;
    while (i < n && lens[i] == 0) {
      ++run;
      ++i;
    }
    if (run <= 2) {
      for (int r = 0; r < run; ++r) emit(0, 0u, 0);
    } else if (run <= 18) {
      emit(1, static_cast<uint32_t>(run - 3), 4);
    } else if (run == 19) {
      emit(0, 0u, 0);
      emit(1, 15u, 4);
    } else {
      emit(2, static_cast<uint32_t>(run - 20), 9);
    }
  }
}

// Pt-form table size in bits.
uint64_t pt_lengths_bits(const uint8_t* lens, int num_syms, int count_bits, int special) {
  int n = num_syms;
  while (n > 0 && lens[n - 1] == 0) --n;
  uint64_t bits = static_cast<uint64_t>(count_bits);
  for (int i = 0; i < n;) {
    int len = lens[i++];
    bits += len < 7 ? 3 : static_cast<uint64_t>(len - 3);
    if (i == special) {
      int k = 0;
      while (k < 3 && i + k < n && lens[i + k] == 0) ++k;
      bits += 2;
      i += k;
    }
  }
  return bits;
}

int single_symbol(const uint32_t* freqs, int num_syms) {
  int sym = 0;
  while (sym < num_syms - 1 && freqs[sym] == 0) ++sym;
  return sym;
}

}  // namespace

void BlockTables::build(const BlockStats& stats, const MethodParams& mp) {
  num_p = mp.num_p;
  p_count_bits = mp.p_count_bits;
  c_used = build_code_lengths(stats.c, kNumC, kMaxCodeBits, c_len);
  build_canonical_codes(c_len, kNumC, c_code);
  p_used = build_code_lengths(stats.p, num_p, kMaxCodeBits, p_len);
  build_canonical_codes(p_len, num_p, p_code);
  c_single = c_used < 2 ? single_symbol(stats.c, kNumC) : -1;
  p_single = p_used < 2 ? single_symbol(stats.p, num_p) : -1;
  c_count = kNumC;
  while (c_count > 0 && c_len[c_count - 1] == 0) --c_count;
  std::memset(t_freq, 0, sizeof t_freq);
  t_used = 0;
  t_single = 0;
  if (c_single < 0) {
    for_each_c_length_code(c_len, c_count, [&](int t, uint32_t, int) { ++t_freq[t]; });
    t_used = build_code_lengths(t_freq, kNumT, kMaxCodeBits, t_len);
    if (t_used < 2) t_single = single_symbol(t_freq, kNumT);
  } else {
    std::memset(t_len, 0, sizeof t_len);
  }
  build_canonical_codes(t_len, kNumT, t_code);
}

uint64_t BlockTables::header_bits() const {
  uint64_t bits = 16;
  if (c_single >= 0) {
    bits += kUnusedTTableBits + 2 * kCCountBits;
  } else {
    bits += t_used < 2 ? 2 * kTCountBits : pt_lengths_bits(t_len, kNumT, kTCountBits, kTSpecial);
    bits += kCCountBits;
    for_each_c_length_code(
        c_len, c_count, [&](int t, uint32_t, int extra_bits) { bits += t_len[t] + static_cast<unsigned>(extra_bits); });
  }
  bits += p_single >= 0 ? 2 * static_cast<uint64_t>(p_count_bits) : pt_lengths_bits(p_len, num_p, p_count_bits, -1);
  return bits;
}

uint64_t BlockTables::code_bits(const BlockStats& stats) const {
  uint64_t bits = 0;
  for (int s = 0; s < kNumC; ++s) bits += static_cast<uint64_t>(stats.c[s]) * c_len[s];
  for (int p = 0; p < num_p; ++p) bits += static_cast<uint64_t>(stats.p[p]) * p_len[p];
  return bits;
}

uint64_t block_cost_bits(const BlockStats& stats, const MethodParams& mp) {
  BlockTables t;
  t.build(stats, mp);
  return t.header_bits() + t.code_bits(stats);
}

namespace {

// Sum of -log2(f / total) over the symbols of one alphabet.
double ideal_code_bits(const uint32_t* freqs, int num_syms) {
  double total = 0;
  for (int s = 0; s < num_syms; ++s) total += freqs[s];
  double bits = 0;
  for (int s = 0; s < num_syms; ++s)
    if (freqs[s]) bits -= freqs[s] * std::log2(freqs[s] / total);
  return bits;
}

void add_block_stats(const BlockTables& tb, const BlockStats& stats, int num_p, EncoderStats& t) {
  ++t.blocks;
  t.table_bits += tb.header_bits();
  for (int s = 0; s < kNumC; ++s) {
    const uint64_t bits = static_cast<uint64_t>(stats.c[s]) * tb.c_len[s];
    if (s < 256) {
      t.literals += stats.c[s];
      t.literal_bits += bits;
    } else {
      t.matches += stats.c[s];
      t.length_bits += bits;
    }
  }
  uint64_t extra = 0;
  for (int p = 0; p < num_p; ++p) {
    t.position_bits += static_cast<uint64_t>(stats.p[p]) * tb.p_len[p];
    if (p > 1) extra += static_cast<uint64_t>(stats.p[p]) * static_cast<unsigned>(p - 1);
  }
  t.extra_bits += extra;
  t.ideal_bits += ideal_code_bits(stats.c, kNumC) + ideal_code_bits(stats.p, num_p) + static_cast<double>(extra);
}

}  // namespace

void write_block(BitWriter& bw, const MethodParams& mp, const Item* items, size_t n_items, const BlockStats& stats,
                 EncoderStats* totals) {
  assert(n_items >= 1 && n_items <= static_cast<size_t>(kMaxBlockCodes));
  BlockTables tb;
  tb.build(stats, mp);
  if (totals) add_block_stats(tb, stats, mp.num_p, *totals);

  bw.put(static_cast<uint32_t>(n_items), 16);
  if (tb.c_single >= 0) {
    write_unused_t_table(bw);
    bw.put(0, kCCountBits);
    bw.put(static_cast<uint32_t>(tb.c_single), kCCountBits);
  } else {
    if (tb.t_used < 2) {
      bw.put(0, kTCountBits);
      bw.put(static_cast<uint32_t>(tb.t_single), kTCountBits);
    } else {
      write_pt_lengths(bw, tb.t_len, kNumT, kTCountBits, kTSpecial);
    }
    bw.put(static_cast<uint32_t>(tb.c_count), kCCountBits);
    for_each_c_length_code(tb.c_len, tb.c_count, [&](int t, uint32_t extra, int extra_bits) {
      bw.put(tb.t_code[t], tb.t_len[t]);
      if (extra_bits) bw.put(extra, extra_bits);
    });
  }
  if (tb.p_single >= 0) {
    bw.put(0, mp.p_count_bits);
    bw.put(static_cast<uint32_t>(tb.p_single), mp.p_count_bits);
  } else {
    write_pt_lengths(bw, tb.p_len, mp.num_p, mp.p_count_bits, -1);
  }

  // Codes. Single-symbol tables have length 0 everywhere: put(.., 0) writes nothing.
  for (size_t k = 0; k < n_items; ++k) {
    const Item it = items[k];
    bw.put(tb.c_code[it.csym], tb.c_len[it.csym]);
    if (it.csym >= 256) {
      uint32_t off = it.offset;
      int p = offset_p_symbol(off);
      bw.put(tb.p_code[p], tb.p_len[p]);
      if (p > 1) bw.put(off - (1u << (p - 1)), p - 1);
    }
  }
}

}  // namespace lzh
