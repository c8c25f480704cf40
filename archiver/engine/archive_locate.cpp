// Finding the archive inside a self-extracting program.
//
// For decades LZH archives were handed out as programs (MS-DOS .exe and .com, Windows
// PE .exe, Amiga, X68000 and Atari executables) with an ordinary archive after their
// own code. The archive itself is unchanged; only its first header does not start at
// offset 0. This file finds that header; everything after it is read as any archive.
//
// Invariants:
// - The search is bounded: the first kLocateHeadNbytes of the file and, in a PE
//   program, its overlay (from the end of its last section to the end of the file).
// - It is linear in the bytes searched. Each position gets a first look at the bytes
//   of a base header already in memory (the method, the level, the size fields); only
//   a candidate that passes is read through a reader that charges every read against
//   a budget growing with the bytes searched, and the search gives up when the budget
//   is spent. A file crafted full of false candidates is refused, not read over and
//   over.
// - A candidate is taken only when it validates in full: the header parses with its
//   checksum or CRC, its name is plausible, a stored member's sizes agree, and the next
//   header, the end marker or the end of the file follows where its sizes say. The
//   method names in an extracting program's own text fail these checks.
#include "archive_locate.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "header_layout.h"
#include "limits.h"
#include "methods.h"

namespace zubo {

namespace {

uint32_t get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Passes reads on while the budget lasts; once spent, every read gets nothing.
class BudgetReader : public ByteReader {
 public:
  BudgetReader(ByteReader& in, LocateStats& stats) : in_(in), stats_(stats) {}
  size_t read_at(uint64_t pos, uint8_t* buf, size_t n) override {
    const uint64_t cost = n + kLocateReadCost;
    if (spent_ || stats_.work_nbytes + cost > limit_) {
      spent_ = true;
      return 0;
    }
    stats_.work_nbytes += cost;
    return in_.read_at(pos, buf, n);
  }
  void allow_up_to(uint64_t limit) { limit_ = limit; }
  bool spent() const { return spent_; }

 private:
  ByteReader& in_;
  LocateStats& stats_;
  uint64_t limit_ = 0;
  bool spent_ = false;
};

// Where a PE program's overlay begins (the end of its last section's bytes in the
// file), or 0 when the file is no PE program.
uint64_t pe_overlay_start(ByteReader& in, uint64_t file_size) {
  constexpr size_t kMzBytes = 64, kPeOffsetAt = 0x3C, kCoffBytes = 24, kSectionBytes = 40;
  constexpr size_t kSectionCountAt = 6, kOptionalSizeAt = 20, kRawSizeAt = 16, kRawPointerAt = 20;
  constexpr size_t kMaxSections = 96;  // what the Windows loader accepts
  uint8_t mz[kMzBytes];
  if (in.read_at(0, mz, kMzBytes) != kMzBytes || mz[0] != 'M' || mz[1] != 'Z') return 0;
  const uint64_t pe_at = get32(mz + kPeOffsetAt);
  uint8_t coff[kCoffBytes];
  if (pe_at > file_size || in.read_at(pe_at, coff, kCoffBytes) != kCoffBytes) return 0;
  if (std::memcmp(coff, "PE\0\0", 4) != 0) return 0;
  const size_t count = std::min<size_t>(get16(coff + kSectionCountAt), kMaxSections);
  const uint64_t table_at = pe_at + kCoffBytes + get16(coff + kOptionalSizeAt);
  std::vector<uint8_t> table(count * kSectionBytes);
  if (table.empty() || in.read_at(table_at, table.data(), table.size()) != table.size()) return 0;
  uint64_t end = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* s = &table[i * kSectionBytes];
    const uint64_t raw_size = get32(s + kRawSizeAt);
    if (raw_size != 0) end = std::max(end, get32(s + kRawPointerAt) + raw_size);
  }
  return end;
}

bool is_stored(const std::string& method) { return method == "-lh0-" || method == "-lz4-" || method == "-pm0-"; }

// The first look, at the bytes in memory from a position (`avail` of them, `left`
// to the end of the file): a method of the table, a level 0 to 3 and size fields that
// are possible for that level. Most positions fail at the first byte compared.
bool first_look(const uint8_t* b, size_t avail, uint64_t left) {
  if (avail < hdr::kL01MinSize || b[hdr::kLevelAt] > 3 || !looks_like_method(b + hdr::kMethodAt)) return false;
  if (!find_method(std::string(reinterpret_cast<const char*>(b + hdr::kMethodAt), hdr::kMethodBytes))) return false;
  const uint8_t level = b[hdr::kLevelAt];
  const uint64_t field7 = get32(b + hdr::kCompSizeAt);
  uint64_t total = 0;
  if (level == 0 || level == 1) {
    total = b[hdr::kL01SizeAt] + hdr::kL01SizeBias;
    const size_t least = hdr::kL01NameAt + b[hdr::kL01NameLenAt] + 2 + (level == 1 ? 3 : 0);
    if (total < least) return false;
  } else if (level == 2) {
    if (avail < hdr::kL2BaseSize || b[hdr::kAttrAt] != hdr::kReservedByte) return false;
    total = get16(b + hdr::kL2TotalSizeAt);
    if (total < hdr::kL2BaseSize) return false;
  } else if (level == 3) {
    if (avail < hdr::kL3BaseSize || b[hdr::kAttrAt] != hdr::kReservedByte) return false;
    if (get16(b + hdr::kL3WordSizeAt) != 4) return false;
    total = get32(b + hdr::kL3TotalSizeAt);
    if (total < hdr::kL3BaseSize) return false;
  } else {
    return false;
  }
  return total <= left && field7 <= left - total;
}

// The full check of a candidate that passed the first look.
bool validates(BudgetReader& in, uint64_t pos, uint64_t file_size) {
  HeaderAt m;
  if (parse_header(in, pos, file_size, m) != HeaderParse::member) return false;
  const MemberHeader& h = m.h;
  if (h.path.empty() && !h.is_dir) return false;
  if (join_path(h.path, '\\').size() > kMaxMemberPathBytes) return false;
  if (is_stored(h.method) && h.comp_size != h.orig_size) return false;
  HeaderAt next;
  const HeaderParse r = parse_header(in, m.end_offset, file_size, next);
  return r == HeaderParse::member || r == HeaderParse::end;
}

}  // namespace

bool locate_archive(ByteReader& in, uint64_t file_size, uint64_t& out_offset, LocateStats* stats) {
  LocateStats own;
  LocateStats& st = stats ? *stats : own;
  st = LocateStats();
  // The ranges searched, in order: the head, then a PE program's overlay.
  struct Range {
    uint64_t from, to;
  };
  std::vector<Range> ranges;
  const uint64_t head_end = std::min(file_size, kLocateHeadNbytes);
  ranges.push_back({1, head_end});
  const uint64_t overlay = pe_overlay_start(in, file_size);
  if (overlay != 0 && overlay < file_size) {
    if (overlay <= head_end) {
      ranges.back().to = file_size;
    } else {
      ranges.push_back({overlay, file_size});
    }
  }

  constexpr size_t kChunkNbytes = 64 * 1024;
  constexpr size_t kLookNbytes = hdr::kL3BaseSize;  // the most a first look needs
  std::vector<uint8_t> buf(kChunkNbytes + kLookNbytes);
  BudgetReader budget(in, st);
  for (const Range& range : ranges) {
    for (uint64_t chunk = range.from; chunk < range.to; chunk += kChunkNbytes) {
      const size_t got = in.read_at(chunk, buf.data(), buf.size());
      const size_t positions = static_cast<size_t>(std::min<uint64_t>({kChunkNbytes, range.to - chunk, got}));
      const uint64_t searched_before = st.searched_nbytes;
      // A method starts with '-' 2 bytes into its header: only positions with one there are looked at.
      for (size_t i = 0; i + hdr::kMethodAt < got && i < positions; ++i) {
        const void* dash = std::memchr(&buf[i + hdr::kMethodAt], '-', std::min(positions, got - hdr::kMethodAt) - i);
        if (!dash) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(dash) - buf.data()) - hdr::kMethodAt;
        const uint64_t pos = chunk + i;
        if (!first_look(&buf[i], got - i, file_size - pos)) continue;
        st.searched_nbytes = searched_before + i + 1;
        st.candidates += 1;
        budget.allow_up_to(kLocateWorkPerByte * st.searched_nbytes + kLocateWorkFloorNbytes);
        if (validates(budget, pos, file_size)) {
          out_offset = pos;
          return true;
        }
        if (budget.spent()) return false;
      }
      st.searched_nbytes = searched_before + positions;
    }
  }
  return false;
}

}  // namespace zubo
