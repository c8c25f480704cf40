// One run of the archive reader over arbitrary bytes: index every member, then
// show (as l, t and x do) and decode and check each; a name shown with a control
// character in it stops the program. Used by the libFuzzer target and by the seed replay test.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zubo {
// Returns the status code of reading (0 when every member checked out).
int fuzz_read_archive(const uint8_t* data, size_t size);
}  // namespace zubo
