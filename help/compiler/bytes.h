// Little-endian byte buffers: every number in a help file is stored this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hlpc {

using Bytes = std::vector<std::uint8_t>;

inline void Put8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v & 0xFFu)); }

// Low byte first: Put16(b, 0x293B) appends 3B then 29; bits above 16 are dropped.
inline void Put16(Bytes& b, unsigned v) {
  Put8(b, v);
  Put8(b, v >> 8);
}

// The low 16 bits go first, so all four bytes come out least significant first.
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFFu);
  Put16(b, v >> 16);
}

// A NUL-terminated string.
inline void PutZ(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

inline void PutBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Overwrites two bytes already in b, so at + 1 must lie inside it; Set32 likewise needs at + 3.
inline void Set16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFFu);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFFu);
}

inline void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  Set16(b, at, v & 0xFFFFu);
  Set16(b, at + 2, v >> 16);
}

}  // namespace hlpc
