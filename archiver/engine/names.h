// Member paths in CP932, the bytes of the 0x01/0x02 headers and of the command line's
// names (the caller's ANSI bytes, Shift-JIS under code page 932). A path is held as
// its list of components, so that a 0x5C byte inside a double-byte character never
// gets mistaken for a separator. Names CP932 has no form for are also held in UTF-16
// (member_paths.h, unicode_names.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zubo {

// The lead bytes of code page 932. Archive names are CP932 whatever machine reads or
// writes them, and the engine also runs where there is no ANSI code page, so the
// library (and the help compiler, whose file is CP932 too) take this fixed table.
// The program itself asks the system (IsDBCSLeadByte): its paths come from and go to
// the ANSI calls of the code page it runs under, 932 on the systems it is made for.
inline bool sjis_lead_byte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
// The bytes that can follow a lead byte as the second byte of a character.
inline bool sjis_trail_byte(uint8_t c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// True when s[i] starts a double-byte character: a lead byte followed by a byte that
// can be its second byte. Every walk over CP932 bytes in the engine steps by this rule.
// NUL, '.', '/' and 0xFF are never second bytes, so after a stray lead byte (UTF-8
// text read as CP932: 能力 ends in 0x9B) they keep their meaning; '\' and '|' can
// be, and are then part of the character.
inline bool sjis_pair_at(const std::string& s, size_t i) {
  return i + 1 < s.size() && sjis_lead_byte(static_cast<uint8_t>(s[i])) &&
         sjis_trail_byte(static_cast<uint8_t>(s[i + 1]));
}

using PathParts = std::vector<std::string>;

// Splits at '\' and at the 0xFF separator of level-2 directory headers, and also at '/'
// when slash_too is set. The second byte of a double-byte character is never a separator
// (0x5C can be one; '/' and 0xFF cannot, so they separate even after a stray lead byte).
// Empty components (doubled or trailing separators) are dropped, and so are "." parts.
PathParts split_path(const std::string& path, bool slash_too);

// True when one path component can be a member name: valid CP932 throughout (every
// lead byte followed by a trail byte, none of the bytes CP932 leaves undefined), and no
// '\', '/' or NUL of its own. A name ending in a lone lead byte is refused, as a reader
// would take the separator after it for the character's second byte.
bool storable_name(const std::string& part);

// Joins with the given separator ('\' for display, '/' for POSIX paths).
std::string join_path(const PathParts& parts, char sep);

// The key under which two member paths compare equal the way Windows compares file
// names: ASCII letters without regard to case, double-byte characters byte for byte.
std::string path_key(const PathParts& parts);

// True when path ends in `sep` or '/', a trailing byte of a double-byte character not
// counting ('/' separates on both systems; '\\' only where it is the separator).
bool ends_with_separator(const std::string& path, char sep);

// True when the last component of path (split as above, '/' included) has a '.'
// that is not its first byte, i.e. the name carries an extension.
bool has_extension(const std::string& path);

}  // namespace zubo
