// Finding an archive that does not start at the file's first byte: the archive of a
// self-extracting program, which sits after (or inside) the program's own code.
#pragma once
#include <cstdint>

#include "header.h"

namespace zubo {

// Where the search looks: the first kLocateHeadNbytes of the file and, in a Windows
// PE program, everything from the end of its last section (the overlay) to the end.
constexpr uint64_t kLocateHeadNbytes = 1u << 20;

// What checking candidates may cost: this many bytes read per byte searched, plus
// kLocateWorkFloorNbytes, each read also counting kLocateReadCost bytes. A file full
// of false candidates is given up at that point rather than read over and over.
constexpr uint64_t kLocateWorkPerByte = 8;
constexpr uint64_t kLocateWorkFloorNbytes = 16u << 20;
constexpr uint64_t kLocateReadCost = 256;

// What a search did, for tests: bytes searched and the work spent checking candidates.
struct LocateStats {
  uint64_t searched_nbytes = 0;
  uint64_t work_nbytes = 0;
  uint64_t candidates = 0;  // candidates that passed the first look and were read in full
};

// Searches a file of `file_size` bytes, from offset 1, for the first member header
// that validates in full: a method name of the table's shape, a level 0 to 3, the
// level's checksum or header CRC, sizes that fit the file, a name of plausible length,
// and, where its sizes say it ends, the next header, the end marker or the end of the
// file. True with its offset when one is found within the bounds above.
bool locate_archive(ByteReader& in, uint64_t file_size, uint64_t& out_offset, LocateStats* stats = nullptr);

}  // namespace zubo
