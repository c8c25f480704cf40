#include "craft.h"

#include "codec/codec.h"

namespace zubo_test {

namespace {

void put(std::string& s, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void add(std::string& s, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
}

std::string base(const Craft& c, int level, uint64_t field7) {
  std::string b(21, '\0');
  b.replace(2, 5, c.method);
  put(b, 7, field7, 4);
  put(b, 11, c.orig_size, 4);
  put(b, 15, c.time, 4);
  b[19] = 0x20;
  b[20] = static_cast<char>(level);
  return b;
}

std::string level01(const Craft& c, int level) {
  std::string chain;
  std::vector<Ext> exts = c.exts;
  for (size_t i = 0; i < exts.size(); ++i) {
    chain += static_cast<char>(exts[i].first);
    chain += exts[i].second;
    add(chain, i + 1 < exts.size() ? exts[i + 1].second.size() + 3 : 0, 2);
  }
  std::string b = base(c, level, chain.size() + c.data.size());
  b += static_cast<char>(c.name.size());
  b += c.name;
  add(b, c.crc, 2);
  if (level == 0) b += c.level0_extra;
  if (level == 1) {
    b += static_cast<char>(c.os);
    add(b, exts.empty() ? 0 : exts[0].second.size() + 3, 2);
  }
  b[0] = static_cast<char>(b.size() - 2);
  unsigned sum = 0;
  for (size_t i = 2; i < b.size(); ++i) sum += static_cast<uint8_t>(b[i]);
  b[1] = static_cast<char>(sum);
  return b + chain + c.data;
}

// Level 2 and 3 differ in the width of their size fields and where the total is.
std::string level23(const Craft& c, int level) {
  const int w = level == 2 ? 2 : 4;
  std::vector<Ext> exts;
  if (c.header_crc) exts.push_back({0x00, std::string(2, '\0')});
  if (!c.name.empty()) exts.push_back({0x01, c.name});
  exts.insert(exts.end(), c.exts.begin(), c.exts.end());
  std::string b = base(c, level, c.data.size());
  add(b, c.crc, 2);
  b += static_cast<char>(c.os);
  if (level == 3) add(b, 0, 4);  // the total, filled in below
  add(b, exts.empty() ? 0 : exts[0].second.size() + 1 + w, w);
  size_t crc_at = 0;
  for (size_t i = 0; i < exts.size(); ++i) {
    if (exts[i].first == 0x00) crc_at = b.size() + 1;
    b += static_cast<char>(exts[i].first);
    b += exts[i].second;
    add(b, i + 1 < exts.size() ? exts[i + 1].second.size() + 1 + w : 0, w);
  }
  if (level == 2) {
    put(b, 0, b.size() + c.total_size_delta, 2);
  } else {
    put(b, 0, 4, 2);
    put(b, 24, b.size(), 4);
  }
  if (c.header_crc) put(b, crc_at, crc16_of(b), 2);
  return b + c.data;
}

// Bits, most significant first.
class Bits {
 public:
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = static_cast<uint8_t>(acc_ << 1 | ((v >> i) & 1));
      if (++count_ == 8) {
        out += static_cast<char>(acc_);
        acc_ = 0;
        count_ = 0;
      }
    }
  }
  std::string done() {
    if (count_) out += static_cast<char>(acc_ << (8 - count_));
    count_ = 0;
    return out;
  }
  std::string out;

 private:
  uint8_t acc_ = 0;
  int count_ = 0;
};

}  // namespace

uint16_t crc16_of(const std::string& d) { return lzh::crc16(0, reinterpret_cast<const uint8_t*>(d.data()), d.size()); }

Craft stored(const std::string& method, const std::string& name, const std::string& content) {
  Craft c;
  c.method = method;
  c.name = name;
  c.data = content;
  c.orig_size = content.size();
  c.crc = crc16_of(content);
  return c;
}

std::string level0(const Craft& c) { return level01(c, 0); }
std::string level1(const Craft& c) { return level01(c, 1); }
std::string level2(const Craft& c) { return level23(c, 2); }
std::string level3(const Craft& c) { return level23(c, 3); }

namespace {

// Program bytes: random code with the method names an extracting program holds as text.
// (Its own generator: this file is built into the Windows tests as well.)
std::string program_code(size_t nbytes, uint32_t seed, bool method_names) {
  std::string code(nbytes, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : code) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  const std::string text = "LHa's SFX -lh0- -lh5- -lh6- -lh7- -lhd- -lh1- -lzs- -lz5- -pm0- Extracting ";
  for (size_t at = 100; method_names && at + text.size() < nbytes; at += 1500) code.replace(at, text.size(), text);
  return code;
}

}  // namespace

std::string plain_program(const std::string& magic, size_t nbytes, uint32_t seed, bool method_names) {
  std::string p = program_code(nbytes, seed, method_names);
  return p.replace(0, magic.size(), magic);
}

std::string pe_program(size_t section_nbytes, uint32_t seed, bool method_names) {
  constexpr size_t kPeAt = 0x40, kOptionalNbytes = 0xE0, kSectionAt = kPeAt + 24 + kOptionalNbytes;
  constexpr size_t kRawAt = 0x200;
  std::string p(kRawAt, '\0');
  p.replace(0, 2, "MZ");
  put(p, 0x3C, kPeAt, 4);
  p.replace(kPeAt, 4, std::string("PE\0\0", 4));
  put(p, kPeAt + 4, 0x14C, 2);             // i386
  put(p, kPeAt + 6, 1, 2);                 // one section
  put(p, kPeAt + 20, kOptionalNbytes, 2);  // the optional header's size
  put(p, kPeAt + 22, 0x0102, 2);           // an executable image of 32-bit words
  put(p, kPeAt + 24, 0x10B, 2);            // PE32
  p.replace(kSectionAt, 5, ".text");
  put(p, kSectionAt + 8, section_nbytes, 4);   // virtual size
  put(p, kSectionAt + 12, 0x1000, 4);          // virtual address
  put(p, kSectionAt + 16, section_nbytes, 4);  // size of its bytes in the file
  put(p, kSectionAt + 20, kRawAt, 4);          // where they are
  return p + program_code(section_nbytes, seed, method_names);
}

std::string lzs_literals(const std::string& data) {
  Bits b;
  for (char ch : data) {
    b.put(1, 1);
    b.put(static_cast<uint8_t>(ch), 8);
  }
  return b.done();
}

std::string lz5_literals(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 8) {
    const size_t n = data.size() - i < 8 ? data.size() - i : 8;
    out += static_cast<char>((1u << n) - 1);  // one flag bit per literal, least significant first
    out += data.substr(i, n);
  }
  return out;
}

}  // namespace zubo_test
