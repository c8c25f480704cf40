// Decoder against bad input: hand-made invalid blocks, truncation, random bytes,
// lying sizes and sources, and the fuzz seed corpus. Every case must end with a
// clear result: never a crash, a hang or output beyond the announced size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "codec/bit_writer.h"
#include "fuzz_input.h"
#include "test_encoders.h"
#include "test_util.h"

namespace {

using codec_test::Bytes;
using lzh::DecodeResult;

// A result's name, for the failure messages.
const char* result_name(DecodeResult r) {
  switch (r) {
    case DecodeResult::ok:
      return "ok";
    case DecodeResult::corrupt:
      return "corrupt data";
    case DecodeResult::sink_refused:
      return "output refused";
    case DecodeResult::truncated:
      return "data truncated";
  }
  return "unknown";
}

Bytes bits(const std::function<void(lzh::BitWriter&)>& f) {
  lzh::BitWriter bw;
  f(bw);
  bw.put(0, 32);  // a little trailing data so that errors are not mistaken for truncation
  bw.flush_final();
  return Bytes(bw.data(), bw.data() + bw.size());
}

// Pieces of an lh5 block.
void t_single(lzh::BitWriter& bw, int sym) {
  bw.put(0, 5);
  bw.put(static_cast<uint32_t>(sym), 5);
}
void c_single(lzh::BitWriter& bw, int sym) {
  bw.put(0, 9);
  bw.put(static_cast<uint32_t>(sym), 9);
}
void p_single(lzh::BitWriter& bw, int sym) {
  bw.put(0, 4);
  bw.put(static_cast<uint32_t>(sym), 4);
}

TEST(DecoderHostile, HandMadeBlocks) {
  const struct {
    const char* name;
    std::function<void(lzh::BitWriter&)> write;
    uint64_t orig_nbytes;
    DecodeResult expect;
    const char* expect_out;  // checked when the result is ok
  } cases[] = {
      {"count-0 tables, literals",
       [](lzh::BitWriter& bw) {
         bw.put(5, 16);
         t_single(bw, 0);
         c_single(bw, 'A');
         p_single(bw, 0);
       },
       5, DecodeResult::ok, "AAAAA"},
      {"match into the blank window before the data",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         t_single(bw, 0);
         c_single(bw, 256);
         p_single(bw, 0);
       },
       3, DecodeResult::ok, "   "},
      {"block of zero codes",
       [](lzh::BitWriter& bw) {
         bw.put(0, 16);
         t_single(bw, 0);
         c_single(bw, 'A');
         p_single(bw, 0);
       },
       5, DecodeResult::corrupt, nullptr},
      {"T count above 19",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         bw.put(20, 5);
       },
       5, DecodeResult::corrupt, nullptr},
      {"T single symbol out of range",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         t_single(bw, 19);
       },
       5, DecodeResult::corrupt, nullptr},
      {"incomplete T code",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         bw.put(3, 5);  // three lengths: 1, 0, 0 -> half the code space unused
         bw.put(1, 3);
         bw.put(0, 3);
         bw.put(0, 3);
         bw.put(0, 2);
       },
       5, DecodeResult::corrupt, nullptr},
      {"oversubscribed T code",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         bw.put(3, 5);
         for (int i = 0; i < 3; ++i) bw.put(1, 3);  // three codes of length 1
         bw.put(0, 2);
       },
       5, DecodeResult::corrupt, nullptr},
      {"T length above 16",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         bw.put(2, 5);
         bw.put(7, 3);
         bw.put(0x3FF, 10);  // 7 + 10 = 17
         bw.put(0, 1);
       },
       5, DecodeResult::corrupt, nullptr},
      {"C count above 510",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         t_single(bw, 3);
         bw.put(511, 9);
       },
       5, DecodeResult::corrupt, nullptr},
      {"C single symbol out of range",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         t_single(bw, 0);
         c_single(bw, 510);
       },
       5, DecodeResult::corrupt, nullptr},
      {"C zero run past the alphabet",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         t_single(bw, 2);  // every T symbol is "9 bits + 20 zeros"
         bw.put(510, 9);
         bw.put(500, 9);  // 520 zeros
       },
       5, DecodeResult::corrupt, nullptr},
      {"C lengths all zero (empty code)",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         t_single(bw, 0);  // every T symbol is "one zero length"
         bw.put(510, 9);
       },
       5, DecodeResult::corrupt, nullptr},
      {"P count above 14 in lh5",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         t_single(bw, 0);
         c_single(bw, 'A');
         bw.put(15, 4);
       },
       5, DecodeResult::corrupt, nullptr},
      {"P single symbol out of range",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         t_single(bw, 0);
         c_single(bw, 'A');
         p_single(bw, 14);
       },
       5, DecodeResult::corrupt, nullptr},
      {"match longer than the rest of the data",
       [](lzh::BitWriter& bw) {
         bw.put(1, 16);
         t_single(bw, 0);
         c_single(bw, 509);
         p_single(bw, 0);
       },
       100, DecodeResult::corrupt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = bits(c.write);
    Bytes out;
    DecodeResult r = codec_test::decode(lzh::Method::lh5, stream, c.orig_nbytes, &out);
    EXPECT_EQ(r, c.expect) << result_name(r);
    EXPECT_LE(out.size(), c.orig_nbytes);
    if (c.expect_out && r == DecodeResult::ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.expect_out);
    }
  }
}

// A stream of m for data: our encoder's for lh5 to lh7, else the test encoder's.
Bytes stream_of(lzh::Method m, const Bytes& data) {
  if (m == lzh::Method::lh5 || m == lzh::Method::lh6 || m == lzh::Method::lh7) return codec_test::encode(m, data);
  const codec_test::LzssModel model = codec_test::model_of(m);
  return codec_test::encode_tokens(m, codec_test::greedy_parse(model, data));
}

TEST(DecoderHostile, EveryTruncationIsReported) {
  for (lzh::Method m :
       {lzh::Method::lh5, lzh::Method::lh7, lzh::Method::lh4, lzh::Method::lh1, lzh::Method::lzs, lzh::Method::lz5}) {
    SCOPED_TRACE(codec_test::method_name(m));
    Bytes data = codec_test::word_text(20000, 71);
    Bytes comp = stream_of(m, data);
    ASSERT_EQ(codec_test::decode(m, comp, data.size()), DecodeResult::ok);
    for (size_t cut = 0; cut < comp.size(); cut += (cut < 64 ? 1 : 97)) {
      Bytes part(comp.begin(), comp.begin() + static_cast<std::ptrdiff_t>(cut));
      Bytes out;
      DecodeResult r = codec_test::decode(m, part, data.size(), &out);
      EXPECT_TRUE(r == DecodeResult::truncated || r == DecodeResult::corrupt)
          << "cut at " << cut << ": " << result_name(r);
      EXPECT_LT(out.size(), data.size());
    }
  }
}

TEST(DecoderHostile, RandomBytes) {
  std::mt19937 rng(81);
  for (lzh::Method m : {lzh::Method::lh5, lzh::Method::lh6, lzh::Method::lh7, lzh::Method::lh4, lzh::Method::lh1,
                        lzh::Method::lzs, lzh::Method::lz5}) {
    SCOPED_TRACE(codec_test::method_name(m));
    for (int i = 0; i < 1000; ++i) {
      Bytes junk = codec_test::random_bytes(rng() % 600, rng());
      if (i % 2 && junk.size() >= 2) junk[0] = 0, junk[1] = 1;  // a plausible block count
      uint64_t orig = rng() % 100000;
      Bytes out;
      DecodeResult r = codec_test::decode(m, junk, orig, &out);
      ASSERT_LE(out.size(), orig);
      if (r == DecodeResult::ok) {
        ASSERT_EQ(out.size(), orig);
      }
    }
  }
}

// A stream that makes one byte more than the member holds: its last match (or, in
// a block, one literal code too many) runs past orig_nbytes. Every decoder must call
// it corrupt, and still decode the same stream for a member of its full length.
TEST(DecoderHostile, StreamOneByteLongerThanTheMember) {
  using codec_test::lit;
  using codec_test::match;
  const std::vector<codec_test::Token> ends_in_match = {lit('a'), lit('b'), match(3, 1)};  // "abbbb"
  const std::vector<codec_test::Token> only_literals = {lit('a'), lit('b'), lit('c'), lit('d'), lit('e')};
  const struct {
    lzh::Method m;
    const std::vector<codec_test::Token>* tokens;  // nullptr: stored, the bytes "abcde"
  } cases[] = {
      {lzh::Method::lh5, &ends_in_match}, {lzh::Method::lh6, &ends_in_match}, {lzh::Method::lh7, &ends_in_match},
      {lzh::Method::lh4, &ends_in_match}, {lzh::Method::lh5, &only_literals}, {lzh::Method::lh7, &only_literals},
      {lzh::Method::lh4, &only_literals}, {lzh::Method::lh1, &ends_in_match}, {lzh::Method::lzs, &ends_in_match},
      {lzh::Method::lz5, &ends_in_match}, {lzh::Method::lh0, nullptr},        {lzh::Method::lz4, nullptr},
      {lzh::Method::pm0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(codec_test::method_name(c.m)) + (c.tokens == &only_literals ? ", literals" : ""));
    Bytes whole = c.tokens ? codec_test::expand(codec_test::model_of(c.m), *c.tokens) : Bytes{'a', 'b', 'c', 'd', 'e'};
    Bytes stream = c.tokens ? codec_test::encode_tokens(c.m, *c.tokens) : whole;
    Bytes out;
    EXPECT_EQ(codec_test::decode(c.m, stream, whole.size(), &out), DecodeResult::ok);
    EXPECT_TRUE(out == whole);
    DecodeResult r = codec_test::decode(c.m, stream, whole.size() - 1, &out);
    EXPECT_EQ(r, DecodeResult::corrupt) << result_name(r);
    EXPECT_LT(out.size(), whole.size());
  }
}

// lh4 is the lh5 format with half the window: its P codes reach 8 KiB back, but a
// match beyond 4 KiB is not an lh4 stream.
TEST(DecoderHostile, Lh4MatchBeyondItsWindow) {
  using codec_test::lit;
  using codec_test::match;
  const struct {
    uint32_t distance;
    DecodeResult expect;
  } cases[] = {{4096, DecodeResult::ok}, {4097, DecodeResult::corrupt}, {8192, DecodeResult::corrupt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    Bytes stream = codec_test::encode_tokens(lzh::Method::lh5, {lit('a'), match(5, c.distance), lit('b')});
    Bytes out;
    EXPECT_EQ(codec_test::decode(lzh::Method::lh4, stream, 7, &out), c.expect);
    if (c.expect == DecodeResult::ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), "a     b");
    }
  }
}

TEST(DecoderHostile, LyingSizesAndSources) {
  Bytes data = codec_test::word_text(200000, 91);  // several 64 KiB flushes of lh6's history
  for (lzh::Method m : {lzh::Method::lh6, lzh::Method::lh4, lzh::Method::lh1, lzh::Method::lzs, lzh::Method::lz5}) {
    SCOPED_TRACE(codec_test::method_name(m));
    Bytes comp = stream_of(m, data);

    // A huge announced size with little data ends as truncated, not in a long loop.
    EXPECT_EQ(codec_test::decode(m, comp, uint64_t{1} << 40), DecodeResult::truncated);

    // The source has fewer bytes than announced.
    {
      codec_test::VecSource src(comp, 100);
      codec_test::VecSink sink;
      EXPECT_EQ(lzh::decode(m, src, comp.size() * 10, data.size() * 10, sink), DecodeResult::truncated);
    }
    // The source has more bytes than announced: the decoder reads no more than its share.
    {
      Bytes more = comp;
      more.insert(more.end(), 5000, 0x55);
      codec_test::VecSource src(more);
      codec_test::VecSink sink;
      EXPECT_EQ(lzh::decode(m, src, comp.size(), data.size(), sink), DecodeResult::ok);
      EXPECT_LE(src.pos, comp.size());
      EXPECT_TRUE(sink.data == data);
    }
    // The sink refuses its first write, or a later one; it is not called again.
    for (int refuse_from : {0, 2}) {
      codec_test::VecSource src(comp);
      codec_test::VecSink sink;
      sink.refuse_from_call = refuse_from;
      EXPECT_EQ(lzh::decode(m, src, comp.size(), data.size(), sink), DecodeResult::sink_refused);
      EXPECT_EQ(sink.calls, refuse_from);
      EXPECT_EQ(sink.refused, 1) << "called again after a refusal";
    }
  }
  // Stored data: sizes must agree, and the data must be there.
  EXPECT_EQ(codec_test::decode(lzh::Method::lh0, data, data.size() + 1), DecodeResult::corrupt);
  {
    codec_test::VecSource src(data);
    codec_test::VecSink sink;
    EXPECT_EQ(lzh::decode(lzh::Method::lh0, src, data.size() + 5, data.size() + 5, sink), DecodeResult::truncated);
  }
}

// The fuzzer's seed corpus: files named ok_* are valid and must decode; every file
// must end cleanly with no more output than announced.
TEST(DecoderHostile, SeedCorpusReplays) {
  namespace fs = std::filesystem;
  int nfiles = 0;
  for (const auto& entry : fs::directory_iterator(CODEC_TEST_CORPUS_DIR)) {
    std::ifstream f(entry.path(), std::ios::binary);
    Bytes input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    codec_fuzz::Outcome o;
    if (!codec_fuzz::run(input.data(), input.size(), o)) continue;
    ++nfiles;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    EXPECT_LE(o.out_nbytes, o.orig_nbytes);
    if (name.rfind("ok_", 0) == 0) {
      EXPECT_EQ(o.result, DecodeResult::ok);
      EXPECT_EQ(o.out_nbytes, o.orig_nbytes);
    }
  }
  EXPECT_GT(nfiles, 0) << "seed corpus missing";
}

}  // namespace
