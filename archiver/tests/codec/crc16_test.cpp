// CRC-16 (ARC): known check values and chunking independence.
#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using codec_test::Bytes;

Bytes str(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(Crc16, KnownValues) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const struct {
    Bytes data;
    uint16_t crc;
  } cases[] = {
      {Bytes{}, 0x0000},
      {str("A"), 0x30C0},
      {str("123456789"), 0xBB3D},  // the standard check value of CRC-16/ARC
      {str("The quick brown fox jumps over the lazy dog"), 0xFCDF},
      {all, 0xBAD3},
      {Bytes(1000, 0), 0x0000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lzh::crc16(0, c.data.data(), c.data.size()), c.crc) << "length " << c.data.size();
}

TEST(Crc16, ChunkedEqualsWhole) {
  Bytes data = codec_test::random_bytes(10007, 42);
  uint16_t whole = lzh::crc16(0, data.data(), data.size());
  for (size_t chunk : {1u, 2u, 3u, 5u, 64u, 4099u}) {
    uint16_t c = 0;
    for (size_t pos = 0; pos < data.size(); pos += chunk)
      c = lzh::crc16(c, data.data() + pos, std::min(chunk, data.size() - pos));
    EXPECT_EQ(c, whole) << "chunk " << chunk;
  }
}

// Long inputs take a faster path (two halves combined); it must agree with the
// bit-at-a-time definition at every length around its threshold and well above.
TEST(Crc16, LongInputsMatchTheDefinition) {
  auto reference = [](const uint8_t* d, size_t n) {
    unsigned c = 0;
    for (size_t i = 0; i < n; ++i) {
      c ^= d[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    }
    return static_cast<uint16_t>(c);
  };
  Bytes data = codec_test::random_bytes(1u << 20, 7);
  for (size_t n : {4095u, 4096u, 4097u, 4103u, 4104u, 65535u, 100003u, 1u << 20}) {
    EXPECT_EQ(lzh::crc16(0, data.data(), n), reference(data.data(), n)) << "length " << n;
    // Continuing from a non-zero CRC, as chunked reading does.
    uint16_t head = lzh::crc16(0, data.data(), 5);
    EXPECT_EQ(lzh::crc16(head, data.data() + 5, n - 5), reference(data.data(), n)) << "length " << n;
  }
}

}  // namespace
