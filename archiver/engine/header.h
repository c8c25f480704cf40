// LZH member headers: the level-2 header we write, and the level 0 to 3 headers we read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"
#include "filesystem.h"
#include "names.h"

namespace zubo {

// Everything a member header says, whatever its level.
struct MemberHeader {
  std::string method = "-lh0-";  // five characters
  uint64_t comp_size = 0;        // bytes of data after the header
  uint64_t orig_size = 0;
  uint16_t crc = 0;  // CRC-16 of the original data
  uint32_t attributes = kAttrArchive;
  int64_t unix_time = 0;   // modification time, seconds since 1970 UTC
  bool has_times = false;  // the three FILETIMEs below are valid
  FileTimes times;
  PathParts path;          // directory components and, for files, the name (CP932 bytes: 0x01/0x02)
  PathParts unicode_path;  // the same exactly (UTF-8) where CP932 lacks a name: 0x44/0x45 (unicode_names.h)
  bool is_dir = false;     // method -lhd-
  int level = 2;
  uint8_t os = 0;  // the writer's system ('w' Windows, 'M' MS-DOS, 'U' Unix, 'm' Mac, ...); 0 when not given
  // A Unix archiver's symbolic link (stored as `link|target`): path is the link's,
  // link_target the raw bytes after the '|'. Listed, never created.
  bool is_link = false;
  std::string link_target;
  // The code page a 0x46 header declares for the 0x01/0x02 names (0: none). When it is
  // not 932, code_page_path holds those names split by its own rules, until the reader
  // converts them (resolve_member_names, unicode_names.h) into unicode_path.
  uint32_t code_page = 0;
  PathParts code_page_path;
  // Set when the names are resolved: path is not a CP932 form of unicode_path (another
  // code page's bytes, or another name entirely); names_disagree for the latter, which
  // listings mark; code_page_unread when the declared code page could not be converted
  // (path is then read as CP932). shown: the path as this run's texts show it, when
  // that is not simply printable(path).
  bool path_not_cp932_form = false;
  bool names_disagree = false;
  bool code_page_unread = false;
  std::string shown;
  // The stored path began at the root (a leading '/' or '\\', a 0x02 or 0x45 starting
  // with its separator): `x` extracts it below the target and says so.
  bool absolute = false;
};

// FILETIME to Unix seconds and back (times before 1970 as 1970).
int64_t filetime_to_unix(uint64_t ft);
uint64_t unix_to_filetime(int64_t unix_seconds);

// Builds the level-2 header for h (whose path and sizes are final). The header is
// never a multiple of 256 bytes long. Fails with kErrNameTooLong when it would not
// fit the 16-bit size field.
Status build_level2_header(const MemberHeader& h, std::vector<uint8_t>& out);

// Result of looking at the bytes at an offset where a member header should start.
enum class HeaderParse {
  member,      // a header was read
  end,         // the end marker (a zero byte that starts no level-2 header), or the end of the file
  not_header,  // the bytes do not look like a member header at all
  damaged,     // looks like a header but is inconsistent (bad CRC, sizes, ...)
  unsupported  // a header level we do not read
};

// A parsed header and where it lies in the archive.
struct HeaderAt {
  MemberHeader h;
  uint64_t header_offset = 0;
  uint64_t data_offset = 0;  // first byte after all header bytes
  uint64_t end_offset = 0;   // data_offset + comp_size
};

// Random access to the bytes of an archive.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to n bytes at pos; returns how many it could read.
  virtual size_t read_at(uint64_t pos, uint8_t* buf, size_t n) = 0;
};

// Reads the header found at `offset` of a file of `file_size` bytes. Nothing in the
// file can make this read more than one header's worth (at most 64 KiB plus extended
// headers bounded by the member's own size), loop forever or run past the buffer.
HeaderParse parse_header(ByteReader& in, uint64_t offset, uint64_t file_size, HeaderAt& out);

}  // namespace zubo
