// Member headers, written and read.
//
// We write level-2 headers only: a 16-bit total size, the base fields, then
// extended headers (CRC of the header, name, folder, the code page of the name and,
// where CP932 has no exact form for it, the name and folder in UTF-16, MS-DOS
// attributes, Windows times, 64-bit sizes). We read levels 0 to 3 as other archivers wrote them:
// extended headers of other types skipped by their size, '/' as well as '\' in
// level-0/1 names, the Amiga's NUL ending a name (a comment follows it), the
// OS-9/68k level-2 header whose total size is 2 short, and Unix links stored as
// `link|target`. Names a 0x46 header declares in a code page other than 932 are
// kept split by that code page's rules, for the reader to convert with the file
// system's converters (the engine has none of its own). Field offsets are named in
// header_layout.h.
//
// Invariants:
// - A header we write is never a multiple of 256 bytes long (its first byte would be
//   0, which readers that look at the first byte alone take for the end marker).
// - A header is read through ByteReader with every length checked against what was
//   read and against the file: nothing in the file makes the reader go past one
//   header's bytes, loop, or announce data beyond the end of the file.
// - Level 0 and 1 headers carry a checksum and level-2/3 headers may carry a CRC; a
//   header that fails its check is damaged, never half-taken.
// - An extended-header chain must end inside the header's stated size; the only
//   exception is the OS-9 form (no CRC, the chain ending exactly 2 bytes later).
#include "header.h"

#include <algorithm>
#include <cstring>

#include "codec/codec.h"
#include "header_layout.h"
#include "methods.h"
#include "unicode_names.h"

namespace zubo {

namespace {

// A stored path that begins with a separator names a path from the root.
bool starts_at_root(const std::string& b) {
  return !b.empty() && (b[0] == '/' || b[0] == '\\' || static_cast<uint8_t>(b[0]) == 0xFF);
}
bool starts_at_root_u16(const std::u16string& u) {
  return !u.empty() && (u[0] == u'/' || u[0] == u'\\' || u[0] == kUnicodeFolderEnd);
}

constexpr size_t kLevel2BaseSize = hdr::kL2BaseSize;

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

}  // namespace

int64_t filetime_to_unix(uint64_t ft) {
  if (ft < kFiletimeUnixEpoch) return 0;
  return static_cast<int64_t>((ft - kFiletimeUnixEpoch) / kFiletimeUnitsPerSecond);
}

uint64_t unix_to_filetime(int64_t unix_seconds) {
  return static_cast<uint64_t>(unix_seconds < 0 ? 0 : unix_seconds) * kFiletimeUnitsPerSecond + kFiletimeUnixEpoch;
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
  put16(out, hdr::kL2TotalSizeAt, static_cast<uint32_t>(size));
  std::memcpy(&out[hdr::kMethodAt], h.method.data(), hdr::kMethodBytes);
  put32(out, hdr::kCompSizeAt, h.comp_size & 0xFFFFFFFFULL);
  put32(out, hdr::kOrigSizeAt, h.orig_size & 0xFFFFFFFFULL);
  put32(out, hdr::kTimeAt, static_cast<uint64_t>(h.unix_time < 0 ? 0 : h.unix_time));
  out[hdr::kAttrAt] = hdr::kReservedByte;
  out[hdr::kLevelAt] = 2;
  put16(out, hdr::kL2CrcAt, h.is_dir ? 0 : h.crc);
  // Windows: readers keep names as they are (with 'M' one lower-cases all-capital names)
  out[hdr::kL2OsAt] = hdr::kOsWindows;
  put16(out, hdr::kL2FirstExtAt, 5);  // the header CRC comes first
  size_t crc_at = out.size() + 1;
  out.push_back(hdr::kExtHeaderCrc);
  append16(out, 0);
  append16(out, static_cast<uint32_t>(3 + name.size()));
  out.push_back(hdr::kExtName);
  out.insert(out.end(), name.begin(), name.end());
  struct Ext {
    uint8_t type;
    std::vector<uint8_t> data;
  };
  std::vector<Ext> rest;
  if (!dir.empty() || l.empty_dir_header) rest.push_back({hdr::kExtDir, std::vector<uint8_t>(dir.begin(), dir.end())});
  for (const NameExtHeader& e : l.name_exts) rest.push_back({e.type, e.data});
  if (l.attributes) {
    std::vector<uint8_t> a;
    append16(a, h.attributes & 0xFFFF);
    rest.push_back({hdr::kExtAttributes, a});
  }
  if (h.has_times) {
    std::vector<uint8_t> t;
    append64(t, h.times.creation);
    append64(t, h.times.last_write);
    append64(t, h.times.last_access);
    rest.push_back({hdr::kExtWinTimes, t});
  }
  if (l.sizes64) {
    std::vector<uint8_t> s;
    append64(s, h.comp_size);
    append64(s, h.orig_size);
    rest.push_back({hdr::kExtSizes64, s});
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

// What the extended headers can say, the raw name fields, and the header's own CRC.
struct Fields {
  uint64_t field7 = 0;  // compressed size (level 2/3, or level 0/1 with the extended headers)
  std::string name_bytes, dir_bytes;
  bool have_crc = false;
  uint16_t header_crc = 0;
  size_t crc_at = 0;  // offset of the CRC's two bytes in the header
  UnicodeNameFields unicode;
};

void take_ext(uint8_t type, const uint8_t* d, size_t n, MemberHeader& h, Fields& f) {
  switch (type) {
    case hdr::kExtName:
      f.name_bytes.assign(reinterpret_cast<const char*>(d), n);
      break;
    case hdr::kExtDir:
      f.dir_bytes.assign(reinterpret_cast<const char*>(d), n);
      break;
    case kExtUnicodeName:
    case kExtUnicodeFolders:
      take_unicode_name_ext(type, d, n, f.unicode);
      break;
    case kExtCodePage:
      if (n >= 4) h.code_page = get32(d);
      break;
    case hdr::kExtAttributes:
      if (n >= 2) h.attributes = get16(d);
      break;
    case hdr::kExtWinTimes:
      if (n >= 24) {
        h.has_times = true;
        h.times.creation = get64(d);
        h.times.last_write = get64(d + 8);
        h.times.last_access = get64(d + 16);
      }
      break;
    case hdr::kExtSizes64:
      if (n >= 16) {
        f.field7 = get64(d);
        h.orig_size = get64(d + 8);
      }
      break;
    default:  // comments, Unix ids and times, OS/2 attributes, ...: skipped by their size
      break;
  }
}

uint64_t get_size(const uint8_t* p, size_t width) { return width == 2 ? get16(p) : get32(p); }

// Walks the extended headers held in b from `pos`, the first of `first` bytes, each
// ending in a size field of `width` bytes, none reaching past `limit`. Returns where
// the chain ends, or 0 when a size is impossible.
size_t walk_chain(const std::vector<uint8_t>& b, size_t pos, uint64_t first, size_t width, size_t limit,
                  MemberHeader& h, Fields& f) {
  uint64_t next = first;
  while (next != 0) {
    if (next < 1 + width || next > limit - pos) return 0;
    const uint8_t* e = &b[pos];
    const size_t n = static_cast<size_t>(next);
    if (e[0] == hdr::kExtHeaderCrc && n >= 3 + width) {
      f.have_crc = true;
      f.crc_at = pos + 1;
      f.header_crc = static_cast<uint16_t>(get16(e + 1));
    }
    take_ext(e[0], e + 1, n - 1 - width, h, f);
    pos += n;
    next = get_size(&b[pos - width], width);
  }
  return pos;
}

// The header CRC of level 2 and 3 covers the whole header with its own field zeroed.
bool header_crc_matches(std::vector<uint8_t> b, size_t size, const Fields& f) {
  if (!f.have_crc) return true;
  b[f.crc_at] = 0;
  b[f.crc_at + 1] = 0;
  return lzh::crc16(0, b.data(), size) == f.header_crc;
}

// Level 0 and 1: a one-byte header size and checksum; level 1 adds extended headers
// after the base header, whose sizes count in the compressed size field.
HeaderParse parse_level01(ByteReader& in, const uint8_t* base, uint64_t file_size, HeaderAt& out, Fields& f) {
  MemberHeader& h = out.h;
  const uint64_t offset = out.header_offset;
  size_t total = base[hdr::kL01SizeAt] + hdr::kL01SizeBias;
  if (total < hdr::kL01MinSize) return HeaderParse::damaged;  // shorter than the fixed fields and the CRC
  std::vector<uint8_t> b(total);
  if (in.read_at(offset, b.data(), total) != total) return HeaderParse::damaged;
  unsigned sum = 0;
  for (size_t i = hdr::kL01SizeBias; i < total; ++i) sum += b[i];
  if ((sum & 0xFF) != b[hdr::kL01ChecksumAt]) return HeaderParse::damaged;
  size_t namelen = b[hdr::kL01NameLenAt];
  const size_t crc_at = hdr::kL01NameAt + namelen;
  size_t need = crc_at + 2 + (h.level == 1 ? 3 : 0);
  if (need > total) return HeaderParse::damaged;
  f.name_bytes.assign(reinterpret_cast<const char*>(&b[hdr::kL01NameAt]), namelen);
  // The Amiga's archivers end the name with a NUL and put a file comment after it.
  f.name_bytes = f.name_bytes.substr(0, f.name_bytes.find('\0'));
  h.crc = static_cast<uint16_t>(get16(&b[crc_at]));
  // Level 1 names the writer's system after the CRC; level-0 writers that add bytes there do too.
  if (total > crc_at + 2) h.os = b[crc_at + 2];
  h.attributes = b[hdr::kAttrAt];
  h.unix_time = dos_time_to_unix(get32(&b[hdr::kTimeAt]));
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
// CRC-16 of the whole header. An OS-9/68k archiver writes a total 2 bytes short of
// the header it wrote, and no CRC: its chain, intact, ends exactly 2 bytes later.
HeaderParse parse_level2(ByteReader& in, const uint8_t* base, uint64_t file_size, HeaderAt& out, Fields& f) {
  MemberHeader& h = out.h;
  const uint64_t offset = out.header_offset;
  const size_t total = get16(base + hdr::kL2TotalSizeAt);
  if (total < hdr::kL2BaseSize) return HeaderParse::damaged;
  // The 2 bytes after the stated size are read too, for the OS-9 form; they may be
  // missing (the end of the file) or data, which only a chain ending there uses.
  std::vector<uint8_t> b(static_cast<size_t>(std::min<uint64_t>(total + 2, file_size - offset)));
  const size_t avail = in.read_at(offset, b.data(), b.size());
  if (avail < total) return HeaderParse::damaged;
  b.resize(avail);
  h.crc = static_cast<uint16_t>(get16(&b[hdr::kL2CrcAt]));
  h.unix_time = get32(&b[hdr::kTimeAt]);
  h.os = b[hdr::kL2OsAt];
  const size_t end = walk_chain(b, hdr::kL2BaseSize, get16(&b[hdr::kL2FirstExtAt]), hdr::kL2ExtSizeBytes, avail, h, f);
  if (end == 0) return HeaderParse::damaged;
  size_t size = total;
  if (end > total) {
    if (end != total + 2 || f.have_crc) return HeaderParse::damaged;
    size = end;
  }
  if (!header_crc_matches(b, size, f)) return HeaderParse::damaged;
  h.comp_size = f.field7;
  out.data_offset = offset + size;
  return HeaderParse::member;
}

// Level 3: level 2 with 4-byte sizes; the total header size at 24. Bounded like the
// other levels: no header may claim more than kMaxLevel3Header bytes.
constexpr uint64_t kMaxLevel3Header = 1u << 20;

HeaderParse parse_level3(ByteReader& in, const uint8_t* base, uint64_t file_size, HeaderAt& out, Fields& f) {
  MemberHeader& h = out.h;
  const uint64_t offset = out.header_offset;
  if (get16(base + hdr::kL3WordSizeAt) != 4) return HeaderParse::damaged;
  uint8_t total_field[4];
  if (in.read_at(offset + hdr::kL3TotalSizeAt, total_field, 4) != 4) return HeaderParse::damaged;
  const uint64_t total = get32(total_field);
  if (total < hdr::kL3BaseSize || total > kMaxLevel3Header || total > file_size - offset) return HeaderParse::damaged;
  const size_t size = static_cast<size_t>(total);
  std::vector<uint8_t> b(size);
  if (in.read_at(offset, b.data(), size) != size) return HeaderParse::damaged;
  h.crc = static_cast<uint16_t>(get16(&b[hdr::kL3CrcAt]));
  h.unix_time = get32(&b[hdr::kTimeAt]);
  h.os = b[hdr::kL3OsAt];
  const size_t end = walk_chain(b, hdr::kL3BaseSize, get32(&b[hdr::kL3FirstExtAt]), hdr::kL3ExtSizeBytes, size, h, f);
  if (end == 0) return HeaderParse::damaged;
  if (!header_crc_matches(b, size, f)) return HeaderParse::damaged;
  h.comp_size = f.field7;
  out.data_offset = offset + size;
  return HeaderParse::member;
}

// Where a Unix archiver's `link|target` name has its '|' (never a trail byte), or npos.
size_t link_bar(const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (sjis_pair_at(name, i)) {
      ++i;
    } else if (name[i] == '|') {
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

HeaderParse parse_header(ByteReader& in, uint64_t offset, uint64_t file_size, HeaderAt& out) {
  out = HeaderAt();
  out.header_offset = offset;
  if (offset >= file_size) return HeaderParse::end;
  uint8_t base[hdr::kL2BaseSize];
  size_t got = in.read_at(offset, base, sizeof base);
  // A zero first byte is the end marker, unless the bytes are a level-2 header whose
  // size is a multiple of 256: its level byte and method tell it apart.
  if (got >= 1 && base[0] == 0 &&
      !(got >= hdr::kL2BaseSize && looks_like_method(base + hdr::kMethodAt) && base[hdr::kLevelAt] == 2)) {
    return HeaderParse::end;
  }
  if (got <= hdr::kLevelAt) {
    return got >= hdr::kMethodAt + hdr::kMethodBytes && looks_like_method(base + hdr::kMethodAt)
               ? HeaderParse::damaged
               : HeaderParse::not_header;
  }
  if (!looks_like_method(base + hdr::kMethodAt)) return HeaderParse::not_header;
  MemberHeader& h = out.h;
  h.method.assign(reinterpret_cast<const char*>(base + hdr::kMethodAt), hdr::kMethodBytes);
  const MethodInfo* known = find_method(h.method);
  h.is_dir = known && known->is_dir;
  h.level = base[hdr::kLevelAt];
  Fields f;
  f.field7 = get32(base + hdr::kCompSizeAt);
  h.orig_size = get32(base + hdr::kOrigSizeAt);
  HeaderParse r = HeaderParse::damaged;
  if (h.level > 3) return HeaderParse::unsupported;
  if (h.level == 0 || h.level == 1) {
    r = parse_level01(in, base, file_size, out, f);
  } else if (got < hdr::kL2BaseSize) {
    r = HeaderParse::damaged;
  } else if (h.level == 2) {
    r = parse_level2(in, base, file_size, out, f);
  } else if (h.level == 3) {
    r = parse_level3(in, base, file_size, out, f);
  }
  if (r != HeaderParse::member) return r;

  // Archivers on Unix store a symbolic link as `link|target`; a Windows name never
  // holds a '|', so names of our own ('w') are never taken for links.
  std::string name_bytes = f.name_bytes;
  const size_t bar = h.os == hdr::kOsWindows ? std::string::npos : link_bar(name_bytes);
  if (bar != std::string::npos) {
    h.is_link = true;
    h.link_target = name_bytes.substr(bar + 1);
    name_bytes.resize(bar);
  }
  PathParts dir = split_path(f.dir_bytes, false);
  // Level 0 and 1 writers keep the whole path in the name, some with '/'.
  PathParts name = split_path(name_bytes, h.level < 2);
  h.path = dir;
  h.path.insert(h.path.end(), name.begin(), name.end());
  h.unicode_path = unicode_member_path(f.unicode, h.is_dir, dir, name);
  // Names declared in another code page are split by its rules, to be converted once
  // a file system is at hand (its converters).
  if (h.code_page != 0 && h.code_page != kCodePageCp932) {
    h.code_page_path = split_code_page_path(h.code_page, f.dir_bytes, true, false);
    const PathParts cp_name = split_code_page_path(h.code_page, name_bytes, false, h.level < 2);
    h.code_page_path.insert(h.code_page_path.end(), cp_name.begin(), cp_name.end());
  }
  h.absolute = starts_at_root(f.dir_bytes.empty() ? name_bytes : f.dir_bytes) ||
               starts_at_root_u16(f.unicode.has_folders ? f.unicode.folders : f.unicode.name);
  if (h.is_dir && h.comp_size != 0) return HeaderParse::damaged;
  if (out.data_offset > file_size || h.comp_size > file_size - out.data_offset) return HeaderParse::damaged;
  out.end_offset = out.data_offset + h.comp_size;
  return HeaderParse::member;
}

}  // namespace zubo
