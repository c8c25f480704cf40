// decoder_lzss.cpp - decode() for -lzs- and -lz5-, plain LZSS whose matches name an
// absolute position in a small ring.
//
//  lzs: a 2 KiB ring of 0x20, written from 2048 - 17 on. A bit stream, most
//       significant bit first: 1 and an 8-bit literal, or 0, an 11-bit ring
//       position and a 4-bit length field (2 to 17 bytes).
//  lz5: a 4 KiB ring written from 4096 - 18 on, which starts with contents of its
//       own (initial_lz5_ring below). Bytes: a flag byte governs the next eight
//       items, least significant bit first; 1 is one literal byte, 0 two bytes b0 b1
//       giving the position b0 | (b1 & 0xF0) << 4 and the length (b1 & 0x0F) + 3.
//
// Safety argument:
//  - Reading: BitReader never reads more than comp_nbytes and supplies zeros after
//    the end; overrun() is checked after every item is read and before its bytes are
//    written, so a stream that ends early stops as "truncated" at once.
//  - Output: an item's length is checked against what is left of orig_nbytes before
//    a byte of it is written: a match that runs past the end is "corrupt", so never
//    more than orig_nbytes bytes reach the sink. A position is at most 11 or 12 bits
//    and every ring access is masked (lzss_ring.h): no value read can index outside.
//  - Time: every item writes at least one byte and reads at most 17 bits or 3
//    bytes (plus one flag byte per eight items), so the work is in proportion to
//    orig_nbytes; the loop ends when orig_nbytes are written or the input overruns.
// Memory is fixed: the reader (16 KiB) and the ring (2 or 4 KiB), on the heap.
#include <memory>

#include "bit_reader.h"
#include "decoders.h"
#include "lzss_ring.h"

namespace lzh {
namespace {

constexpr uint32_t kLzsRingNBytes = 2048;
constexpr uint32_t kLzsStart = kLzsRingNBytes - 17;
constexpr int kLzsPositionBits = 11;
constexpr int kLzsLengthBits = 4;
constexpr uint32_t kLzsMinMatch = 2;

constexpr uint32_t kLz5RingNBytes = 4096;
constexpr uint32_t kLz5Start = kLz5RingNBytes - 18;
constexpr uint32_t kLz5MinMatch = 3;

// lz5's ring before the first byte: 13 copies of each byte value in turn (0 x 13,
// 1 x 13, ...), the values 0 to 255, the values 255 down to 0, 128 zeros, 110
// spaces (0x20), then zeros up to the end; the first decoded byte lands just after
// the spaces.
void initial_lz5_ring(uint8_t* ring) {
  uint32_t i = 0;
  for (uint32_t v = 0; v < 256; ++v)
    for (int k = 0; k < 13; ++k) ring[i++] = static_cast<uint8_t>(v);
  for (uint32_t v = 0; v < 256; ++v) ring[i++] = static_cast<uint8_t>(v);
  for (uint32_t v = 256; v-- > 0;) ring[i++] = static_cast<uint8_t>(v);
  for (int k = 0; k < 128; ++k) ring[i++] = 0;
  for (int k = 0; k < 110; ++k) ring[i++] = 0x20;
  while (i < kLz5RingNBytes) ring[i++] = 0;
}

template <uint32_t N>
struct LzssState {
  LzssState(ByteSource& in, uint64_t comp_nbytes, ByteSink& out, uint32_t start)
      : br(in, comp_nbytes), ring(out, start) {}
  BitReader br;
  LzssRing<N> ring;
};

}  // namespace

DecodeResult decode_lzs(ByteSource& in, uint64_t comp_nbytes, uint64_t orig_nbytes, ByteSink& out) {
  using State = LzssState<kLzsRingNBytes>;
  auto st = std::unique_ptr<State>(new State(in, comp_nbytes, out, kLzsStart));
  for (uint32_t i = 0; i < kLzsRingNBytes; ++i) st->ring.initial_contents()[i] = 0x20;
  BitReader& br = st->br;
  uint64_t left = orig_nbytes;
  while (left > 0) {
    if (br.get(1)) {
      uint8_t b = static_cast<uint8_t>(br.get(8));
      if (br.overrun()) return DecodeResult::truncated;
      if (!st->ring.put(b)) return DecodeResult::sink_refused;
      --left;
    } else {
      uint32_t pos = br.get(kLzsPositionBits);
      uint32_t len = br.get(kLzsLengthBits) + kLzsMinMatch;
      if (br.overrun()) return DecodeResult::truncated;
      if (len > left) return DecodeResult::corrupt;
      if (!st->ring.copy(pos, len)) return DecodeResult::sink_refused;
      left -= len;
    }
  }
  return st->ring.flush() ? DecodeResult::ok : DecodeResult::sink_refused;
}

DecodeResult decode_lz5(ByteSource& in, uint64_t comp_nbytes, uint64_t orig_nbytes, ByteSink& out) {
  using State = LzssState<kLz5RingNBytes>;
  auto st = std::unique_ptr<State>(new State(in, comp_nbytes, out, kLz5Start));
  initial_lz5_ring(st->ring.initial_contents());
  BitReader& br = st->br;
  uint64_t left = orig_nbytes;
  uint32_t flags = 0;  // the flag byte's bits still to use, above a marker bit
  while (left > 0) {
    if (flags <= 1) flags = br.get(8) | 0x100u;
    bool literal = flags & 1;
    flags >>= 1;
    if (literal) {
      uint8_t b = static_cast<uint8_t>(br.get(8));
      if (br.overrun()) return DecodeResult::truncated;
      if (!st->ring.put(b)) return DecodeResult::sink_refused;
      --left;
    } else {
      uint32_t b0 = br.get(8), b1 = br.get(8);
      if (br.overrun()) return DecodeResult::truncated;
      uint32_t pos = b0 | (b1 & 0xF0) << 4;
      uint32_t len = (b1 & 0x0F) + kLz5MinMatch;
      if (len > left) return DecodeResult::corrupt;
      if (!st->ring.copy(pos, len)) return DecodeResult::sink_refused;
      left -= len;
    }
  }
  return st->ring.flush() ? DecodeResult::ok : DecodeResult::sink_refused;
}

}  // namespace lzh
