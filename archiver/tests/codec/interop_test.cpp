// Our streams read by independent decoders. The Debian tools lhasa, 7z and bsdtar
// are run as black boxes on a minimal level-0 archive around each stream; a tool
// that is not installed is skipped. This checks the bit stream itself (the archive
// container has its own, fuller interoperability tests).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "archive_wrap.h"
#include "test_util.h"

namespace {

using codec_test::Bytes;
using codec_test::have_tool;
using codec_test::level0_archive;

TEST(Interop, IndependentDecodersExtractOurStreams) {
  const struct {
    const char* tool;
    const char* extract;  // %s = archive; extracts member.bin into the current folder
  } tools[] = {
      {"lhasa", "lhasa xq %s >/dev/null 2>&1"},
      {"7z", "7z x -y %s >/dev/null 2>&1"},
      {"bsdtar", "bsdtar -xf %s >/dev/null 2>&1"},
  };
  Bytes mixed = codec_test::random_bytes(50000, 5);
  Bytes text = codec_test::word_text(200000, 6);
  mixed.insert(mixed.end(), text.begin(), text.end());
  mixed.insert(mixed.end(), 70000, 'z');
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {
      {"text", codec_test::word_text(300000, 1)},
      {"mixed", mixed},
      {"one byte (count-0 C table)", Bytes{'q'}},
      {"all byte values (one T symbol)",
       [] {
         Bytes b;
         for (int r = 0; r < 3; ++r)
           for (int i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(i * 167 + r));
         return b;
       }()},
      {"period 6 (one P symbol)",
       [] {
         Bytes b;
         while (b.size() < 5000) b.insert(b.end(), {1, 2, 3, 4, 5, 6});
         return b;
       }()},
      {"period 257",
       [] {
         Bytes b, u = codec_test::random_bytes(257, 9);
         while (b.size() < 100000) b.insert(b.end(), u.begin(), u.end());
         return b;
       }()},
  };
  // Streams joined from parts encoded apart (each part's blocks start at any bit and
  // refer back into the part before it), with and without runs across the joins.
  Bytes joined = codec_test::word_text(300000, 2);
  joined.insert(joined.end(), 200000, 0);
  Bytes tail = codec_test::word_text(70000, 3);
  joined.insert(joined.end(), tail.begin(), tail.end());
  const struct {
    const char* name;
    const Bytes* data;
    size_t part_nbytes;  // 0: one Encoder
  } streams[] = {
      {"text", &inputs[0].data, 0},
      {"mixed", &inputs[1].data, 0},
      {"one byte (count-0 C table)", &inputs[2].data, 0},
      {"all byte values (one T symbol)", &inputs[3].data, 0},
      {"period 6 (one P symbol)", &inputs[4].data, 0},
      {"period 257", &inputs[5].data, 0},
      {"text in parts of 64 KiB", &inputs[0].data, 65536},
      {"text, run, text in parts of 96 KiB", &joined, 98304},
      {"mixed in parts of 64 KiB", &inputs[1].data, 65536},
  };
  int ran = 0;
  for (const auto& t : tools) {
    if (!have_tool(t.tool)) continue;
    for (lzh::Method m : {lzh::Method::lh5, lzh::Method::lh6, lzh::Method::lh7}) {
      for (const auto& in : streams) {
        SCOPED_TRACE(std::string(t.tool) + " " + codec_test::method_name(m) + " " + in.name);
        const Bytes& data = *in.data;
        Bytes comp =
            in.part_nbytes ? codec_test::encode_parallel(m, data, 2, in.part_nbytes) : codec_test::encode(m, data);
        Bytes arc = level0_archive(m, "member.bin", data, comp);
        Bytes got;
        bool read = false;
        int rc = codec_test::extract_member(arc, t.extract, got, &read);
        EXPECT_EQ(rc, 0);
        ASSERT_TRUE(read) << "nothing extracted";
        EXPECT_TRUE(got == data) << "extracted bytes differ";
        ++ran;
      }
    }
  }
  if (ran == 0) GTEST_SKIP() << "none of lhasa, 7z, bsdtar is installed";
}

}  // namespace
