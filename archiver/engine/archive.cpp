// Reading an archive as a whole: the list of its members, and decoding one member
// to check it (the `l` and `t` commands, `x`, which decodes through the same check,
// the update's reading of the old archive and its read-back of the new one).
//
// Invariants:
// - Headers are read one after another from offset 0 (or, in a self-extracting
//   program, from where archive_locate.h finds the first); each member ends where its
//   data ends, and the next header starts there. The list stops at the end marker or
//   at the end of the file; what follows an end marker is kept apart (members_end),
//   never taken for members and never thrown away.
// - The list costs at most kMemberListBudget bytes, whatever the file says: a file of
//   millions of tiny headers is refused as it reaches the budget.
// - Names are settled once the list is read (resolve_member_names): code pages
//   converted, disagreeing forms found, and each member's text made, so that `l`,
//   `t` and `x` name every member by the path `x` writes, in the texts' encoding.
// - A member is checked by decoding all of it: the decoder may neither read past the
//   member's compressed size nor write past its original size, and the CRC-16 of
//   what it wrote must be the header's.
#include "archive.h"

#include <algorithm>
#include <cstdio>

#include "archive_locate.h"
#include "codec/codec.h"
#include "member_paths.h"
#include "methods.h"
#include "unicode_names.h"

namespace zubo {

namespace {

class FileByteReader : public ByteReader {
 public:
  explicit FileByteReader(InputFile& f) : f_(f) {}
  size_t read_at(uint64_t pos, uint8_t* buf, size_t n) override {
    if (f_.seek(pos) != FsStatus::ok) return 0;
    size_t total = 0;
    while (total < n) {
      size_t got = 0;
      if (f_.read(buf + total, n - total, got) != FsStatus::ok || got == 0) break;
      total += got;
    }
    return total;
  }

 private:
  InputFile& f_;
};

// Hands the decoder at most `left` bytes of the member's data.
class LimitedSource : public lzh::ByteSource {
 public:
  LimitedSource(InputFile& f, uint64_t n) : f_(f), left_(n) {}
  size_t read(uint8_t* data, size_t max) override {
    if (left_ == 0 || failed_) return 0;
    if (max > left_) max = static_cast<size_t>(left_);
    size_t got = 0;
    if (f_.read(data, max, got) != FsStatus::ok) {
      failed_ = true;
      return 0;
    }
    left_ -= got;
    return got;
  }
  bool failed() const { return failed_; }

 private:
  InputFile& f_;
  uint64_t left_;
  bool failed_ = false;
};

}  // namespace

bool CrcSink::write(const uint8_t* data, size_t n) {
  if (n > limit_ - count) return false;  // more than the header announced
  if (copy_ && !copy_->write(data, n)) return false;
  crc = lzh::crc16(crc, data, n);
  count += n;
  return true;
}

bool ProgressSink::write(const uint8_t* d, size_t n) {
  count_ += n;
  if (progress_ && count_ - reported_ >= kEveryNBytes) {
    reported_ = count_;
    if (!progress_->report(name_, done_ + count_, total_)) {
      cancelled = true;
      return false;
    }
  }
  return !next_ || next_->write(d, n);
}

Status read_archive_index(InputFile& file, ArchiveIndex& index) {
  index = ArchiveIndex();
  index.file_size = file.size();
  FileByteReader reader(file);
  uint64_t pos = 0;
  uint64_t list_cost = 0;  // the list's memory (member_paths.h): a file of millions of tiny headers stops here
  const Status too_many = Status::fail(kErrOutOfMemory, "too many members");
  HeaderAt first;
  const HeaderParse at_start = parse_header(reader, 0, index.file_size, first);
  // No header at the first byte: perhaps a self-extracting program, its archive after its code.
  if ((at_start == HeaderParse::not_header || at_start == HeaderParse::end) &&
      locate_archive(reader, index.file_size, pos)) {
    index.archive_offset = pos;
  }
  while (true) {
    HeaderAt m;
    HeaderParse r = parse_header(reader, pos, index.file_size, m);
    if (r == HeaderParse::end) {
      if (index.members.empty()) return Status::fail(kErrNotArchive);
      index.members_end = pos;
      return Status::success();
    }
    if (r == HeaderParse::not_header) {
      return Status::fail(index.members.empty() ? kErrNotArchive : kErrDamagedArchive);
    }
    if (r == HeaderParse::unsupported) return Status::fail(kErrUnsupported, "header level");
    if (r == HeaderParse::damaged) {
      return Status::fail(kErrDamagedArchive, "member " + std::to_string(index.members.size() + 1));
    }
    list_cost += member_list_cost(m.h);
    if (list_cost > kMemberListBudget) return too_many;
    pos = m.end_offset;
    index.members.push_back(std::move(m));
  }
}

Status check_member(InputFile& file, const HeaderAt& m, lzh::ByteSink* copy) {
  const std::string name = join_path(m.h.path, '\\');
  if (m.h.is_dir) return Status::success();
  const MethodInfo* method = find_method(m.h.method);
  if (!method || !lzh::can_decode(method->codec)) return Status::fail(kErrUnsupported, m.h.method + " " + name);
  if (file.seek(m.data_offset) != FsStatus::ok) return Status::fail(kErrDamagedArchive, name);
  LimitedSource src(file, m.h.comp_size);
  CrcSink sink(m.h.orig_size, copy);
  lzh::DecodeResult r = lzh::decode(method->codec, src, m.h.comp_size, m.h.orig_size, sink);
  if (src.failed()) return Status::fail(kErrCannotRead, name);
  if (r != lzh::DecodeResult::ok || sink.count != m.h.orig_size || sink.crc != m.h.crc) {
    return Status::fail(kErrDamagedArchive, name);
  }
  return Status::success();
}

namespace {

Status cancelled(std::string& out_text) {
  Status s = Status::fail(kErrCancelled);
  out_text += s.message() + "\n";
  return s;
}

}  // namespace

Status open_archive_index(FileSystem& fs, const std::string& archive, std::unique_ptr<InputFile>& f,
                          ArchiveIndex& idx) {
  FsStatus st = fs.open_read(fs.command_path(archive), f);
  if (st != FsStatus::ok) return Status::fail(kErrCannotRead, printable_native(fs, archive));
  Status s = read_archive_index(*f, idx);
  if (!s.ok() && s.detail.empty()) s.detail = printable_native(fs, archive);
  if (s.ok()) resolve_member_names(fs, idx);
  return s;
}

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// One byte of a text shown as \xNN.
void append_byte_escape(std::string& out, uint8_t c) {
  out += "\\x";
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 15];
}

}  // namespace

std::string printable(const std::string& b) {
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(b[i]);
    if (sjis_pair_at(b, i)) {
      out += b[i];
      out += b[++i];
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !(c >= 0xA1 && c <= 0xDF))) {
      append_byte_escape(out, c);
    } else {
      out += b[i];
    }
  }
  return out;
}

std::string shown_path(const MemberHeader& h) {
  if (!h.shown.empty()) return h.shown;
  std::string s = printable(join_path(h.path, '\\'));
  if (h.is_dir && !h.is_link) s += "\\";
  if (h.is_link) s += " -> " + printable(h.link_target);
  return s;
}

namespace {

// Every byte of a name that is no ASCII character as \xNN: what is left of a name with
// no text in its code page, where texts are in the locale.
std::string escaped_bytes(const std::string& b) {
  std::string out;
  for (char ch : b) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c >= 0x7F) {
      append_byte_escape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

// UTF-8 text in the file system's encoding, control characters escaped: C0, 0x7F and
// the C1 range (whose 8-bit forms, 0x9B the CSI, drive terminals) as \xNN, any
// character the encoding lacks as \uXXXX.
std::string native_text(FileSystem& fs, const std::string& utf8) {
  std::vector<std::string> chars;
  if (!split_characters(utf8, chars)) return escaped_bytes(utf8);
  std::string out, run;
  auto flush = [&]() {
    std::string native;
    if (fs.unicode_to_native(run, native)) {
      out += native;
    } else {
      std::vector<std::string> run_chars;
      split_characters(run, run_chars);
      for (const std::string& ch : run_chars) {
        if (fs.unicode_to_native(ch, native)) {
          out += native;
          continue;
        }
        std::u16string units;
        utf8_to_utf16(ch, units);
        for (char16_t u : units) {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(u >> shift) & 15];
        }
      }
    }
    run.clear();
  };
  for (const std::string& ch : chars) {
    const uint8_t c0 = static_cast<uint8_t>(ch[0]);
    const bool c0_control = ch.size() == 1 && (c0 < 0x20 || c0 == 0x7F);
    const bool c1_control = ch.size() == 2 && c0 == 0xC2 && static_cast<uint8_t>(ch[1]) <= 0x9F;
    if (!c0_control && !c1_control) {
      run += ch;
      continue;
    }
    if (!run.empty()) flush();
    append_byte_escape(out, c0_control ? c0 : static_cast<uint8_t>(ch[1]));
  }
  if (!run.empty()) flush();
  return out;
}

// CP932 bytes as texts in the locale show them.
std::string cp932_native_text(FileSystem& fs, const std::string& cp932) {
  std::string u;
  return fs.cp932_to_unicode(cp932, u) ? native_text(fs, u) : escaped_bytes(cp932);
}

std::string member_text(FileSystem& fs, const MemberHeader& h) {
  std::string s;
  const PathParts cp932 = cp932_written_path(fs, h, h.path, h.unicode_path);
  if (!fs.texts_in_native_names()) {
    s = printable(join_path(cp932, '\\'));
  } else {
    // The UTF-16 path where the file system names all of it, as `x` writes it.
    bool native = !h.unicode_path.empty();
    for (size_t i = 0; native && i < h.unicode_path.size(); ++i) {
      std::string n;
      native = fs.unicode_to_native(h.unicode_path[i], n);
    }
    const PathParts& parts = native ? h.unicode_path : cp932;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) s += '\\';
      s += native ? native_text(fs, parts[i]) : cp932_native_text(fs, parts[i]);
    }
  }
  if (h.is_dir && !h.is_link) s += "\\";
  if (h.is_link) {
    s += " -> " + (fs.texts_in_native_names() ? cp932_native_text(fs, h.link_target) : printable(h.link_target));
  }
  if (h.names_disagree) {
    const std::string other = join_path(h.path, '\\');
    s += " (CP932 name: " + (fs.texts_in_native_names() ? cp932_native_text(fs, other) : printable(other)) + ")";
  }
  return s;
}

}  // namespace

void resolve_member_names(FileSystem& fs, ArchiveIndex& index) {
  for (HeaderAt& m : index.members) {
    resolve_names(fs, m.h);
    std::string s = member_text(fs, m.h);
    m.h.shown.clear();
    if (s != shown_path(m.h)) m.h.shown = std::move(s);
  }
}

std::string printable_native(FileSystem& fs, const std::string& native) {
  if (!fs.texts_in_native_names()) return printable(native);
  std::string u;
  return fs.native_to_unicode(native, u) ? native_text(fs, u) : escaped_bytes(native);
}

Status test_archive(FileSystem& fs, const std::string& archive, std::string& out_text, Progress* progress) {
  std::unique_ptr<InputFile> f;
  ArchiveIndex idx;
  Status s = open_archive_index(fs, archive, f, idx);
  if (!s.ok()) {
    out_text += s.message() + "\n";
    return s;
  }
  Status first;
  uint64_t total = 0, done = 0;
  for (const HeaderAt& m : idx.members) total += m.h.orig_size;
  for (const HeaderAt& m : idx.members) {
    const std::string shown = shown_path(m.h);
    if (progress && !progress->report(shown, done, total)) return cancelled(out_text);
    ProgressSink sink(nullptr, progress, shown, done, total);
    Status c = check_member(*f, m, &sink);
    if (sink.cancelled) return cancelled(out_text);
    done += m.h.orig_size;
    if (c.ok()) {
      out_text += "ok " + shown_path(m.h) + "\n";
      continue;
    }
    c.detail = c.code == kErrUnsupported ? m.h.method + " " + shown_path(m.h) : shown_path(m.h);
    out_text += c.message() + "\n";
    if (first.ok()) first = c;
  }
  return first;
}

Status list_archive(FileSystem& fs, const std::string& archive, std::string& out_text) {
  std::unique_ptr<InputFile> f;
  ArchiveIndex idx;
  Status s = open_archive_index(fs, archive, f, idx);
  if (!s.ok()) {
    out_text += s.message() + "\n";
    return s;
  }
  if (idx.archive_offset != 0) out_text += "archive begins at byte " + std::to_string(idx.archive_offset) + "\n";
  for (const HeaderAt& m : idx.members) {
    char line[112];
    const char os[2] = {static_cast<char>(m.h.os >= 0x21 && m.h.os < 0x7F ? m.h.os : '-'), '\0'};
    std::snprintf(line, sizeof line, "%s %d %12llu %12llu %04X %s ", printable(m.h.method).c_str(), m.h.level,
                  static_cast<unsigned long long>(m.h.orig_size), static_cast<unsigned long long>(m.h.comp_size),
                  m.h.crc, os);
    out_text += line;
    out_text += shown_path(m.h);
    // An empty folder name is the folder extracted into: `x` makes nothing for it.
    if (m.h.is_dir && m.h.path.empty()) out_text += " (no name: the target folder itself)";
    if (m.h.code_page_unread) out_text += " (code page " + std::to_string(m.h.code_page) + " not read: shown as CP932)";
    out_text += "\n";
  }
  return Status::success();
}

}  // namespace zubo
