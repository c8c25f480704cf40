// Where the fields of an LZH member header lie: every offset and size the header
// reader and writer use, named once. All numbers are little-endian.
//
// Every level starts alike: the method at 2, the compressed size at 7, the original
// size at 11, a time at 15 and the level at 20. Level 0 and 1 headers start with a
// one-byte size (counting from offset 2) and a checksum; level 2 with the 16-bit
// total size; level 3 with the width of its size fields (4) and the total size at 24.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zubo {
namespace hdr {

// Fields every level has.
constexpr size_t kMethodAt = 2;
constexpr size_t kMethodBytes = 5;
constexpr size_t kCompSizeAt = 7;  // levels 0/1: extended headers and data together
constexpr size_t kOrigSizeAt = 11;
constexpr size_t kTimeAt = 15;  // levels 0/1: MS-DOS time and date; levels 2/3: Unix seconds
constexpr size_t kAttrAt = 19;  // levels 0/1: MS-DOS attributes; levels 2/3: 0x20
constexpr size_t kLevelAt = 20;
constexpr uint8_t kReservedByte = 0x20;

// Levels 0 and 1.
constexpr size_t kL01SizeAt = 0;      // header bytes counted from offset 2
constexpr size_t kL01ChecksumAt = 1;  // sum of the header bytes from offset 2, modulo 256
constexpr size_t kL01SizeBias = 2;
constexpr size_t kL01NameLenAt = 21;
constexpr size_t kL01NameAt = 22;
// After the name: the data CRC (2 bytes); level 1 then the OS id (1) and the size of
// the first extended header (2).
constexpr size_t kL01MinSize = kL01NameAt + 2;

// Level 2.
constexpr size_t kL2TotalSizeAt = 0;
constexpr size_t kL2CrcAt = 21;
constexpr size_t kL2OsAt = 23;
constexpr size_t kL2FirstExtAt = 24;
constexpr size_t kL2BaseSize = 26;
constexpr size_t kL2ExtSizeBytes = 2;

// Level 3: the level-2 layout with 4-byte sizes.
constexpr size_t kL3WordSizeAt = 0;  // holds 4
constexpr size_t kL3CrcAt = 21;
constexpr size_t kL3OsAt = 23;
constexpr size_t kL3TotalSizeAt = 24;
constexpr size_t kL3FirstExtAt = 28;
constexpr size_t kL3BaseSize = 32;
constexpr size_t kL3ExtSizeBytes = 4;

// Extended header types. An extended header is its type byte, its data and the size
// of the next one; its own size counts all three. Types not named here are skipped.
constexpr uint8_t kExtHeaderCrc = 0x00;  // CRC-16 of the whole header, with this field 0
constexpr uint8_t kExtName = 0x01;
constexpr uint8_t kExtDir = 0x02;             // components each followed by 0xFF
constexpr uint8_t kExtAttributes = 0x40;      // MS-DOS attributes, 2 bytes
constexpr uint8_t kExtWinTimes = 0x41;        // creation, last write, last access FILETIMEs
constexpr uint8_t kExtSizes64 = 0x42;         // compressed and original size, 8 bytes each
constexpr uint8_t kExtUnicodeName = 0x44;     // the file name in UTF-16LE (unicode_names.h)
constexpr uint8_t kExtUnicodeFolders = 0x45;  // the folders in UTF-16LE, each followed by U+FFFF
constexpr uint8_t kExtCodePage = 0x46;        // 4 bytes: the code page of the 0x01/0x02 names

// Writer systems (the OS id byte) that matter to a reader.
constexpr uint8_t kOsWindows = 'w';
constexpr uint8_t kOsMsDos = 'M';
constexpr uint8_t kOsMac = 'm';

// A MacBinary file, as classic Mac OS archivers store most members.
constexpr size_t kMacHeaderBytes = 128;
constexpr size_t kMacNameLenAt = 1;   // 1 to 63
constexpr size_t kMacDataLenAt = 83;  // big-endian
constexpr size_t kMacResLenAt = 87;   // big-endian
constexpr size_t kMacMaxNameLen = 63;

}  // namespace hdr
}  // namespace zubo
