// Huffman code lengths: limit, completeness, single-symbol handling, canonical codes.
#include <gtest/gtest.h>

#include <string>

#include "codec/huffman.h"
#include "test_util.h"

namespace {

struct Case {
  std::string name;
  std::vector<uint32_t> freqs;
};

std::vector<Case> cases() {
  std::vector<Case> v;
  v.push_back({"two symbols", {5, 0, 0, 1}});
  v.push_back({"all 510 equal", std::vector<uint32_t>(510, 3)});
  std::vector<uint32_t> fib(40);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];  // depth 39 unlimited
  v.push_back({"fibonacci (needs the limit)", fib});
  std::vector<uint32_t> pow2(30);
  for (size_t i = 0; i < pow2.size(); ++i) pow2[i] = 1u << i;
  v.push_back({"powers of two", pow2});
  std::vector<uint32_t> skew(510, 1);
  skew[0] = 4000000000u / 2;
  skew[300] = 1000000;
  v.push_back({"one dominant symbol", skew});
  std::vector<uint32_t> rnd(510);
  std::mt19937 rng(3);
  for (auto& f : rnd) f = rng() % 4 == 0 ? 0 : rng() % 100000;
  v.push_back({"random with gaps", rnd});
  return v;
}

TEST(Huffman, LengthsAreLimitedCompleteAndOrdered) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.freqs.size());
    std::vector<uint8_t> lens(n);
    int used = lzh::build_code_lengths(c.freqs.data(), n, 16, lens.data());
    uint64_t kraft = 0;
    int counted = 0;
    for (int s = 0; s < n; ++s) {
      EXPECT_EQ(lens[s] == 0, c.freqs[s] == 0) << "symbol " << s;
      EXPECT_LE(lens[s], 16) << "symbol " << s;
      if (lens[s]) {
        kraft += uint64_t{1} << (16 - lens[s]);
        ++counted;
      }
    }
    EXPECT_EQ(used, counted);
    EXPECT_EQ(kraft, uint64_t{1} << 16) << "code must be complete";
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        if (c.freqs[a] && c.freqs[a] > c.freqs[b] && c.freqs[b]) {
          ASSERT_LE(lens[a], lens[b]) << "more frequent symbol " << a << " got a longer code than " << b;
        }
  }
}

TEST(Huffman, FewerThanTwoSymbolsGiveNoLengths) {
  // The caller sends such tables in the count-0 form; no length may be set.
  for (const auto& freqs : {std::vector<uint32_t>(19, 0), std::vector<uint32_t>{0, 0, 9, 0}}) {
    std::vector<uint8_t> lens(freqs.size(), 99);
    int used = lzh::build_code_lengths(freqs.data(), static_cast<int>(freqs.size()), 16, lens.data());
    EXPECT_LE(used, 1);
    for (uint8_t l : lens) EXPECT_EQ(l, 0);
  }
}

TEST(Huffman, LimitOnlyCostsWhatItMust) {
  // Equal frequencies over 2^k symbols: every code is exactly k bits.
  std::vector<uint32_t> freqs(256, 17);
  std::vector<uint8_t> lens(256);
  lzh::build_code_lengths(freqs.data(), 256, 16, lens.data());
  for (uint8_t l : lens) EXPECT_EQ(l, 8);
}

TEST(Huffman, CanonicalCodesArePrefixFreeAndOrdered) {
  const uint8_t lens[] = {3, 3, 0, 2, 4, 4, 2, 3};  // Kraft sum 1
  uint16_t codes[8];
  lzh::build_canonical_codes(lens, 8, codes);
  // Length 2: symbols 3, 6 -> 00, 01; length 3: 0, 1, 7 -> 100, 101, 110;
  // length 4: 4, 5 -> 1110, 1111.
  const uint16_t expect[] = {4, 5, 0, 0, 14, 15, 1, 6};
  for (int s = 0; s < 8; ++s)
    if (lens[s]) {
      EXPECT_EQ(codes[s], expect[s]) << "symbol " << s;
    }
}

}  // namespace
