// The match finder against a brute-force search: every match it reports must be
// real, inside the window and the data, with strictly increasing lengths; with an
// unlimited search it must find the longest match (up to the nice length), and its
// three-byte match, when it reports one, must be the nearest.
#include <gtest/gtest.h>

#include <string>

#include "codec/match_finder.h"
#include "test_util.h"

namespace {

using codec_test::Bytes;

constexpr int kWindowBits = 10;  // small, so that distances past the window occur
constexpr uint32_t kWindow = 1u << kWindowBits;
constexpr uint32_t kSlack = 16;  // the finder reads a few bytes past the data

uint32_t match_length(const Bytes& b, uint32_t pos, uint32_t dist, uint32_t max_len) {
  uint32_t len = 0;
  while (len < max_len && b[pos - dist + len] == b[pos + len]) ++len;
  return len;
}

struct Case {
  std::string name;
  Bytes data;
};

std::vector<Case> cases() {
  using namespace codec_test;
  return {
      {"text", word_text(6000, 1)},
      {"four-letter alphabet", random_bytes(5000, 2, 4)},
      {"random", random_bytes(4000, 3)},
      {"runs", Bytes(3000, 'a')},
  };
}

TEST(MatchFinder, ReportsRealMatchesAndTheLongestAndNearest) {
  constexpr int kNice = 40;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Bytes buf = c.data;
    const uint32_t n = static_cast<uint32_t>(buf.size());
    buf.resize(n + kSlack, 0);
    lzh::MatchFinder mf(kWindowBits, 1 << 20, kNice);
    lzh::Match out[lzh::MatchFinder::kMaxMatches];
    int failures = 0;
    for (uint32_t pos = 0; pos < n && failures < 5; ++pos) {
      const uint32_t avail = n - pos;
      const int k = mf.find(buf.data(), pos, avail, out);
      const uint32_t max_len = std::min<uint32_t>(avail, 256);
      uint32_t longest = 0, nearest3 = 0;
      for (uint32_t d = 1; d <= std::min(pos, kWindow); ++d) {
        const uint32_t len = match_length(buf, pos, d, max_len);
        if (len >= 3 && nearest3 == 0) nearest3 = d;
        longest = std::max(longest, len);
      }
      uint32_t prev = 0;
      for (int j = 0; j < k; ++j) {
        const uint32_t dist = out[j].offset + 1u;
        const bool ok = out[j].len > prev && out[j].len >= 3 && out[j].len <= max_len && dist <= pos &&
                        dist <= kWindow && match_length(buf, pos, dist, out[j].len) == out[j].len;
        if (!ok) {
          ADD_FAILURE() << "pos " << pos << ": bad match len " << out[j].len << " dist " << dist;
          ++failures;
        }
        prev = out[j].len;
      }
      // The tree compares nice bytes and extends only its best to the full length.
      const uint32_t got = k ? out[k - 1].len : 0;
      const uint32_t want = longest >= 3 ? longest : 0;
      if (std::min<uint32_t>(got, kNice) != std::min<uint32_t>(want, kNice) &&
          !(want == 3 && got == 0)) {  // a three-byte match may be lost to a hash collision
        ADD_FAILURE() << "pos " << pos << ": longest " << got << ", brute force " << want;
        ++failures;
      }
      if (k && out[0].len == 3 && out[0].offset + 1u != nearest3) {
        ADD_FAILURE() << "pos " << pos << ": three-byte match at " << out[0].offset + 1u << ", nearest is " << nearest3;
        ++failures;
      }
    }
  }
}

}  // namespace
