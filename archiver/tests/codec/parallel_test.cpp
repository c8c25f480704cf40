// One member encoded in parts on several threads and joined at bit level; the quick
// compressibility trial.
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace {

using codec_test::Bytes;

Bytes text_then_random_then_run(size_t n, uint32_t seed) {
  Bytes b = codec_test::word_text(n / 2, seed);
  Bytes r = codec_test::random_bytes(n / 4, seed + 1);
  b.insert(b.end(), r.begin(), r.end());
  b.insert(b.end(), n - b.size(), 'r');
  return b;
}

// Parts are joined at every bit offset: odd part sizes, runs and random data across
// the joins, a last part of one byte, writes of odd sizes, one to three threads.
TEST(ParallelEncoder, JoinedPartsDecodeToTheInput) {
  const struct {
    const char* name;
    Bytes data;
    size_t part_nbytes;
    size_t chunk;
  } cases[] = {
      {"text", codec_test::word_text(300001, 1), 65536, SIZE_MAX},
      {"text, random, run", text_then_random_then_run(400000, 2), 70001, 4093},
      {"random", codec_test::random_bytes(200000, 3), 65536, 65536},
      {"one byte past the parts", codec_test::word_text(65536 * 3 + 1, 4), 65536, 1000},
      {"exactly two parts", codec_test::word_text(65536 * 2, 5), 65536, SIZE_MAX},
      {"less than a part", codec_test::word_text(40000, 6), 65536, 777},
      {"two-letter alphabet", codec_test::random_bytes(200000, 7, 2), 80000, SIZE_MAX},
      {"empty", Bytes{}, 65536, SIZE_MAX},
  };
  for (const auto& c : cases)
    for (lzh::Method m : {lzh::Method::lh5, lzh::Method::lh6, lzh::Method::lh7})
      for (int threads : {1, 3}) {
        SCOPED_TRACE(std::string(c.name) + " " + codec_test::method_name(m) + " threads " + std::to_string(threads));
        Bytes comp = codec_test::encode_parallel(m, c.data, threads, c.part_nbytes, c.chunk);
        ASSERT_EQ(comp.empty(), c.data.empty());
        Bytes back;
        ASSERT_EQ(codec_test::decode(m, comp, c.data.size(), &back), lzh::DecodeResult::ok);
        ASSERT_TRUE(back == c.data) << "decoded bytes differ";
        // The same parts whatever the thread count.
        if (threads > 1) {
          EXPECT_TRUE(comp == codec_test::encode_parallel(m, c.data, 1, c.part_nbytes)) << "stream differs";
        }
      }
}

// Each part sees the window before it: cutting the data costs only the parts' first
// tables, not the matches across the cut.
TEST(ParallelEncoder, PartsCostLittle) {
  Bytes text = codec_test::word_text(2000000, 11);
  for (lzh::Method m : {lzh::Method::lh5, lzh::Method::lh7}) {
    const size_t whole = codec_test::encode(m, text).size();
    const size_t parts = codec_test::encode_parallel(m, text, 2, 262144).size();
    EXPECT_LE(parts, whole + whole / 200) << codec_test::method_name(m);
  }
  // A repeat that only the window before each part can reach.
  Bytes unit = codec_test::random_bytes(5000, 12);
  Bytes rep;
  while (rep.size() < 1000000) rep.insert(rep.end(), unit.begin(), unit.end());
  EXPECT_LT(codec_test::encode_parallel(lzh::Method::lh5, rep, 2, 65536).size(), 12000u);
}

TEST(ParallelEncoder, SinkRefusalStopsEverything) {
  Bytes data = codec_test::word_text(1000000, 21);
  for (int refuse_at : {0, 2}) {
    codec_test::VecSink sink;
    sink.refuse_from_call = refuse_at;
    lzh::ParallelEncoder enc(lzh::Method::lh5, 2, 65536);
    bool ok = enc.write(data.data(), data.size(), sink) && enc.finish(sink);
    EXPECT_FALSE(ok);
    const int calls = sink.calls;
    EXPECT_FALSE(enc.write(data.data(), 10, sink));
    EXPECT_FALSE(enc.finish(sink));
    EXPECT_EQ(sink.calls, calls) << "no writes after a refusal";
    EXPECT_EQ(enc.out_nbytes(), sink.data.size());
  }
}

// Stopping half way (cancel) leaves no thread behind and no write after the end.
TEST(ParallelEncoder, DestroyedUnfinished) {
  Bytes data = codec_test::word_text(600000, 31);
  codec_test::VecSink sink;
  {
    lzh::ParallelEncoder enc(lzh::Method::lh6, 2, 65536);
    ASSERT_TRUE(enc.write(data.data(), data.size(), sink));
  }
  const size_t got = sink.data.size();
  EXPECT_LT(got, data.size());
}

Bytes text_after_random(size_t n, double random_share, uint32_t seed) {
  const size_t r = static_cast<size_t>(n * random_share);
  Bytes b = codec_test::random_bytes(r, seed);
  Bytes t = codec_test::word_text(n - r, seed + 1);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

Bytes take_samples(const Bytes& data, lzh::CompressibilityTrial& trial) {
  Bytes seen;
  for (uint64_t off : lzh::CompressibilityTrial::sample_offsets(data.size())) {
    const size_t n = std::min<size_t>(lzh::CompressibilityTrial::kSampleNBytes, data.size() - off);
    trial.add_sample(data.data() + off, n);
    seen.insert(seen.end(), data.begin() + static_cast<std::ptrdiff_t>(off),
                data.begin() + static_cast<std::ptrdiff_t>(off + n));
  }
  return seen;
}

// The trial must never call data incompressible that the encoder shrinks by more
// than a little, and must call random data incompressible.
TEST(CompressibilityTrial, JudgesSamplesFromEveryPart) {
  Bytes block = codec_test::random_bytes(3000, 41);
  Bytes repeated;
  while (repeated.size() < 600000) repeated.insert(repeated.end(), block.begin(), block.end());
  Bytes skewed = codec_test::random_bytes(500000, 42);
  for (size_t i = 0; i < skewed.size(); i += 3) skewed[i] = 0;
  const struct {
    const char* name;
    Bytes data;
    bool worth;
  } cases[] = {
      {"random 500 KB", codec_test::random_bytes(500000, 43), false},
      {"random 5 MB", codec_test::random_bytes(5000000, 44), false},
      {"random 40 KB", codec_test::random_bytes(40000, 45), false},
      {"text", codec_test::word_text(300000, 46), true},
      {"random, text in the last quarter", text_after_random(8000000, 0.75, 47), true},
      {"random, text in the last tenth of a small file", text_after_random(200000, 0.9, 48), true},
      {"random block repeated within the window", repeated, true},
      {"random with every third byte 0", skewed, true},
      {"random, barely skewed (shrinks about 1 %)",
       [] {
         Bytes b = codec_test::random_bytes(400000, 49);
         for (size_t i = 0; i < b.size(); i += 40) b[i] = 'J';
         return b;
       }(),
       true},
      {"one byte (tables cost more)", Bytes(1, 'x'), false},
  };
  for (const auto& c : cases)
    for (lzh::Method m : {lzh::Method::lh5, lzh::Method::lh7}) {
      SCOPED_TRACE(std::string(c.name) + " " + codec_test::method_name(m));
      lzh::CompressibilityTrial trial(m);
      take_samples(c.data, trial);
      EXPECT_EQ(trial.worth_compressing(), c.worth);
      if (!c.worth && c.data.size() < 1000000) {
        // What was called incompressible really is (to within 0.5 %).
        EXPECT_GT(codec_test::encode(m, c.data).size(), c.data.size() * 995 / 1000);
      }
    }
}

TEST(CompressibilityTrial, SamplesSpanTheMember) {
  const uint64_t k = lzh::CompressibilityTrial::kSampleNBytes;
  for (uint64_t total : {uint64_t{1}, k, 16 * k, 16 * k + 1, uint64_t{100} << 20, uint64_t{5} << 30}) {
    SCOPED_TRACE(total);
    auto offs = lzh::CompressibilityTrial::sample_offsets(total);
    ASSERT_FALSE(offs.empty());
    EXPECT_EQ(offs.front(), 0u);
    EXPECT_EQ(std::min(offs.back() + k, total), total) << "the last part is sampled";
    EXPECT_LE(offs.size(), 256u);
    for (size_t i = 1; i < offs.size(); ++i) {
      EXPECT_LT(offs[i - 1], offs[i]);
      // No gap wider than a 256th of the member plus a sample.
      EXPECT_LE(offs[i] - offs[i - 1], total / 255 + k);
    }
  }
}

}  // namespace
