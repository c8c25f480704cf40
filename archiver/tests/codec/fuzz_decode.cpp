// libFuzzer target for lzh::decode. Input layout: see fuzz_input.h.
// Build with -DZUBO_FUZZ=ON and clang; run e.g.
//   ./fuzz_decode -max_len=4096 archiver/tests/codec/corpus
#include <cstdlib>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  codec_fuzz::Outcome o;
  if (!codec_fuzz::run(data, size, o)) return 0;
  // Never more output than asked for; "ok" means exactly that much.
  if (o.out_nbytes > o.orig_nbytes) std::abort();
  if (o.result == lzh::DecodeResult::ok && o.out_nbytes != o.orig_nbytes) std::abort();
  return 0;
}
