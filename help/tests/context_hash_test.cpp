// Context-id hashes as the viewer computes them: each character has a weight
// (letters the same in either case, '0' after '9'), hash = hash * 43 + weight.
// The expected values were worked out by hand from the published weights.
#include <gtest/gtest.h>

#include "hlpwriter.h"

namespace {

TEST(ContextHash, MatchesTheViewersValues) {
  struct Case {
    const char* id;
    std::uint32_t hash;
  };
  const Case cases[] = {
      {"a", 0x11},
      {"A", 0x11},
      {"z", 0x2A},
      {"1", 0x01},
      {"9", 0x09},
      {"0", 0x0A},
      {".", 0x0C},
      {"_", 0x0D},
      {"ab", 0x2ED},  // 0x11 * 43 + 0x12
      {"contents", 0x25F4558A},
      {"CONTENTS", 0x25F4558A},
      {"install", 0xD9BDC4A3},  // wraps past 32 bits
      {"Zubo.Help_2", 0xD656B7DE},
  };
  for (const Case& c : cases) EXPECT_EQ(hlpc::ContextHash(c.id), c.hash) << c.id;
}

TEST(ContextHash, RefusesCharactersOutsideContextIds) {
  for (const char* id : {"a-b", "a b", "\x83\x41"}) EXPECT_THROW(hlpc::ContextHash(id), hlpc::WriteError) << id;
}

}  // namespace
