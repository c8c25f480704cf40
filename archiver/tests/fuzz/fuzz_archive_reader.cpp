// libFuzzer target: the archive reader and member check over arbitrary bytes.
//   cmake -S . -B build/fuzz -DZUBO_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
//   build/fuzz/.../fuzz_archive_reader archiver/tests/fuzz/seeds
#include "archive_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zubo::fuzz_read_archive(data, size);
  return 0;
}
