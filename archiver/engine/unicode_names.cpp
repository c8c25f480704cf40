#include "unicode_names.h"

namespace zubo {

namespace {

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the character at s[i], advancing i; false for bytes that are no UTF-8.
bool next_code_point(const std::string& s, size_t& i, uint32_t& c) {
  const uint8_t b = static_cast<uint8_t>(s[i]);
  size_t more;
  uint32_t min;
  if (b < 0x80) {
    c = b;
    ++i;
    return true;
  } else if (b >= 0xC2 && b <= 0xDF) {
    more = 1, min = 0x80, c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more = 2, min = 0x800, c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    more = 3, min = 0x10000, c = b & 0x07;
  } else {
    return false;
  }
  if (i + more >= s.size()) return false;
  for (size_t k = 1; k <= more; ++k) {
    const uint8_t t = static_cast<uint8_t>(s[i + k]);
    if ((t & 0xC0) != 0x80) return false;
    c = (c << 6) | (t & 0x3F);
  }
  if (c < min || c > 0x10FFFF) return false;
  i += more + 1;
  return true;
}

void append16le(std::vector<uint8_t>& v, const std::u16string& s) {
  for (char16_t u : s) {
    v.push_back(static_cast<uint8_t>(u));
    v.push_back(static_cast<uint8_t>(u >> 8));
  }
}

std::u16string read16le(const uint8_t* d, size_t n) {
  std::u16string s;
  for (size_t i = 0; i + 1 < n; i += 2) s += static_cast<char16_t>(d[i] | (d[i + 1] << 8));
  return s;
}

bool has_high_byte(const PathParts& parts) {
  for (const std::string& p : parts) {
    for (char c : p) {
      if (static_cast<uint8_t>(c) >= 0x80) return true;
    }
  }
  return false;
}

// Splits UTF-16 at U+FFFF, '\' and '/' into UTF-8 components, dropping empty and "."
// ones as split_path does.
PathParts split_unicode(const std::u16string& s) {
  PathParts parts;
  std::u16string cur;
  auto flush = [&]() {
    if (!cur.empty() && cur != u".") parts.push_back(utf16_to_utf8(cur));
    cur.clear();
  };
  for (char16_t u : s) {
    if (u == kUnicodeFolderEnd || u == u'\\' || u == u'/') {
      flush();
    } else {
      cur += u;
    }
  }
  flush();
  return parts;
}

// CP932 components read as Unicode where that needs no table: ASCII only.
bool ascii_parts(const PathParts& cp932, PathParts& out) {
  for (const std::string& p : cp932) {
    for (char c : p) {
      if (static_cast<uint8_t>(c) >= 0x80) return false;
    }
    out.push_back(p);
  }
  return true;
}

}  // namespace

bool utf8_to_utf16(const std::string& in, std::u16string& out) {
  out.clear();
  for (size_t i = 0; i < in.size();) {
    uint32_t c;
    if (!next_code_point(in, i, c)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return true;
}

std::string utf16_to_utf8(const std::u16string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);  // a lone surrogate as its own three bytes
  }
  return out;
}

bool split_characters(const std::string& utf8, std::vector<std::string>& chars) {
  chars.clear();
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    uint32_t c;
    if (!next_code_point(utf8, i, c)) return false;
    chars.push_back(utf8.substr(start, i - start));
  }
  return true;
}

std::vector<NameExtHeader> name_ext_headers(const MemberHeader& h) {
  std::vector<NameExtHeader> out;
  if (has_high_byte(h.path)) {
    NameExtHeader cp{kExtCodePage, {}};
    for (int i = 0; i < 4; ++i) cp.data.push_back(static_cast<uint8_t>(kCodePageCp932 >> (8 * i)));
    out.push_back(cp);
  }
  if (h.unicode_path.empty()) return out;
  const size_t nfolders = h.is_dir ? h.unicode_path.size() : h.unicode_path.size() - 1;
  if (!h.is_dir) {
    NameExtHeader name{kExtUnicodeName, {}};
    std::u16string u;
    utf8_to_utf16(h.unicode_path.back(), u);
    append16le(name.data, u);
    out.push_back(name);
  }
  if (nfolders > 0) {
    NameExtHeader folders{kExtUnicodeFolders, {}};
    for (size_t i = 0; i < nfolders; ++i) {
      std::u16string u;
      utf8_to_utf16(h.unicode_path[i], u);
      u += kUnicodeFolderEnd;
      append16le(folders.data, u);
    }
    out.push_back(folders);
  }
  return out;
}

void take_unicode_name_ext(uint8_t type, const uint8_t* data, size_t n, UnicodeNameFields& f) {
  if (type == kExtUnicodeName) {
    f.has_name = true;
    f.name = read16le(data, n);
  } else if (type == kExtUnicodeFolders) {
    f.has_folders = true;
    f.folders = read16le(data, n);
  }
}

PathParts unicode_member_path(const UnicodeNameFields& f, bool is_dir, const PathParts& cp932_folders,
                              const PathParts& cp932_name) {
  if (!f.has_name && !f.has_folders) return PathParts();
  PathParts path;
  if (f.has_folders) {
    path = split_unicode(f.folders);
  } else if (!ascii_parts(cp932_folders, path)) {
    return PathParts();
  }
  if (!is_dir) {
    if (f.has_name) {
      PathParts name = split_unicode(f.name);
      path.insert(path.end(), name.begin(), name.end());
    } else if (!ascii_parts(cp932_name, path)) {
      return PathParts();
    }
  }
  return path;
}

PathParts split_code_page_path(uint32_t code_page, const std::string& bytes, bool dir_field, bool slash_too) {
  // The double-byte code pages: lead bytes 0x81-0xFE (0x9F/0xE0-0xFC for 932), second
  // bytes from 0x40, which include '\\' (and, outside 932's rules, nothing above 0xFE).
  const bool sjis = code_page == kCodePageCp932;
  const bool dbcs = code_page == 936 || code_page == 949 || code_page == 950;
  PathParts parts;
  std::string cur;
  auto flush = [&]() {
    if (!cur.empty() && cur != ".") parts.push_back(cur);
    cur.clear();
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(bytes[i]);
    const bool pair = sjis ? sjis_pair_at(bytes, i)
                           : dbcs && c >= 0x81 && c <= 0xFE && i + 1 < bytes.size() &&
                                 static_cast<uint8_t>(bytes[i + 1]) >= 0x40 &&
                                 static_cast<uint8_t>(bytes[i + 1]) <= 0xFE;
    if (pair) {
      cur += bytes[i];
      cur += bytes[++i];
    } else if (c == '\\' || (slash_too && c == '/') || (dir_field && c == 0xFF)) {
      flush();
    } else {
      cur += bytes[i];
    }
  }
  flush();
  return parts;
}

}  // namespace zubo
