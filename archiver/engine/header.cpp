// Member headers, written and read.
//
// We write level-2 headers only: a 16-bit total size, the base fields, then
// extended headers (CRC of the header, name, folder, MS-DOS attributes, Windows
// times, 64-bit sizes). We read levels 0, 1 and 2.
//
// Invariants:
// - A header we write is never a multiple of 256 bytes long (its first byte would be
//   0, which readers that look at the first byte alone take for the end marker).
// - A header is read through ByteReader with every length checked against what was
//   read and against the file: nothing in the file makes the reader go past one
//   header's bytes, loop, or announce data beyond the end of the file.
// - Level 0 and 1 headers carry a checksum and level-2 headers may carry a CRC; a
//   header that fails its check is damaged, never half-taken.
#include "header.h"

#include <algorithm>
#include <cstring>

#include "codec/codec.h"
#include "methods.h"
#include "unicode_names.h"

namespace zubo {

namespace {

constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in FILETIME
constexpr size_t kLevel2BaseSize = 26;

void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint64_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
void append16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void append64(std::vector<uint8_t>& v, uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
uint32_t get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint64_t get64(const uint8_t* p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t dos_time_to_unix(uint32_t dos) {
  unsigned sec = (dos & 0x1F) * 2, min = (dos >> 5) & 0x3F, hour = (dos >> 11) & 0x1F;
  unsigned day = (dos >> 16) & 0x1F, mon = (dos >> 21) & 0x0F, year = 1980 + ((dos >> 25) & 0x7F);
  if (mon < 1 || mon > 12 || day < 1) return 0;
  return days_from_civil(year, mon, day) * 86400 + hour * 3600 + min * 60 + sec;
}

bool method_shape(const uint8_t* m) {
  return m[0] == '-' && m[1] == 'l' && (m[2] == 'h' || m[2] == 'z') && m[4] == '-';
}

}  // namespace

int64_t filetime_to_unix(uint64_t ft) {
  if (ft < kFiletimeUnixEpoch) return 0;
  return static_cast<int64_t>((ft - kFiletimeUnixEpoch) / 10000000ULL);
}

namespace {

// Which optional parts a level-2 header carries, and its total size.
struct Level2Layout {
  std::string name;
  std::string dir;  // components, each followed by 0xFF
  bool sizes64 = false;
  bool empty_dir_header = false;
  bool attributes = true;
  std::vector<NameExtHeader> name_exts;  // code page and UTF-16 names
  size_t size = 0;
};

size_t level2_size(const MemberHeader& h, const Level2Layout& l) {
  size_t n = kLevel2BaseSize + 5 + 3 + l.name.size();
  if (!l.dir.empty() || l.empty_dir_header) n += 3 + l.dir.size();
  if (l.attributes) n += 5;
  if (h.has_times) n += 27;
  if (l.sizes64) n += 19;
  for (const NameExtHeader& e : l.name_exts) n += 3 + e.data.size();
  return n;
}

// A size that is a multiple of 256 would start the header with a zero byte, which
// some readers take for the end of the archive: such a size is changed by adding
// or leaving out an optional part that says nothing new for this member.
Level2Layout plan_level2(const MemberHeader& h) {
  Level2Layout l;
  size_t ndirs = h.is_dir ? h.path.size() : (h.path.empty() ? 0 : h.path.size() - 1);
  if (!h.is_dir && !h.path.empty()) l.name = h.path.back();
  for (size_t i = 0; i < ndirs; ++i) {
    l.dir += h.path[i];
    l.dir += '\xFF';
  }
  l.sizes64 = h.comp_size > 0xFFFFFFFFULL || h.orig_size > 0xFFFFFFFFULL;
  l.name_exts = name_ext_headers(h);
  if (level2_size(h, l) % 256 == 0) {
    if (!l.sizes64)
      l.sizes64 = true;  // true 64-bit sizes, harmless for small members
    else if (l.dir.empty())
      l.empty_dir_header = true;
    else
      l.attributes = false;
  }
  l.size = level2_size(h, l);
  return l;
}

}  // namespace

Status build_level2_header(const MemberHeader& h, std::vector<uint8_t>& out) {
  const Level2Layout l = plan_level2(h);
  const size_t size = l.size;
  const std::string& name = l.name;
  const std::string& dir = l.dir;
  if (size > 0xFFFF) return Status::fail(kErrNameTooLong, join_path(h.path, '\\'));

  out.assign(kLevel2BaseSize, 0);
  put16(out, 0, static_cast<uint32_t>(size));
  std::memcpy(&out[2], h.method.data(), 5);
  put32(out, 7, h.comp_size & 0xFFFFFFFFULL);
  put32(out, 11, h.orig_size & 0xFFFFFFFFULL);
  put32(out, 15, static_cast<uint64_t>(h.unix_time < 0 ? 0 : h.unix_time));
  out[19] = 0x20;
  out[20] = 2;
  put16(out, 21, h.is_dir ? 0 : h.crc);
  out[23] = 'w';      // Windows: readers keep names as they are (with 'M' one lower-cases all-capital names)
  put16(out, 24, 5);  // the header CRC comes first
  size_t crc_at = out.size() + 1;
  out.push_back(0x00);
  append16(out, 0);
  append16(out, static_cast<uint32_t>(3 + name.size()));
  out.push_back(0x01);
  out.insert(out.end(), name.begin(), name.end());
  struct Ext {
    uint8_t type;
    std::vector<uint8_t> data;
  };
  std::vector<Ext> rest;
  if (!dir.empty() || l.empty_dir_header) rest.push_back({0x02, std::vector<uint8_t>(dir.begin(), dir.end())});
  for (const NameExtHeader& e : l.name_exts) rest.push_back({e.type, e.data});
  if (l.attributes) {
    std::vector<uint8_t> a;
    append16(a, h.attributes & 0xFFFF);
    rest.push_back({0x40, a});
  }
  if (h.has_times) {
    std::vector<uint8_t> t;
    append64(t, h.times.creation);
    append64(t, h.times.last_write);
    append64(t, h.times.last_access);
    rest.push_back({0x41, t});
  }
  if (l.sizes64) {
    std::vector<uint8_t> s;
    append64(s, h.comp_size);
    append64(s, h.orig_size);
    rest.push_back({0x42, s});
  }
  for (const Ext& e : rest) {
    append16(out, static_cast<uint32_t>(3 + e.data.size()));
    out.push_back(e.type);
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  append16(out, 0);
  if (out.size() != size) return Status::fail(kErrInternal, "header layout");
  put16(out, crc_at, lzh::crc16(0, out.data(), out.size()));
  return Status::success();
}

namespace {

// What the extended headers of level 1 and 2 can say, and the raw name fields.
struct Fields {
  uint64_t field7 = 0;  // compressed size (level 2, or level 0/1 with the extended headers)
  std::string name_bytes, dir_bytes;
  UnicodeNameFields unicode;
};

void take_ext(uint8_t type, const uint8_t* d, size_t n, MemberHeader& h, Fields& f) {
  switch (type) {
    case 0x01:
      f.name_bytes.assign(reinterpret_cast<const char*>(d), n);
      break;
    case 0x02:
      f.dir_bytes.assign(reinterpret_cast<const char*>(d), n);
      break;
    case kExtUnicodeName:
    case kExtUnicodeFolders:
      take_unicode_name_ext(type, d, n, f.unicode);
      break;
    case 0x40:
      if (n >= 2) h.attributes = get16(d);
      break;
    case 0x41:
      if (n >= 24) {
        h.has_times = true;
        h.times.creation = get64(d);
        h.times.last_write = get64(d + 8);
        h.times.last_access = get64(d + 16);
      }
      break;
    case 0x42:
      if (n >= 16) {
        f.field7 = get64(d);
        h.orig_size = get64(d + 8);
      }
      break;
    default:
      break;
  }
}

// Level 0 and 1: a one-byte header size and checksum; level 1 adds extended headers
// after the base header, whose sizes count in the compressed size field.
HeaderParse parse_level01(ByteReader& in, const uint8_t* base, uint64_t file_size, HeaderAt& out, Fields& f) {
  MemberHeader& h = out.h;
  const uint64_t offset = out.header_offset;
  size_t hs = base[0];
  size_t total = hs + 2;
  if (total < 24) return HeaderParse::damaged;  // shorter than the fixed fields and the CRC
  std::vector<uint8_t> b(total);
  if (in.read_at(offset, b.data(), total) != total) return HeaderParse::damaged;
  unsigned sum = 0;
  for (size_t i = 2; i < total; ++i) sum += b[i];
  if ((sum & 0xFF) != b[1]) return HeaderParse::damaged;
  size_t namelen = b[21];
  size_t need = 22 + namelen + 2 + (h.level == 1 ? 3 : 0);
  if (need > total) return HeaderParse::damaged;
  f.name_bytes.assign(reinterpret_cast<const char*>(&b[22]), namelen);
  h.crc = static_cast<uint16_t>(get16(&b[22 + namelen]));
  h.attributes = b[19];
  h.unix_time = dos_time_to_unix(get32(&b[15]));
  uint64_t pos = offset + total;
  if (h.level == 1) {
    uint32_t next = get16(&b[total - 2]);
    uint64_t ext_total = 0;
    std::vector<uint8_t> e;
    while (next != 0) {
      if (next < 3 || pos + next > file_size) return HeaderParse::damaged;
      ext_total += next;
      if (ext_total > f.field7) return HeaderParse::damaged;
      e.resize(next);
      if (in.read_at(pos, e.data(), next) != next) return HeaderParse::damaged;
      take_ext(e[0], e.data() + 1, next - 3, h, f);
      pos += next;
      next = get16(&e[next - 2]);
    }
    f.field7 -= ext_total;
  }
  h.comp_size = f.field7;
  out.data_offset = pos;
  return HeaderParse::member;
}

// Level 2: a 16-bit total header size, extended headers inside it, and an optional
// CRC-16 of the whole header (computed with its own field zeroed).
HeaderParse parse_level2(ByteReader& in, const uint8_t* base, HeaderAt& out, Fields& f) {
  MemberHeader& h = out.h;
  const uint64_t offset = out.header_offset;
  size_t total = get16(base);
  if (total < kLevel2BaseSize) return HeaderParse::damaged;
  std::vector<uint8_t> b(total);
  if (in.read_at(offset, b.data(), total) != total) return HeaderParse::damaged;
  h.crc = static_cast<uint16_t>(get16(&b[21]));
  h.unix_time = get32(&b[15]);
  size_t pos = kLevel2BaseSize;
  uint32_t next = get16(&b[24]);
  bool have_crc = false;
  uint16_t header_crc = 0;
  size_t crc_at = 0;
  while (next != 0) {
    if (next < 3 || pos + next > total) return HeaderParse::damaged;
    const uint8_t* e = &b[pos];
    if (e[0] == 0x00 && next >= 5) {
      have_crc = true;
      crc_at = pos + 1;
      header_crc = static_cast<uint16_t>(get16(e + 1));
    }
    take_ext(e[0], e + 1, next - 3, h, f);
    pos += next;
    next = get16(&b[pos - 2]);
  }
  if (have_crc) {
    b[crc_at] = 0;
    b[crc_at + 1] = 0;
    if (lzh::crc16(0, b.data(), b.size()) != header_crc) return HeaderParse::damaged;
  }
  h.comp_size = f.field7;
  out.data_offset = offset + total;
  return HeaderParse::member;
}

}  // namespace

HeaderParse parse_header(ByteReader& in, uint64_t offset, uint64_t file_size, HeaderAt& out) {
  out = HeaderAt();
  out.header_offset = offset;
  if (offset >= file_size) return HeaderParse::end;
  uint8_t base[kLevel2BaseSize];
  size_t got = in.read_at(offset, base, sizeof base);
  // A zero first byte is the end marker, unless the bytes are a level-2 header whose
  // size is a multiple of 256: its level byte and method tell it apart.
  if (got >= 1 && base[0] == 0 && !(got >= kLevel2BaseSize && method_shape(base + 2) && base[20] == 2)) {
    return HeaderParse::end;
  }
  if (got < 22) return got >= 7 && method_shape(base + 2) ? HeaderParse::damaged : HeaderParse::not_header;
  if (!method_shape(base + 2)) return HeaderParse::not_header;
  MemberHeader& h = out.h;
  h.method.assign(reinterpret_cast<const char*>(base + 2), 5);
  const MethodInfo* known = find_method(h.method);
  h.is_dir = known && known->is_dir;
  h.level = base[20];
  Fields f;
  f.field7 = get32(base + 7);
  h.orig_size = get32(base + 11);
  HeaderParse r;
  if (h.level == 0 || h.level == 1)
    r = parse_level01(in, base, file_size, out, f);
  else if (h.level == 2)
    r = parse_level2(in, base, out, f);
  else
    return HeaderParse::unsupported;
  if (r != HeaderParse::member) return r;

  PathParts dir = split_path(f.dir_bytes, false);
  // Level 0 and 1 writers keep the whole path in the name, some with '/'.
  PathParts name = split_path(f.name_bytes, h.level != 2);
  h.path = dir;
  h.path.insert(h.path.end(), name.begin(), name.end());
  h.unicode_path = unicode_member_path(f.unicode, h.is_dir, dir, name);
  if (h.is_dir && h.comp_size != 0) return HeaderParse::damaged;
  if (out.data_offset > file_size || h.comp_size > file_size - out.data_offset) return HeaderParse::damaged;
  out.end_offset = out.data_offset + h.comp_size;
  return HeaderParse::member;
}

}  // namespace zubo
