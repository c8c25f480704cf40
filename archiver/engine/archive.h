// Reading whole archives, and the read-only operations of the archiver: test, list.
#pragma once
#include <deque>
#include <memory>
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
  // Where the first member starts: 0, or past the code of a self-extracting program.
  uint64_t archive_offset = 0;
  uint64_t tail_offset() const { return members_end < file_size ? members_end + 1 : file_size; }
};

// Reads every member header of an archive. A file whose first bytes are not a member
// header is searched for an archive inside it (archive_locate.h); when none is found
// it gives kErrNotArchive. Anything wrong later gives kErrDamagedArchive. A member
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

// Passes decoded bytes on and reports progress every MiB: the name, the bytes done
// before this member plus those of it, the total. A false answer (Cancel) stops the
// decoder and sets `cancelled`.
class ProgressSink : public lzh::ByteSink {
 public:
  ProgressSink(lzh::ByteSink* next, Progress* progress, const std::string& name, uint64_t done, uint64_t total)
      : next_(next), progress_(progress), name_(name), done_(done), total_(total) {}
  bool write(const uint8_t* d, size_t n) override;
  bool cancelled = false;

 private:
  static constexpr uint64_t kEveryNBytes = 1 << 20;
  lzh::ByteSink* next_;
  Progress* progress_;
  const std::string& name_;
  uint64_t done_, total_;
  uint64_t count_ = 0, reported_ = 0;
};

// Decodes the data of one member (at its place in `file`) and checks size and CRC-16.
// The decoded bytes also go to `copy` when it is given.
Status check_member(InputFile& file, const HeaderAt& m, lzh::ByteSink* copy = nullptr);

// Opens an archive and reads its index, with the archive's name in any failure.
Status open_archive_index(FileSystem& fs, const std::string& archive, std::unique_ptr<InputFile>& file,
                          ArchiveIndex& index);

// Settles the names of every member read (resolve_names, member_paths.h: code pages
// converted, disagreeing forms found) and the text each is shown by in this file
// system's texts (shown_path).
void resolve_member_names(FileSystem& fs, ArchiveIndex& index);

// A name of the file system (the command line's archive or folder) made safe to show
// in its texts: as printable where texts are CP932, else converted and escaped as
// member names are.
std::string printable_native(FileSystem& fs, const std::string& native);

// Name bytes made safe to show: control characters (below 0x20, 0x7F) and bytes that
// are no CP932 character (a lone lead byte, 0x80, 0xA0, 0xFD-0xFF) become \xNN;
// double-byte characters stay as they are.
std::string printable(const std::string& bytes);

// A member's path as messages and listings show it: the path `x` writes, '\'
// separated, a folder ending in '\', a symbolic link as "path -> target". Where texts
// are CP932 (the DLL, unlha in the C and Shift-JIS locales) that is the CP932 form
// made printable, the UTF-16 path's replaced form when the stored CP932 one is another
// name; elsewhere (unlha in a UTF-8 locale) the name converted to the locale with
// control characters escaped after conversion (C0, 0x7F and the C1 range U+0080 to
// U+009F as \xNN; a character the locale lacks as \uXXXX). A CP932 path that is not a
// form of the UTF-16 one is marked: "PATH (CP932 name: OTHER)". Until the names are
// resolved (resolve_member_names), the CP932 form made printable.
std::string shown_path(const MemberHeader& h);

// Decodes every member of an archive and checks it: "ok PATH" for each good one and
// an error line naming each bad one. The result is the first failure.
Status test_archive(FileSystem& fs, const std::string& archive, std::string& out_text, Progress* progress = nullptr);

// One line per member: method, header level, original size, compressed size, CRC,
// the writer's system, path.
Status list_archive(FileSystem& fs, const std::string& archive, std::string& out_text);

}  // namespace zubo
