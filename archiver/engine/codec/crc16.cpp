// crc16.cpp - ARC CRC-16 (reflected polynomial 0xA001, init 0, no final xor).
//
// Slicing-by-8 over a table of 8 x 256 entries built once at compile time:
// table[0] is the classic byte table, table[k][b] is the CRC of byte b followed
// by k zero bytes, so eight bytes are folded per step (about twice the speed of
// four per step: stored members are checked at close to memory speed).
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

}  // namespace

uint16_t crc16(uint16_t crc, const uint8_t* data, size_t nbytes) {
    unsigned c = crc;
    const auto& t = kTables.t;
    while (nbytes >= 8) {
        unsigned x = c ^ (data[0] | (static_cast<unsigned>(data[1]) << 8));
        c = t[7][x & 0xFF] ^ t[6][x >> 8] ^ t[5][data[2]] ^ t[4][data[3]] ^ t[3][data[4]] ^
            t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
        data += 8;
        nbytes -= 8;
    }
    while (nbytes--) c = (c >> 8) ^ kTables.t[0][(c ^ *data++) & 0xFF];
    return static_cast<uint16_t>(c);
}

}  // namespace lzh
