// test_encoders.h - encoders of our own for the methods the codec only decodes
// (-lh1-, -lzs-, -lz5-, -lh4-) and for hand-picked -lh5- streams, to prove the
// decoders against an independent decoder.
//
// A stream is described by its tokens (literal bytes and matches of a length and a
// distance back) over a model of the method's ring: its size, the match lengths it
// codes and the contents the ring holds before the first byte. Tokens come from a
// greedy parse of given data, or are written out by a test to reach a particular
// corner (the ring's initial contents, the longest match, the far end of the ring).
// expand() turns tokens into bytes on a flat history (the initial contents, oldest
// first, then the output), without any ring arithmetic: a match distance bytes back
// is the byte distance places before the one being written.
#ifndef ZUBO_CODEC_TEST_ENCODERS_H
#define ZUBO_CODEC_TEST_ENCODERS_H

#include <cstdint>
#include <vector>

#include "codec/codec.h"
#include "test_util.h"

namespace codec_test {

struct Token {
  uint32_t len;       // 0: a literal
  uint32_t distance;  // a match: 1 .. the ring's size
  uint8_t byte;       // a literal
};
inline Token lit(uint8_t b) { return {0, 0, b}; }
inline Token match(uint32_t len, uint32_t distance) { return {len, distance, 0}; }
// Every byte of data as a literal.
std::vector<Token> literals(const Bytes& data);

struct LzssModel {
  uint32_t ring_nbytes;  // how far back a match may reach
  uint32_t min_len, max_len;
  uint32_t start;  // ring position of the first byte (for absolute positions)
  Bytes initial;   // the ring before the first byte, oldest byte first
};
// The model of lh1, lzs, lz5, lh4 or lh5.
LzssModel model_of(lzh::Method m);

// Longest-match greedy parse with hash chains over the initial contents and data.
std::vector<Token> greedy_parse(const LzssModel& model, const Bytes& data);

// The bytes the tokens stand for.
Bytes expand(const LzssModel& model, const std::vector<Token>& tokens);

// The distance that makes a match at output position out_pos read from ring
// position ring_pos (for absolute-position corners such as the ring's last byte).
uint32_t distance_to(const LzssModel& model, uint64_t out_pos, uint32_t ring_pos);

// The compressed stream of the tokens for m (lh1, lzs, lz5, lh4, lh5); block methods
// put at most block_codes tokens in a block.
Bytes encode_tokens(lzh::Method m, const std::vector<Token>& tokens, size_t block_codes = 65535);

}  // namespace codec_test

#endif  // ZUBO_CODEC_TEST_ENCODERS_H
