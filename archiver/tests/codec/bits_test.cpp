// Bit writer and bit reader: round trip, padding, end-of-data behaviour.
#include <gtest/gtest.h>

#include "codec/bit_reader.h"
#include "codec/bit_writer.h"
#include "test_util.h"

namespace {

using codec_test::Bytes;
using codec_test::VecSource;

Bytes writer_bytes(lzh::BitWriter& bw) {
  bw.flush_final();
  return Bytes(bw.data(), bw.data() + bw.size());
}

TEST(Bits, MsbFirstLayout) {
  lzh::BitWriter bw;
  bw.put(1, 1);
  bw.put(0, 2);
  bw.put(0x1F, 5);  // first byte 1 00 11111
  bw.put(0xABC, 12);
  bw.put(1, 1);  // 21 bits in all: 3 bytes, last padded with zeros
  EXPECT_EQ(writer_bytes(bw), (Bytes{0x9F, 0xAB, 0xC8}));
}

TEST(Bits, RandomWidthsRoundTrip) {
  std::mt19937 rng(7);
  std::vector<std::pair<uint32_t, int>> fields;
  lzh::BitWriter bw;
  uint64_t nbits = 0;
  for (int i = 0; i < 20000; ++i) {
    int n = static_cast<int>(rng() % 33);
    uint32_t v = n == 32 ? rng() : (rng() & ((1u << n) - 1));
    fields.emplace_back(v, n);
    bw.put(v, n);
    nbits += static_cast<unsigned>(n);
    if (i % 1000 == 0) bw.flush_whole_bytes();  // as the encoder does between blocks
  }
  EXPECT_EQ(bw.size() * 8ull + static_cast<unsigned>(bw.pending_bits()), nbits);
  Bytes bytes = writer_bytes(bw);
  ASSERT_EQ(bytes.size(), (nbits + 7) / 8);
  for (size_t piece : {size_t{1}, size_t{3}, SIZE_MAX}) {
    VecSource src(bytes, piece);
    lzh::BitReader br(src, bytes.size());
    for (const auto& f : fields) ASSERT_EQ(br.get(f.second), f.first);
    EXPECT_FALSE(br.overrun());
  }
}

TEST(Bits, ReaderStopsAtLimitAndFlagsOverrun) {
  Bytes data{0xFF, 0xFF, 0xFF, 0xFF};
  VecSource src(data);
  lzh::BitReader br(src, 2);  // only two of the four bytes belong to the stream
  EXPECT_EQ(br.get(16), 0xFFFFu);
  EXPECT_FALSE(br.overrun());
  EXPECT_EQ(br.get(8), 0u);   // zeros past the end...
  EXPECT_TRUE(br.overrun());  // ...and the reader knows
  EXPECT_EQ(src.pos, 2u);
}

TEST(Bits, ReaderFlagsSourceRunningDry) {
  Bytes data{0x12};
  VecSource src(data);
  lzh::BitReader br(src, 1000);  // the source has far less than announced
  EXPECT_EQ(br.get(8), 0x12u);
  EXPECT_FALSE(br.overrun());
  br.get(1);
  EXPECT_TRUE(br.overrun());
}

}  // namespace
