// Encoder -> decoder round trips over a table of inputs, for lh5, lh6 and lh7, plus
// the encoder's output contract (sizes, sink refusal).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_util.h"

namespace {

using codec_test::Bytes;

struct Input {
  std::string name;
  std::function<Bytes()> make;
  size_t chunk;  // bytes per Encoder::write call
};

// A block of random bytes repeated at exactly the given distance: matches at the
// largest offsets the method allows (or just beyond it).
Bytes repeated_at(size_t distance, size_t total, uint32_t seed) {
  Bytes unit = codec_test::random_bytes(distance, seed);
  Bytes out;
  while (out.size() < total) out.insert(out.end(), unit.begin(), unit.end());
  out.resize(total);
  return out;
}

std::vector<Input> inputs() {
  using namespace codec_test;
  return {
      {"empty", [] { return Bytes{}; }, SIZE_MAX},
      {"one byte", [] { return Bytes{0x41}; }, SIZE_MAX},
      {"two bytes",
       [] {
         return Bytes{0x20, 0x20};
       },
       SIZE_MAX},
      {"three equal bytes", [] { return Bytes(3, 7); }, SIZE_MAX},
      {"all same 300000", [] { return Bytes(300000, 0xAA); }, SIZE_MAX},
      {"all same fed bytewise", [] { return Bytes(5000, 0); }, 1},
      {"random 200000", [] { return random_bytes(200000, 1); }, SIZE_MAX},
      {"text 250000", [] { return word_text(250000, 2); }, SIZE_MAX},
      {"text in odd chunks", [] { return word_text(150001, 3); }, 4093},
      {"text in 7-byte chunks", [] { return word_text(40000, 4); }, 7},
      {"two-letter alphabet", [] { return random_bytes(180000, 5, 2); }, 65536},
      {"four-letter alphabet", [] { return random_bytes(100000, 6, 4); }, SIZE_MAX},
      {"period 3 (long matches at offset 2)", [] { return repeated_at(3, 70000, 7); }, SIZE_MAX},
      {"period 7 (copies that overlap by less than a word)", [] { return repeated_at(7, 60000, 19); }, SIZE_MAX},
      {"period 8", [] { return repeated_at(8, 60000, 20); }, SIZE_MAX},
      {"period 257 (max length 256 runs)", [] { return repeated_at(257, 200000, 8); }, 1000},
      {"repeat at 8 KiB", [] { return repeated_at(8192, 100000, 9); }, SIZE_MAX},
      {"repeat at 8 KiB + 1", [] { return repeated_at(8193, 100000, 10); }, SIZE_MAX},
      {"repeat at 32 KiB", [] { return repeated_at(32768, 150000, 11); }, SIZE_MAX},
      {"repeat at 64 KiB", [] { return repeated_at(65536, 300000, 12); }, 77777},
      {"repeat at 64 KiB + 1", [] { return repeated_at(65537, 300000, 13); }, SIZE_MAX},
      {"more than 65535 literals, then runs",
       [] {
         Bytes b = random_bytes(70000, 14);
         b.insert(b.end(), 70000, 'x');
         Bytes t = word_text(70000, 15);
         b.insert(b.end(), t.begin(), t.end());
         return b;
       },
       SIZE_MAX},
      {"runs of random bytes and lengths",
       [] {
         std::mt19937 rng(16);
         Bytes b;
         while (b.size() < 600000) b.insert(b.end(), 1 + rng() % 3000, static_cast<uint8_t>(rng() % 4));
         return b;
       },
       50001},
      {"runs crossing segment ends, text between",
       [] {
         Bytes b = word_text(16000, 17);
         b.insert(b.end(), 40000, 0);
         Bytes t = word_text(1000, 18);
         b.insert(b.end(), t.begin(), t.end());
         b.insert(b.end(), 16384 * 3 + 5, 'q');
         b.insert(b.end(), t.begin(), t.end());
         return b;
       },
       SIZE_MAX},
      {"1 MiB of mixed data (buffer slides)",
       [] {
         Bytes b;
         for (uint32_t s = 0; b.size() < (1u << 20); ++s) {
           Bytes part = s % 3 == 0 ? random_bytes(30000 + s * 101, s) : word_text(50000 + s * 7, s);
           b.insert(b.end(), part.begin(), part.end());
         }
         b.resize(1u << 20);
         return b;
       },
       100003},
  };
}

const lzh::Method kMethods[] = {lzh::Method::lh5, lzh::Method::lh6, lzh::Method::lh7};

TEST(RoundTrip, AllInputsAllMethods) {
  for (const Input& in : inputs()) {
    const Bytes data = in.make();
    for (lzh::Method m : kMethods) {
      SCOPED_TRACE(in.name + " " + codec_test::method_name(m));
      Bytes comp = codec_test::encode(m, data, in.chunk);
      ASSERT_TRUE(data.empty() ? comp.empty() : !comp.empty());
      // Incompressible data may grow only by table and block overhead.
      EXPECT_LE(comp.size(), data.size() + data.size() / 256 + 16);
      Bytes back;
      ASSERT_EQ(codec_test::decode(m, comp, data.size(), &back, 1001), lzh::DecodeResult::ok);
      ASSERT_TRUE(back == data) << "decoded bytes differ";
    }
  }
}

// Many short inputs from tiny alphabets: nearly every position has long matches
// that run into the end of the data, where the match finder's tree works with
// strings shorter than its search length.
TEST(RoundTrip, ManyShortRepetitiveInputs) {
  std::mt19937 rng(17);
  for (int i = 0; i < 600; ++i) {
    const lzh::Method m = kMethods[i % 3];
    const size_t n = rng() % 3000;
    const int alphabet = 1 + static_cast<int>(rng() % 4);
    Bytes data = codec_test::random_bytes(n, rng(), alphabet);
    if (i % 5 == 0 && n > 10) std::fill(data.begin() + static_cast<std::ptrdiff_t>(n / 2), data.end(), 7);
    const size_t chunk = 1 + rng() % 700;
    Bytes comp = codec_test::encode(m, data, chunk);
    Bytes back;
    ASSERT_EQ(codec_test::decode(m, comp, data.size(), &back), lzh::DecodeResult::ok)
        << "input " << i << " of " << n << " bytes";
    ASSERT_TRUE(back == data) << "input " << i << " of " << n << " bytes";
  }
}

TEST(RoundTrip, CompressesWhatIsCompressible) {
  const struct {
    const char* name;
    Bytes data;
    double max_ratio;
  } cases[] = {
      {"text", codec_test::word_text(200000, 21), 0.40},
      {"all same", Bytes(200000, 0), 0.01},
      {"repeat at 8 KiB", repeated_at(8192, 100000, 22), 0.10},
  };
  for (const auto& c : cases)
    for (lzh::Method m : kMethods) {
      Bytes comp = codec_test::encode(m, c.data);
      EXPECT_LT(comp.size(), c.max_ratio * c.data.size()) << c.name << " " << codec_test::method_name(m);
    }
  // A wider window must pay off on a repeat the narrower one cannot reach.
  Bytes far = repeated_at(20000, 200000, 23);
  EXPECT_LT(codec_test::encode(lzh::Method::lh6, far).size() * 5, codec_test::encode(lzh::Method::lh5, far).size());
}

// A block whose codes are all one match of 256 at distance 1 has one-symbol tables
// and spends no bits on its codes: a long run costs a few bytes per 16 MiB.
TEST(RoundTrip, LongRunsOfOneByteCostAlmostNothing) {
  const struct {
    const char* name;
    Bytes data;
    size_t max_nbytes;
  } cases[] = {
      {"8 MiB of one byte", Bytes(8u << 20, 0x5A), 48},
      {"a byte, then 12 MiB of another",
       [] {
         Bytes b(12u << 20, 0);
         b[0] = 1;
         return b;
       }(),
       64},
      {"text, then 8 MiB of one byte",
       [] {
         Bytes b = codec_test::word_text(3000, 41);
         b.insert(b.end(), 8u << 20, ' ');
         return b;
       }(),
       1600},
  };
  for (const auto& c : cases)
    for (lzh::Method m : kMethods) {
      SCOPED_TRACE(std::string(c.name) + " " + codec_test::method_name(m));
      Bytes comp = codec_test::encode(m, c.data, 1u << 20);
      EXPECT_LE(comp.size(), c.max_nbytes);
      Bytes back;
      ASSERT_EQ(codec_test::decode(m, comp, c.data.size(), &back), lzh::DecodeResult::ok);
      ASSERT_TRUE(back == c.data);
    }
}

TEST(RoundTrip, ChunkingDoesNotChangeTheStream) {
  Bytes data = codec_test::word_text(200000, 31);
  Bytes whole = codec_test::encode(lzh::Method::lh5, data);
  for (size_t chunk : {size_t{1}, size_t{999}, size_t{65536}})
    EXPECT_TRUE(codec_test::encode(lzh::Method::lh5, data, chunk) == whole) << "chunk " << chunk;
}

TEST(Encoder, OutNbytesCountsWhatTheSinkGot) {
  Bytes data = codec_test::word_text(300000, 41);
  codec_test::VecSink sink;
  lzh::Encoder enc(lzh::Method::lh7);
  ASSERT_TRUE(enc.write(data.data(), data.size(), sink));
  EXPECT_EQ(enc.out_nbytes(), sink.data.size());  // whole blocks are out already
  EXPECT_GT(enc.out_nbytes(), 0u);
  ASSERT_TRUE(enc.finish(sink));
  EXPECT_EQ(enc.out_nbytes(), sink.data.size());
}

TEST(Encoder, SinkRefusalStopsEverything) {
  Bytes data = codec_test::word_text(400000, 51);
  for (int refuse_at : {0, 1}) {
    codec_test::VecSink sink;
    sink.refuse_from_call = refuse_at;
    lzh::Encoder enc(lzh::Method::lh5);
    bool ok = enc.write(data.data(), data.size(), sink) && enc.finish(sink);
    EXPECT_FALSE(ok);
    const int calls = sink.calls;
    EXPECT_FALSE(enc.write(data.data(), 10, sink));
    EXPECT_FALSE(enc.finish(sink));
    EXPECT_EQ(sink.calls, calls) << "no writes after a refusal";
  }
}

TEST(Decoder, StoredCopiesExactly) {
  Bytes data = codec_test::random_bytes(100000, 61);
  Bytes back;
  EXPECT_EQ(codec_test::decode(lzh::Method::lh0, data, data.size(), &back, 777), lzh::DecodeResult::ok);
  EXPECT_TRUE(back == data);
  Bytes empty;
  EXPECT_EQ(codec_test::decode(lzh::Method::lh0, empty, 0, &back), lzh::DecodeResult::ok);
}

}  // namespace

// The breakdown must account for every bit of the stream, or the benchmark's figures
// would mislead: the parts add up to the size (less the last byte's padding), and the
// ideal-code floor lies below what the Huffman codes cost.
TEST(Encoder, StatsAccountForEveryBit) {
  for (const Input& in : inputs()) {
    const Bytes data = in.make();
    for (lzh::Method m : kMethods) {
      codec_test::VecSink sink;
      lzh::Encoder enc(m);
      ASSERT_TRUE(enc.write(data.data(), data.size(), sink));
      ASSERT_TRUE(enc.finish(sink));
      const lzh::EncoderStats& s = enc.stats();
      const uint64_t bits = s.table_bits + s.literal_bits + s.length_bits + s.position_bits + s.extra_bits;
      SCOPED_TRACE(in.name + ", method " + std::to_string(static_cast<int>(m)));
      EXPECT_LE(bits, sink.data.size() * 8);
      EXPECT_LT(sink.data.size() * 8, bits + 8);
      EXPECT_LE(s.literals + s.matches, data.size());
      EXPECT_EQ(s.blocks == 0, data.empty());
      EXPECT_LE(s.ideal_bits, static_cast<double>(bits - s.table_bits) + 1e-6);
    }
  }
}
