// Members as other archivers wrote them, byte by byte: headers of every level with
// any extended headers, and tiny streams of the older methods. The tests build
// archives from these to check the reader, `x` and, through lhasa, the bytes
// themselves.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zubo_test {

// An extended header: its type and data (sizes are added when the chain is built).
using Ext = std::pair<uint8_t, std::string>;

uint16_t crc16_of(const std::string& data);

// The fields a crafted header carries. `data` is the member's stored bytes (the
// compressed stream); orig_size and crc describe what it decodes to.
struct Craft {
  std::string method = "-lh0-";
  std::string data;
  uint64_t orig_size = 0;
  uint16_t crc = 0;
  uint8_t os = 'M';
  uint32_t time = 0;         // level 0/1: MS-DOS time and date; level 2/3: Unix seconds
  std::string name;          // level 0/1: the whole path field; level 2/3: the 0x01 header (added when not empty)
  std::string level0_extra;  // level 0: bytes after the CRC, counted in the header size
  std::vector<Ext> exts;     // level 1/2/3, after the name header
  bool header_crc = true;    // level 2/3: a 0x00 header first
  int total_size_delta = 0;  // level 2: added to the stated total size (the OS-9 form: -2)
};

// A stored member (method as given) of `content`: data, sizes and CRC filled in.
Craft stored(const std::string& method, const std::string& name, const std::string& content);

std::string level0(const Craft& c);
std::string level1(const Craft& c);
std::string level2(const Craft& c);
std::string level3(const Craft& c);

// The programs of self-extracting archives, for an archive to be appended to: random
// code that, with `method_names`, holds the method names as text ("-lh5-", "-lhd-",
// ...) every 1,500 bytes, as extracting programs do. (lhasa takes the first such
// text for a header and finds nothing; 7-Zip finds the archive.)
// A program of `nbytes` bytes: an MS-DOS .com (no header at all), or one starting
// with the given magic bytes (MS-DOS "MZ", the Amiga's 00 00 03 F3, X68000 "HU").
std::string plain_program(const std::string& magic, size_t nbytes, uint32_t seed, bool method_names = true);
// A Windows PE program of one section of `section_nbytes` (a multiple of 512); its
// overlay, where the archive goes, starts right after it.
std::string pe_program(size_t section_nbytes, uint32_t seed, bool method_names = true);

// -lzs- and -lz5- streams that hold nothing but literals.
std::string lzs_literals(const std::string& data);
std::string lz5_literals(const std::string& data);

}  // namespace zubo_test
