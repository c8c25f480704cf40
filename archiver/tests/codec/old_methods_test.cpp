// The decoders of the methods we only read (-lh1-, -lzs-, -lz5-, -lh4-, and -lh5-
// streams no encoder of ours writes), proven against lhasa (and 7z where it reads
// the method): streams of our test encoders (test_encoders.h), wrapped in a level-0
// archive, must come out of each tool and of our decoder as the same bytes, and
// those must be the encoder's input.
//
// The cases reach the corners where decoders differ: matches into the ring's
// contents before the first byte, the shortest and longest match, the nearest and
// farthest distance, copies that overlap what they write, sources and destinations
// that run across the ring's end, empty and one-byte members, and (lh1) enough
// symbols for the adaptive code to halve its counts several times.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "archive_wrap.h"
#include "test_encoders.h"
#include "test_util.h"

namespace {

using codec_test::Bytes;
using codec_test::lit;
using codec_test::LzssModel;
using codec_test::match;
using codec_test::Token;
using lzh::Method;

const Method kMethods[] = {Method::lh1, Method::lzs, Method::lz5, Method::lh4, Method::lh5};

void add_literals(std::vector<Token>& t, size_t n, uint32_t seed) {
  for (uint8_t b : codec_test::random_bytes(n, seed)) t.push_back(lit(b));
}

// Binary records: random pieces, each followed by copies of earlier stretches at
// distances all over the ring.
Bytes records(size_t n, uint32_t seed, uint32_t ring_nbytes) {
  std::mt19937 rng(seed);
  Bytes b = codec_test::random_bytes(64, seed);
  while (b.size() < n) {
    Bytes piece = codec_test::random_bytes(1 + rng() % 40, rng());
    b.insert(b.end(), piece.begin(), piece.end());
    size_t reach = std::min<size_t>(b.size(), ring_nbytes);
    size_t from = b.size() - 1 - rng() % reach;
    size_t len = 2 + rng() % 80;
    for (size_t k = 0; k < len; ++k) b.push_back(b[from + k]);
  }
  b.resize(n);
  return b;
}

struct Case {
  const char* name;
  std::vector<Method> only;  // empty: every method
  // Either data to parse greedily, or the tokens themselves.
  std::function<Bytes(const LzssModel&)> data;
  std::function<std::vector<Token>(const LzssModel&)> tokens;
  size_t block_codes;  // codes per block for lh4 and lh5
  bool before_start;   // has matches into the ring's contents before the first byte
};

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"empty member", {}, [](const LzssModel&) { return Bytes(); }, nullptr, 65535, false},
      {"one byte", {}, [](const LzssModel&) { return Bytes{'q'}; }, nullptr, 65535, false},
      {"text", {}, [](const LzssModel&) { return codec_test::word_text(60000, 11); }, nullptr, 777, false},
      {"binary records",
       {},
       [](const LzssModel& m) { return records(90000, 12, m.ring_nbytes); },
       nullptr,
       4000,
       false},
      {"random block repeated at the ring's size",
       {},
       [](const LzssModel& m) {
         Bytes r = codec_test::random_bytes(m.ring_nbytes, 13), b;
         for (int i = 0; i < 3; ++i) b.insert(b.end(), r.begin(), r.end());
         return b;
       },
       nullptr,
       65535,
       false},
      {"long: random, text, runs",
       {},
       [](const LzssModel&) {
         Bytes b = codec_test::random_bytes(70000, 14), t = codec_test::word_text(150000, 15);
         b.insert(b.end(), t.begin(), t.end());
         b.insert(b.end(), 30000, 0);
         return b;
       },
       nullptr,
       65535,
       false},
      {"leading spaces and the ring's initial bytes",
       {},
       [](const LzssModel& m) {
         Bytes b;
         for (int i = 0; i < 300; ++i) b.push_back(' ');
         for (int i = 0; i < 700; ++i) b.push_back(m.initial[i]);  // lz5: its own pattern
         for (uint8_t x : codec_test::word_text(2000, 16)) b.push_back(x);
         return b;
       },
       nullptr,
       65535,
       true},
      {"matches into the initial ring at both ends",
       {},
       nullptr,
       [](const LzssModel& m) {
         std::vector<Token> t = {match(m.min_len, 1), match(m.max_len, m.ring_nbytes), lit('x'),
                                 match(m.max_len, m.ring_nbytes - 1), match(m.min_len, m.ring_nbytes)};
         add_literals(t, 5, 17);
         t.push_back(match(m.max_len, 3));  // overlaps the literal just written and the ring
         return t;
       },
       65535,
       true},
      {"lengths and distances at both ends, overlapping copies",
       {},
       nullptr,
       [](const LzssModel& m) {
         std::vector<Token> t;
         add_literals(t, m.ring_nbytes + 100, 18);
         for (uint32_t len : {m.min_len, m.max_len}) {
           for (uint32_t d : {1u, 2u, 3u, m.ring_nbytes - 1, m.ring_nbytes}) {
             t.push_back(match(len, d));
             t.push_back(lit(static_cast<uint8_t>(d)));
           }
         }
         return t;
       },
       65535,
       false},
      {"across the ring's end",
       {},
       nullptr,
       [](const LzssModel& m) {
         // Literals up to a few bytes before the ring's end, then matches whose
         // destination, then whose source, runs over it; twice round the ring.
         std::vector<Token> t;
         uint64_t pos = 0;
         for (int round = 0; round < 2; ++round) {
           uint64_t n = (m.ring_nbytes - 3 - (m.start + pos) % m.ring_nbytes) % m.ring_nbytes;
           add_literals(t, n, 19 + round);
           pos += n;
           t.push_back(match(m.max_len, 37));
           pos += m.max_len;
           add_literals(t, 50, 21 + round);
           pos += 50;
           t.push_back(match(m.max_len, codec_test::distance_to(m, pos, m.ring_nbytes - 2)));
           pos += m.max_len;
         }
         return t;
       },
       65535,
       false},
      {"lz5's initial ring, region by region",
       {Method::lz5},
       nullptr,
       [](const LzssModel& m) {
         // Ring positions: 13 copies of each value, then the values up, the values
         // down, zeros, spaces and the zeros where writing starts, at both ends of each.
         const uint32_t at[] = {0,    12,   13 * 65, 3327, 3328, 3400, 3583, 3584, 3700,
                                3839, 3840, 3967,    3968, 4050, 4077, 4078, 4090, 4095};
         std::vector<Token> t;
         uint64_t pos = 0;
         uint32_t len = m.min_len;
         for (uint32_t p : at) {
           t.push_back(match(len, codec_test::distance_to(m, pos, p)));
           pos += len;
           len = len == m.max_len ? m.min_len : len + 1;
         }
         return t;
       },
       65535,
       true},
  };
  return kCases;
}

bool applies(const Case& c, Method m) {
  return c.only.empty() || std::find(c.only.begin(), c.only.end(), m) != c.only.end();
}

// The independent decoders and the methods each reads: lhasa reads them all; 7z
// reads the block format, lh4 included, but not with a blank window before the
// first byte.
const struct {
  const char* tool;
  const char* extract;  // %s = the archive; extracts member.bin into the current folder
  std::vector<Method> methods;
  bool reads_before_start;  // takes the ring's initial contents as each method has them
} kTools[] = {
    {"lhasa", "lhasa xq %s >/dev/null 2>&1", {Method::lh1, Method::lzs, Method::lz5, Method::lh4, Method::lh5}, true},
    {"7z", "7z x -y %s >/dev/null 2>&1", {Method::lh4, Method::lh5}, false},
};

TEST(OldMethods, IndependentDecodersAndOursExtractTheEncodersInput) {
  if (!codec_test::have_tool("lhasa")) {
    ADD_FAILURE() << "lhasa is not installed (scripts/setup.sh installs it): no independent check would run";
  }
  int ran = 0;
  for (Method m : kMethods) {
    const LzssModel model = codec_test::model_of(m);
    for (const Case& c : cases()) {
      if (!applies(c, m)) continue;
      SCOPED_TRACE(std::string(codec_test::method_name(m)) + ": " + c.name);
      std::vector<Token> tokens;
      Bytes input;
      if (c.data) {
        input = c.data(model);
        tokens = codec_test::greedy_parse(model, input);
        ASSERT_TRUE(codec_test::expand(model, tokens) == input) << "the test encoder's parse is wrong";
      } else {
        tokens = c.tokens(model);
        input = codec_test::expand(model, tokens);
      }
      Bytes comp = codec_test::encode_tokens(m, tokens, c.block_codes);
      Bytes ours;
      EXPECT_EQ(codec_test::decode(m, comp, input.size(), &ours), lzh::DecodeResult::ok);
      EXPECT_TRUE(ours == input) << "our decoder's bytes differ from the input";
      ++ran;
      const Bytes arc = codec_test::level0_archive(m, "member.bin", input, comp);
      for (const auto& t : kTools) {
        if (std::find(t.methods.begin(), t.methods.end(), m) == t.methods.end() || !codec_test::have_tool(t.tool) ||
            (c.before_start && !t.reads_before_start)) {
          continue;
        }
        SCOPED_TRACE(t.tool);
        Bytes theirs;
        bool extracted = false;
        int rc = codec_test::extract_member(arc, t.extract, theirs, &extracted);
        EXPECT_EQ(rc, 0) << "the tool failed";
        ASSERT_TRUE(extracted) << "the tool extracted nothing";
        EXPECT_TRUE(theirs == ours) << "the tool's bytes differ from ours";
        EXPECT_TRUE(theirs == input) << "the tool's bytes differ from the input";
      }
    }
  }
  EXPECT_GT(ran, 0);
}

}  // namespace
