// crc16.cpp - ARC CRC-16 (reflected polynomial 0xA001, init 0, no final xor).
//
// Slicing-by-8 over a table of 8 x 256 entries built once at compile time:
// table[0] is the classic byte table, table[k][b] is the CRC of byte b followed
// by k zero bytes, so eight bytes are folded per step.
//
// A step waits for the one before it, so long inputs are cut in two halves whose
// CRCs are computed in the same loop, side by side, and then combined: with a zero
// start and no final inversion the CRC is linear, so crc(A B) = crc(A followed by
// |B| zero bytes) xor crc(B), and "followed by n zero bytes" is a 16 x 16 bit
// matrix, the n-th power of the one-zero-byte matrix, taken from the powers of
// two built at compile time. Stored members are checked at close to memory speed.
#include "codec.h"

#include <array>

namespace lzh {
namespace {

struct Crc16Tables {
  uint16_t t[8][256];
};

constexpr Crc16Tables make_tables() {
  Crc16Tables tb{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    tb.t[0][b] = static_cast<uint16_t>(c);
  }
  for (int k = 1; k < 8; ++k)
    for (unsigned b = 0; b < 256; ++b) {
      unsigned prev = tb.t[k - 1][b];
      tb.t[k][b] = static_cast<uint16_t>((prev >> 8) ^ tb.t[0][prev & 0xFF]);
    }
  return tb;
}

constexpr Crc16Tables kTables = make_tables();

// Linear maps of a CRC state: column j is the image of bit j.
struct Map16 {
  uint16_t col[16];
};

constexpr uint16_t apply(const Map16& m, unsigned c) {
  unsigned r = 0;
  for (int j = 0; j < 16; ++j)
    if (c >> j & 1) r ^= m.col[j];
  return static_cast<uint16_t>(r);
}

struct ZeroPowers {
  Map16 pow[64];  // pow[k]: the state after 2^k zero bytes
};

constexpr ZeroPowers make_zero_powers() {
  ZeroPowers z{};
  for (int j = 0; j < 16; ++j) {
    unsigned c = 1u << j;
    z.pow[0].col[j] = static_cast<uint16_t>((c >> 8) ^ kTables.t[0][c & 0xFF]);
  }
  for (int k = 1; k < 64; ++k)
    for (int j = 0; j < 16; ++j) z.pow[k].col[j] = apply(z.pow[k - 1], z.pow[k - 1].col[j]);
  return z;
}

constexpr ZeroPowers kZeroPowers = make_zero_powers();

// The CRC state c after n more zero bytes.
uint16_t shift_by_zeros(unsigned c, uint64_t n) {
  for (int k = 0; n != 0; ++k, n >>= 1)
    if (n & 1) c = apply(kZeroPowers.pow[k], c);
  return static_cast<uint16_t>(c);
}

inline unsigned step8(unsigned c, const uint8_t* d) {
  const auto& t = kTables.t;
  unsigned x = c ^ (d[0] | (static_cast<unsigned>(d[1]) << 8));
  return t[7][x & 0xFF] ^ t[6][x >> 8] ^ t[5][d[2]] ^ t[4][d[3]] ^ t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]];
}

constexpr size_t kTwoLaneMin = 4096;  // below this the combination costs more than it saves

}  // namespace

uint16_t crc16(uint16_t crc, const uint8_t* data, size_t nbytes) {
  unsigned c = crc;
  if (nbytes >= kTwoLaneMin) {
    const size_t half = nbytes / 2 / 8 * 8;
    const uint8_t* a = data;
    const uint8_t* b = data + half;
    unsigned cb = 0;
    for (size_t k = 0; k < half; k += 8) {
      c = step8(c, a + k);
      cb = step8(cb, b + k);
    }
    data = b + half;
    nbytes -= 2 * half;
    c = shift_by_zeros(c, half) ^ cb;  // now the CRC of a and b, 2 * half bytes
  }
  while (nbytes >= 8) {
    c = step8(c, data);
    data += 8;
    nbytes -= 8;
  }
  while (nbytes--) c = (c >> 8) ^ kTables.t[0][(c ^ *data++) & 0xFF];
  return static_cast<uint16_t>(c);
}

}  // namespace lzh
