/*
 * Converts text between UTF-8 and code page 932 through the system's iconv. UTF-8 to CP932 goes
 * one character at a time over a converter opened once and shared by every later call. Each UTF-8
 * sequence is checked before iconv sees it, so an error can name the byte position or the
 * character. The reverse converts a whole string in one call, with a converter opened and closed
 * each time.
 */
#include "cp932.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace hlpc {
namespace {

// Length of the UTF-8 sequence that starts with `lead`, 0 if `lead` cannot start one.
std::size_t SequenceLength(unsigned char lead) {
  // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up match none of these patterns and give
  // 0.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

std::string Describe(const std::string& utf8char) {
  // Decode the code point for the message; the sequence is already known to be complete.
  unsigned long cp = static_cast<unsigned char>(utf8char[0]);
  const std::size_t n = utf8char.size();
  if (n > 1) {
    // Keeps the lead byte's payload bits, then shifts in six bits per continuation byte; e.g. E3
    // 81 82 gives 0x3, then 0xC1, then 0x3042, shown as U+3042.
    cp &= (n == 2) ? 0x1Fu : (n == 3) ? 0x0Fu : 0x07u;
    for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(utf8char[i]) & 0x3Fu);
  }
  char code[16];
  std::snprintf(code, sizeof code, "U+%04lX", cp);
  return std::string("\"") + utf8char + "\" (" + code + ")";
}

struct IconvCloser {
  void operator()(iconv_t* cd) const {
    iconv_close(*cd);
    delete cd;
  }
};

}  // namespace

bool Utf8ToCp932(const std::string& utf8, std::string& out, std::string& error) {
  static const std::unique_ptr<iconv_t, IconvCloser> cd{[] {
    iconv_t handle = iconv_open("CP932", "UTF-8");
    return handle == reinterpret_cast<iconv_t>(-1) ? nullptr : new iconv_t(handle);
  }()};
  if (!cd) {
    error = "this system's iconv cannot convert UTF-8 to CP932";
    return false;
  }
  out.clear();
  // One character at a time, so that a failure names the character.
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t len = SequenceLength(static_cast<unsigned char>(utf8[pos]));
    bool valid = len != 0 && pos + len <= utf8.size();
    for (std::size_t i = 1; valid && i < len; ++i) valid = (static_cast<unsigned char>(utf8[pos + i]) & 0xC0) == 0x80;
    if (!valid) {
      char where[32];
      std::snprintf(where, sizeof where, "%zu", pos + 1);
      error = std::string("text is not valid UTF-8 (byte ") + where + " of the line)";
      return false;
    }
    std::string one = utf8.substr(pos, len);
    char in[4];
    char result[8];
    one.copy(in, len);
    char* inPtr = in;
    char* outPtr = result;
    std::size_t inLeft = len;
    std::size_t outLeft = sizeof result;
    // Resets the shift state, so that nothing from the previous character carries over.
    iconv(*cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(*cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
      error = "character " + Describe(one) + " has no CP932 form";
      return false;
    }
    out.append(result, outPtr);
    pos += len;
  }
  return true;
}

std::string Cp932ToUtf8(const std::string& cp932) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error("this system's iconv cannot convert CP932 to UTF-8");
  // Each CP932 byte yields at most three UTF-8 bytes, so this buffer is large enough; the unused
  // tail is cut off afterwards.
  std::string out(cp932.size() * 3 + 1, '\0');
  char* in = const_cast<char*>(cp932.data());
  char* o = out.data();
  std::size_t inLeft = cp932.size(), outLeft = out.size();
  const std::size_t result = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1)) throw std::runtime_error("text is not CP932");
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace hlpc
