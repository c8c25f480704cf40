#include "member_paths.h"

#include "unicode_names.h"

namespace zubo {

namespace {

bool has_separator_or_nul(const std::string& s) {
  for (char c : s) {
    if (c == '\\' || c == '/' || c == '\0') return true;
  }
  return false;
}

// The key of one component compared by its characters: ASCII letters folded, marked
// with a leading 0xFF (which no CP932 component holds) so that it never equals the
// key of a CP932 one.
std::string unicode_key(const std::string& s) {
  std::string key = "\xFF";
  for (char c : s) key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return key;
}

// Where a CP932 name's extension starts: at its last '.' that is not the first byte
// and not the second byte of a double-byte character (name.size() when it has none).
size_t extension_at(const std::string& name) {
  size_t dot = name.size();
  for (size_t i = 0; i < name.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(name[i]);
    if (sjis_pair_at(name, i)) {
      ++i;
    } else if (c == '.' && i > 0) {
      dot = i;
    }
  }
  return dot;
}

}  // namespace

bool exact_cp932(FileSystem& fs, const std::string& unicode, std::string& cp932) {
  return fs.unicode_to_cp932(unicode, cp932) && storable_name(cp932);
}

std::string fallback_name(FileSystem& fs, const std::string& unicode) {
  std::vector<std::string> chars;
  std::string out;
  if (!split_characters(unicode, chars)) return std::string(1, kFallbackChar);
  for (const std::string& ch : chars) {
    std::string c;
    out += exact_cp932(fs, ch, c) ? c : std::string(1, kFallbackChar);
  }
  return out;
}

std::string numbered_name(const std::string& name, unsigned n) {
  const size_t at = extension_at(name);
  return name.substr(0, at) + "~" + std::to_string(n) + name.substr(at);
}

bool member_name(FileSystem& fs, const std::string& native, MemberName& out) {
  out = MemberName();
  if (native.empty()) return false;
  if (fs.names_are_cp932()) {
    if (!storable_name(native)) return false;
    out.cp932 = native;
    return true;
  }
  if (!fs.native_to_unicode(native, out.unicode) || out.unicode.empty() || has_separator_or_nul(out.unicode)) {
    return false;
  }
  out.exact = exact_cp932(fs, out.unicode, out.cp932);
  if (!out.exact) out.cp932 = fallback_name(fs, out.unicode);
  return true;
}

std::string member_key(FileSystem& fs, const PathParts& path, const PathParts& unicode_path) {
  const bool by_unicode = !unicode_path.empty() && unicode_path.size() == path.size();
  std::string key;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) key += '\0';
    std::string cp932 = path[i];
    if (!by_unicode || exact_cp932(fs, unicode_path[i], cp932)) {
      key += path_key({cp932});
    } else {
      key += unicode_key(unicode_path[i]);
    }
  }
  return key;
}

bool unicode_extraction_parts(const PathParts& stored, PathParts& out) {
  out.clear();
  for (size_t k = 0; k < stored.size(); ++k) {
    const std::string& s = stored[k];
    if (k == 0 && !s.empty() && (s[0] == '/' || s[0] == '\\')) return false;
    std::string cur;
    for (char c : s) {
      if (c == '\0') return false;
      if (c == '/' || c == '\\') {
        if (!cur.empty() && cur != ".") out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty() && cur != ".") out.push_back(cur);
  }
  return parts_stay_below(out);
}

bool parts_stay_below(const PathParts& parts) {
  for (const std::string& p : parts) {
    if (p == "..") return false;
  }
  if (!parts.empty() && parts[0].size() == 2 && parts[0][1] == ':') {
    const char d = parts[0][0];
    if ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) return false;
  }
  return true;
}

bool is_cp932_form_of(FileSystem& fs, const std::string& cp932, const std::string& unicode) {
  // A name with an exact form is numbered too when it equals another member's
  // replaced form (settle_member_paths).
  std::string base;
  if (!exact_cp932(fs, unicode, base)) base = fallback_name(fs, unicode);
  if (cp932 == base) return true;
  // numbered_name(base, n): "~n" (n >= 2, no leading zero) where the extension starts.
  const size_t at = extension_at(base);
  const std::string ext = base.substr(at);
  if (cp932.size() < base.size() + 2 || cp932.compare(0, at, base, 0, at) != 0 || cp932[at] != '~' ||
      cp932.compare(cp932.size() - ext.size(), ext.size(), ext) != 0) {
    return false;
  }
  const std::string digits = cp932.substr(at + 1, cp932.size() - ext.size() - at - 1);
  if (digits.empty() || digits[0] == '0' || digits.size() > 9) return false;
  for (char d : digits) {
    if (d < '0' || d > '9') return false;
  }
  return std::stoul(digits) >= 2;
}

void resolve_names(FileSystem& fs, MemberHeader& h) {
  if (!h.code_page_path.empty()) {
    PathParts unicode;
    for (const std::string& part : h.code_page_path) {
      std::string u;
      if (!fs.code_page_to_unicode(h.code_page, part, u) || u.empty() || u.find('\0') != std::string::npos) break;
      unicode.push_back(u);
    }
    h.code_page_unread = unicode.size() != h.code_page_path.size();
    PathParts().swap(h.code_page_path);
    if (!h.code_page_unread) {
      // The bytes are no CP932 form of anything; beside UTF-16 names they must say the same.
      h.path_not_cp932_form = true;
      if (h.unicode_path.empty()) {
        h.unicode_path = std::move(unicode);
      } else {
        h.names_disagree = h.unicode_path != unicode;
      }
      return;
    }
  }
  if (h.unicode_path.empty()) return;
  bool agree = h.unicode_path.size() == h.path.size();
  for (size_t i = 0; agree && i < h.path.size(); ++i) agree = is_cp932_form_of(fs, h.path[i], h.unicode_path[i]);
  h.names_disagree = h.path_not_cp932_form = !agree;
}

PathParts cp932_written_path(FileSystem& fs, const MemberHeader& h, const PathParts& cp932, const PathParts& unicode) {
  if (!h.path_not_cp932_form || unicode.empty()) return cp932;
  PathParts out;
  for (const std::string& u : unicode) out.push_back(fallback_name(fs, u));
  return out;
}

bool written_member_parts(FileSystem& fs, const MemberHeader& h, const PathParts& cp932, const PathParts& unicode,
                          PathParts& out) {
  out.clear();
  for (const std::string& u : unicode) {
    std::string native;
    if (!fs.unicode_to_native(u, native)) break;
    out.push_back(native);
  }
  if (!unicode.empty() && out.size() == unicode.size()) return true;
  out.clear();
  for (const std::string& p : cp932_written_path(fs, h, cp932, unicode)) {
    std::string local;
    if (!fs.from_archive_name(p, local)) return false;
    out.push_back(local);
  }
  return true;
}

uint64_t path_parts_cost(const PathParts& parts) {
  uint64_t n = parts.size() * sizeof(std::string);
  for (const std::string& p : parts) n += p.size() > 15 ? p.size() + 1 : 0;
  return n;
}

uint64_t member_list_cost(const MemberHeader& h) {
  return sizeof(HeaderAt) + 32 + path_parts_cost(h.path) + path_parts_cost(h.unicode_path) +
         path_parts_cost(h.code_page_path) + path_parts_cost({h.shown});
}

}  // namespace zubo
