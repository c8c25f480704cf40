// Reading whole archives, and the read-only operations of the archiver: test, list.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "command.h"
#include "errors.h"
#include "filesystem.h"
#include "header.h"

namespace zubo {

struct ArchiveIndex {
  std::deque<HeaderAt> members;  // grows in blocks: never two copies of the list at once
  uint64_t file_size = 0;
  // Where the members stop: the offset of the end marker, or file_size when there is
  // none. Bytes after the end marker are no member of ours, but not ours to drop.
  uint64_t members_end = 0;
  uint64_t tail_offset() const { return members_end < file_size ? members_end + 1 : file_size; }
};

// Reads every member header of an archive. A file whose first bytes are not a member
// header gives kErrNotArchive; anything wrong later gives kErrDamagedArchive. A member
// list that would take more than 64 MiB gives kErrOutOfMemory before it does.
Status read_archive_index(InputFile& file, ArchiveIndex& index);

// Takes decoded bytes: counts them, computes their CRC-16, and passes them on to
// `copy` when one is given. Refuses any byte past `limit_nbytes`, so a stream
// that decodes to more than its header announced stops there.
class CrcSink : public lzh::ByteSink {
 public:
  explicit CrcSink(uint64_t limit_nbytes, lzh::ByteSink* copy = nullptr) : limit_(limit_nbytes), copy_(copy) {}
  bool write(const uint8_t* data, size_t n) override;
  uint16_t crc = 0;
  uint64_t count = 0;

 private:
  uint64_t limit_;
  lzh::ByteSink* copy_;
};

// Decodes the data of one member (at its place in `file`) and checks size and CRC-16.
// The decoded bytes also go to `copy` when it is given.
Status check_member(InputFile& file, const HeaderAt& m, lzh::ByteSink* copy = nullptr);

// Decodes every member of an archive and checks it; one line per member in out_text.
Status test_archive(FileSystem& fs, const std::string& archive, std::string& out_text);

// One line per member: method, original size, compressed size, path ('\' separated).
Status list_archive(FileSystem& fs, const std::string& archive, std::string& out_text);

}  // namespace zubo
