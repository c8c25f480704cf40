// Member names in UTF-16: the extended headers that carry a name exactly where CP932
// has no form for it, and the code page that says how to read the CP932 ones.
//
// Layouts (each extended header is type, data, then the 2-byte size of the next):
// - 0x44: the file name in UTF-16LE, without folders and without a terminating NUL.
// - 0x45: the folder path in UTF-16LE, each folder followed by U+FFFF (as 0x02 follows
//   each folder with the byte 0xFF); readers refuse the header when the last folder
//   has no separator after it.
// - 0x46: a 4-byte code page number: the 0x01/0x02 names are in it. We write 932 (our
//   CP932 names are Shift-JIS); others write 65001, 1252, 936, ..., which the reader
//   converts through the file system's converters (member_paths.h, resolve_names).
//
// Readers take the last name header they meet, and read the UTF-16 ones in the code
// page of a 0x46 met before them: our headers therefore come in the order 0x01, 0x02,
// 0x46, 0x44, 0x45, and a member with UTF-16 names carries both of them (a reader that
// finds one UTF-16 header joins it with the CP932 other as if that were UTF-16 too).
//
// The engine holds UTF-16 names as UTF-8 strings, one per path component. Names on
// Windows may hold a lone surrogate; it is kept as its own three-byte sequence, so
// that UTF-16 to UTF-8 and back gives the same units.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "header.h"
#include "header_layout.h"
#include "names.h"

namespace zubo {

using hdr::kExtCodePage;
using hdr::kExtUnicodeFolders;
using hdr::kExtUnicodeName;
constexpr uint32_t kCodePageCp932 = 932;
constexpr char16_t kUnicodeFolderEnd = 0xFFFF;

// UTF-8 (surrogates allowed singly, as above) to UTF-16 and back. False for bytes that
// are no such text: a stray continuation byte, an overlong form, a value past U+10FFFF.
bool utf8_to_utf16(const std::string& in, std::u16string& out);
std::string utf16_to_utf8(const std::u16string& in);

// The characters of a UTF-8 name one by one (each as its UTF-8 bytes); false when the
// text is no UTF-8.
bool split_characters(const std::string& utf8, std::vector<std::string>& chars);

// One extended header of a member's names.
struct NameExtHeader {
  uint8_t type;
  std::vector<uint8_t> data;
};

// The name headers a level-2 header for h carries beyond 0x01 and 0x02, in the order
// they must come right after those: 0x46 when a CP932 name or folder has a byte above
// 0x7F, then 0x44 (files) and 0x45 (when there are folders) when h.unicode_path is set.
// Members of ASCII names get none, so their headers stay as they were.
std::vector<NameExtHeader> name_ext_headers(const MemberHeader& h);

// What a header's 0x44 and 0x45 said, as the reader meets them.
struct UnicodeNameFields {
  bool has_name = false;
  bool has_folders = false;
  std::u16string name;
  std::u16string folders;
};
void take_unicode_name_ext(uint8_t type, const uint8_t* data, size_t n, UnicodeNameFields& f);

// The member's whole path from its UTF-16 headers (UTF-8 components), given the CP932
// folders and name the same header carries. A part the UTF-16 headers leave out is
// taken from the CP932 one only when that is ASCII (which reads the same either way);
// otherwise the path is unknown and the result empty, as for a member without UTF-16
// names. U+FFFF, '\' and '/' all separate folders.
PathParts unicode_member_path(const UnicodeNameFields& f, bool is_dir, const PathParts& cp932_folders,
                              const PathParts& cp932_name);

// Name bytes declared (0x46) in `code_page` split into components: at '\\', at '/' when
// slash_too is set, and at 0xFF in a folder header (dir_field); never at the second
// byte of a double-byte character of 932, 936, 949 or 950. Empty and "." parts go.
PathParts split_code_page_path(uint32_t code_page, const std::string& bytes, bool dir_field, bool slash_too);

}  // namespace zubo
