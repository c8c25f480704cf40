#include "names.h"

namespace zubo {

PathParts split_path(const std::string& path, bool slash_too) {
  PathParts parts;
  std::string cur;
  auto flush = [&]() {
    if (!cur.empty() && cur != ".") parts.push_back(cur);
    cur.clear();
  };
  for (size_t i = 0; i < path.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(path[i]);
    if (sjis_pair_at(path, i)) {
      cur += path[i];
      cur += path[i + 1];
      ++i;
    } else if (c == '\\' || c == 0xFF || (slash_too && c == '/')) {
      flush();
    } else {
      cur += path[i];
    }
  }
  flush();
  return parts;
}

bool storable_name(const std::string& part) {
  if (part.empty()) return false;
  for (size_t i = 0; i < part.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(part[i]);
    if (sjis_lead_byte(c)) {
      if (!sjis_pair_at(part, i)) return false;
      ++i;
    } else if (c == 0 || c == '\\' || c == '/' || c == 0x80 || c == 0xA0 || c >= 0xFD) {
      return false;
    }
  }
  return true;
}

std::string join_path(const PathParts& parts, char sep) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) s += sep;
    s += parts[i];
  }
  return s;
}

std::string path_key(const PathParts& parts) {
  std::string key;
  for (size_t p = 0; p < parts.size(); ++p) {
    if (p) key += '\0';
    const std::string& s = parts[p];
    for (size_t i = 0; i < s.size(); ++i) {
      uint8_t c = static_cast<uint8_t>(s[i]);
      if (sjis_pair_at(s, i)) {
        key += s[i];
        key += s[i + 1];
        ++i;
      } else if (c >= 'a' && c <= 'z') {
        key += static_cast<char>(c - 'a' + 'A');
      } else {
        key += s[i];
      }
    }
  }
  return key;
}

bool has_extension(const std::string& path) {
  PathParts parts = split_path(path, true);
  if (parts.empty()) return false;
  const std::string& last = parts.back();
  for (size_t i = 0; i < last.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(last[i]);
    if (sjis_pair_at(last, i)) {
      ++i;
    } else if (c == '.' && i > 0) {
      return true;
    }
  }
  return false;
}

bool ends_with_separator(const std::string& path, char sep) {
  bool last_sep = false;
  for (size_t i = 0; i < path.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(path[i]);
    if (sjis_pair_at(path, i)) {
      last_sep = false;
      ++i;
    } else {
      last_sep = c == static_cast<uint8_t>(sep) || c == '/';
    }
  }
  return last_sep;
}

}  // namespace zubo
