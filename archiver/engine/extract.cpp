// Extracting an archive: `x`.
//
// The archive's members are indexed first (archive.h); then each member is checked
// on its own and, when it may be extracted, decoded into a work file in its folder,
// which takes the member's name only after the size and CRC-16 matched.
//
// Invariants:
// - Nothing is made outside the target folder: member paths are checked as a whole
//   before anything of that member is made (extraction_target), and folders are
//   opened one component at a time from the target, never through a link, each
//   proven by the file system to lie inside the one before it. A path stored from
//   the root is extracted below the target like any other, and its line says so.
// - One file per name: a file this run published is never written again by a later
//   member that is not the same path in the archive, however the file system reached
//   it (another letter case, a short name, a name it folds): files are known by their
//   identity, and under Windows' rules also by the system's upper-case names. The name
//   a file gets is the name asked for, read back, never a shortened one.
// - A file that exists is replaced only by a complete, correct member, in one rename;
//   with -n1 it is never replaced. A member that fails (damaged data, a method we do
//   not decode, a full disk, Cancel) leaves nothing: its work file is removed.
// - One member's failure never stops the others; the first failure is the result.
//   Cancel stops at once, keeping the members already finished.
// - Names in messages are printable (shown_path): a stored name cannot drive the
//   terminal or the caller's display.
#include "extract.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "archive.h"
#include "header_layout.h"
#include "limits.h"
#include "member_paths.h"
#include "methods.h"

namespace zubo {

namespace {

// Splits stored components further at '/', '\' and 0xFF (split_path: never at the
// second byte of a double-byte character) and drops "." parts and leading separators
// (a path from the root is taken below the target); false for ".." and a NUL.
bool split_member_path(const PathParts& stored, PathParts& out) {
  out.clear();
  for (size_t k = 0; k < stored.size(); ++k) {
    const std::string& s = stored[k];
    if (s.find('\0') != std::string::npos) return false;
    for (std::string& part : split_path(s, true)) out.push_back(std::move(part));
  }
  return parts_stay_below(out);
}

// True when a member path names no folder at all: empty, or nothing but "." parts.
bool names_no_folder(const MemberHeader& h) {
  PathParts cp932, unicode;
  return split_member_path(h.path, cp932) && cp932.empty() &&
         (h.unicode_path.empty() || (unicode_extraction_parts(h.unicode_path, unicode) && unicode.empty()));
}

std::string upper_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Passes decoded bytes to the member's work file.
class FileSink : public lzh::ByteSink {
 public:
  explicit FileSink(ExtractedFile& f) : f_(f) {}
  bool write(const uint8_t* d, size_t n) override {
    status = f_.write(d, n);
    return status == FsStatus::ok;
  }
  FsStatus status = FsStatus::ok;

 private:
  ExtractedFile& f_;
};

// A classic Mac OS member stored as a MacBinary file: only its data fork is written,
// and only when the first 128 bytes are a valid MacBinary header whose fork lengths
// fit the member's size; anything else passes as it is.
class MacBinarySink : public lzh::ByteSink {
 public:
  MacBinarySink(lzh::ByteSink& next, uint64_t member_nbytes) : next_(next), member_nbytes_(member_nbytes) {}
  bool write(const uint8_t* d, size_t n) override {
    if (!decided_) {
      const size_t take = std::min(n, hdr::kMacHeaderBytes - head_.size());
      head_.insert(head_.end(), d, d + take);
      d += take;
      n -= take;
      if (head_.size() < hdr::kMacHeaderBytes) return true;
      decide();
      if (!is_mac_ && !next_.write(head_.data(), head_.size())) return false;
    }
    if (!is_mac_) return n == 0 || next_.write(d, n);
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(n, data_left_));
    data_left_ -= keep;
    return keep == 0 || next_.write(d, keep);
  }
  // A member shorter than a MacBinary header is written as it is.
  bool finish() { return decided_ || head_.empty() || next_.write(head_.data(), head_.size()); }

 private:
  static uint64_t be32(const uint8_t* p) {
    return (static_cast<uint64_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  }
  static uint64_t padded(uint64_t n) { return (n + 127) / 128 * 128; }
  void decide() {
    decided_ = true;
    const uint64_t data = be32(&head_[hdr::kMacDataLenAt]), res = be32(&head_[hdr::kMacResLenAt]);
    const uint8_t name_len = head_[hdr::kMacNameLenAt];
    const uint64_t least = hdr::kMacHeaderBytes + padded(data) + res;
    const uint64_t most = hdr::kMacHeaderBytes + padded(data) + padded(res);
    is_mac_ = head_[0] == 0 && name_len >= 1 && name_len <= hdr::kMacMaxNameLen && member_nbytes_ >= least &&
              member_nbytes_ <= most;
    data_left_ = data;
  }
  lzh::ByteSink& next_;
  uint64_t member_nbytes_;
  std::vector<uint8_t> head_;
  bool decided_ = false;
  bool is_mac_ = false;
  uint64_t data_left_ = 0;
};

Status write_failure_of(FsStatus st, const std::string& name) {
  if (st == FsStatus::name_changed) {
    return Status::fail(kErrCannotExtract, name + " (the file system would hold it under another name)");
  }
  return Status::fail(st == FsStatus::disk_full ? kErrDiskFull : kErrCannotExtract, name);
}

// Identities as map keys.
using IdKey = std::pair<uint64_t, uint64_t>;
IdKey key_of(const FileId& id) { return IdKey(id.volume, id.file); }

// The folders of the last member extracted, kept open: members of one folder follow
// each other, so most members open no folder at all.
class FolderChain {
 public:
  FolderChain(ExtractFolder& root) : root_(root) {}
  // The folder holding `parts[0, n)`, opened (and made) as needed. Each folder this
  // run opens for the first time has its stale work files removed.
  Status reach(const PathParts& parts, size_t n, const std::string& shown, ExtractFolder*& out) {
    size_t same = 0;
    while (same < n && same < names_.size() && names_[same] == parts[same]) ++same;
    names_.resize(same);
    open_.resize(same);
    for (size_t i = same; i < n; ++i) {
      ExtractFolder& parent = i == 0 ? root_ : *open_[i - 1];
      std::unique_ptr<ExtractFolder> next;
      bool is_link = false;
      FsStatus st = parent.open_folder(parts[i], next, is_link);
      if (is_link) return Status::fail(kErrUnsafePath, shown);
      if (st != FsStatus::ok) return write_failure_of(st, shown);
      const std::string key = path_key(PathParts(parts.begin(), parts.begin() + static_cast<long>(i) + 1));
      if (cleaned_.insert(key).second) next->remove_stale_work_files();
      names_.push_back(parts[i]);
      open_.push_back(std::move(next));
    }
    out = n == 0 ? &root_ : open_[n - 1].get();
    return Status::success();
  }

 private:
  ExtractFolder& root_;
  PathParts names_;
  std::vector<std::unique_ptr<ExtractFolder>> open_;
  std::set<std::string> cleaned_;
};

ExtractedMeta meta_of(const MemberHeader& h) {
  ExtractedMeta m;
  if (h.has_times) {
    m.times = h.times;
  } else {
    m.times.last_write = unix_to_filetime(h.unix_time);
  }
  m.attributes = h.attributes;
  return m;
}

class Extractor {
 public:
  Extractor(FileSystem& fs, const Command& cmd, Progress* progress, std::string& out)
      : fs_(fs), cmd_(cmd), progress_(progress), out_(out) {}

  Status run() {
    std::unique_ptr<InputFile> in;
    ArchiveIndex idx;
    Status s = open_archive_index(fs_, cmd_.archive, in, idx);
    std::unique_ptr<ExtractFolder> root;
    if (s.ok() && fs_.open_extract_root(fs_.command_path(cmd_.target), root) != FsStatus::ok) {
      s = Status::fail(kErrCannotExtract, printable(cmd_.target));
    }
    if (!s.ok()) {
      out_ += s.message() + "\n";
      return s;
    }
    root->remove_stale_work_files();
    FolderChain chain(*root);
    for (const HeaderAt& m : idx.members) total_ += m.h.orig_size;
    size_t number = 0;
    for (const HeaderAt& m : idx.members) {
      ++number;
      Status r = member(*in, m, number, chain);
      if (r.code == kErrCancelled) return r;
      if (!r.ok()) {
        out_ += r.message() + "\n";
        if (first_.ok()) first_ = r;
      }
      done_ += m.h.orig_size;
    }
    return first_;
  }

 private:
  Status member(InputFile& in, const HeaderAt& m, size_t number, FolderChain& chain) {
    const MemberHeader& h = m.h;
    const std::string shown = h.path.empty() ? "(member " + std::to_string(number) + " has no name)" : shown_path(h);
    // What the member's line says when it was extracted.
    const std::string done = h.absolute ? shown + " (stored from the root: extracted below the folder)" : shown;
    if (progress_ && !progress_->report(shown, done_, total_)) return cancelled();
    // A folder without a name (some Unix archivers lose it) is the target folder itself.
    if (h.is_dir && names_no_folder(h)) return Status::success();
    PathParts parts;
    // A file without a name cannot be made; its header is broken, not its path unsafe.
    Status s = h.path.empty() ? Status::fail(kErrDamagedArchive, shown) : extraction_target(fs_, h, parts);
    if (!s.ok()) {
      if (s.detail.empty()) s.detail = shown;
      return s;
    }
    if (h.is_link) {
      out_ += "not created (a symbolic link): " + shown + "\n";
      return Status::success();
    }
    // Where Windows' rules hold, names the system takes for one are one file: a member
    // never replaces the file an earlier member of the same archive just became (an
    // archive made on a case-sensitive system may hold A.txt and a.txt, Ä.txt and ä.txt).
    const std::string exact = join_path(parts, '\\');
    if (fs_.windows_names() && !h.is_dir) {
      std::string key;
      for (const std::string& p : parts) key += fs_.same_name_key(p) + '\\';
      auto earlier = written_.emplace(key, Earlier{exact, shown}).first;
      if (earlier->second.exact != exact) {
        return Status::fail(kErrCannotExtract, shown + " (an earlier member has this name in another case: " +
                                                   earlier->second.shown + ")");
      }
    }
    ExtractFolder* folder = nullptr;
    s = chain.reach(parts, h.is_dir ? parts.size() : parts.size() - 1, shown, folder);
    if (!s.ok() || h.is_dir) {
      if (s.ok()) out_ += done + "\n";
      return s;
    }
    const std::string& leaf = parts.back();
    if (cmd_.skip_existing && folder->has_entry(leaf)) {
      out_ += "skipped (exists): " + shown + "\n";
      return Status::success();
    }
    // Whatever the name, the file an earlier member became is that member's: the same
    // path again is a later version, any other spelling of it (a short name, a case
    // the system folds) is refused.
    const FileId there = folder->entry_identity(leaf);
    if (there.known) {
      auto earlier = published_.find(key_of(there));
      if (earlier != published_.end() && earlier->second.exact != exact) {
        return Status::fail(kErrCannotExtract,
                            shown + " (the file an earlier member became: " + earlier->second.shown + ")");
      }
    }
    const MethodInfo* method = find_method(h.method);
    if (!method || !lzh::can_decode(method->codec)) return Status::fail(kErrUnsupported, h.method + " " + shown);
    std::unique_ptr<ExtractedFile> work;
    FsStatus st = folder->create_work_file(work);
    if (st != FsStatus::ok) return write_failure_of(st, shown);
    FileSink file(*work);
    MacBinarySink mac(file, h.orig_size);
    lzh::ByteSink& target = h.os == hdr::kOsMac ? static_cast<lzh::ByteSink&>(mac) : file;
    ProgressSink progress(&target, progress_, shown, done_, total_);
    s = check_member(in, m, &progress);
    if (progress.cancelled) return cancelled();
    // A failed write stops the decoder too: report the file, not the archive.
    if (file.status != FsStatus::ok) return write_failure_of(file.status, shown);
    if (!s.ok()) {
      s.detail = shown;
      return s;
    }
    if (h.os == hdr::kOsMac && !mac.finish()) return write_failure_of(file.status, shown);
    FileId id;
    st = work->publish(leaf, !cmd_.skip_existing, meta_of(h), id);
    if (st == FsStatus::in_use && cmd_.skip_existing) {
      out_ += "skipped (exists): " + shown + "\n";
      return Status::success();
    }
    if (st != FsStatus::ok) return write_failure_of(st, shown);
    // The file this path had is gone: its identity may come back for another file.
    auto old = id_of_.find(exact);
    if (old != id_of_.end()) published_.erase(old->second);
    if (id.known) {
      published_[key_of(id)] = Earlier{exact, shown};
      id_of_[exact] = key_of(id);
    }
    out_ += done + "\n";
    return Status::success();
  }

  Status cancelled() {
    Status s = Status::fail(kErrCancelled);
    out_ += s.message() + "\n";
    return s;
  }

  FileSystem& fs_;
  const Command& cmd_;
  Progress* progress_;
  std::string& out_;
  uint64_t total_ = 0, done_ = 0;
  Status first_;
  // Files of this run under Windows' rules: the path by the system's upper-case names,
  // to the path as written.
  struct Earlier {
    std::string exact;  // the path in the file system's names
    std::string shown;  // as messages show it
  };
  std::map<std::string, Earlier> written_;
  // Files this run published: identity to the path as written, and back.
  std::map<IdKey, Earlier> published_;
  std::map<std::string, IdKey> id_of_;
};

}  // namespace

bool windows_unsafe_component(const std::string& name, bool cp932) {
  if (name.empty()) return true;
  const char last = name.back();
  if (last == '.' || last == ' ') return true;
  for (size_t i = 0; i < name.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(name[i]);
    // In CP932 a second byte may look like ASCII ('|' is one); in UTF-8 no byte of a
    // longer character does.
    if (cp932 && sjis_pair_at(name, i)) {
      ++i;
    } else if (c < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
      return true;
    }
  }
  // Device names, in every folder, in any case, whatever follows the first dot and
  // with blanks before it: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT with a
  // digit 0-9 or a superscript one, two or three (UTF-8 C2 B9, C2 B2, C2 B3; CP932
  // has none).
  std::string stem = upper_ascii(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$") {
    return true;
  }
  if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
  const std::string port = stem.substr(3);
  if (port.size() == 1) return port[0] >= '0' && port[0] <= '9';
  return !cp932 && (port == "\xC2\xB9" || port == "\xC2\xB2" || port == "\xC2\xB3");
}

Status extraction_target(FileSystem& fs, const MemberHeader& h, PathParts& parts) {
  const std::string shown = shown_path(h);
  const Status unsafe = Status::fail(kErrUnsafePath, shown);
  PathParts cp932, unicode;
  if (!split_member_path(h.path, cp932) || cp932.empty()) return unsafe;
  // A member with UTF-16 names (0x44/0x45) is extracted under them; both forms must
  // be safe, since a reader that knows only one of them takes that one.
  if (!h.unicode_path.empty() && (!unicode_extraction_parts(h.unicode_path, unicode) || unicode.empty())) {
    return unsafe;
  }
  for (const PathParts* form : {&cp932, &unicode}) {
    for (const std::string& p : *form) {
      if (fs.windows_names() && windows_unsafe_component(p, form == &cp932)) return unsafe;
      // A file named as our work files would be taken for a dead run's leftover.
      if (is_work_file_name(p)) return unsafe;
    }
  }
  if (std::max(cp932.size(), unicode.size()) > static_cast<size_t>(kMaxDepth)) return Status::fail(kErrTooDeep, shown);
  if (join_path(cp932, '\\').size() > kMaxMemberPathBytes || join_path(unicode, '\\').size() > kMaxMemberPathBytes) {
    return Status::fail(kErrNameTooLong, shown);
  }
  // The names the texts show (member_paths.h): the UTF-16 ones where the file system
  // can name them all, else the CP932 ones.
  if (!written_member_parts(fs, h, cp932, unicode, parts)) return Status::fail(kErrBadName, shown);
  return Status::success();
}

Status extract_archive(FileSystem& fs, const Command& cmd, Progress* progress, std::string& out_text) {
  return Extractor(fs, cmd, progress, out_text).run();
}

}  // namespace zubo
