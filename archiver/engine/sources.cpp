// Collecting the sources: the names of the command are looked up below the base
// folder, and folders are walked (deeply with -r2) in the file system's sorted
// order, so the same tree always gives the same member order. Member paths are
// keyed as Windows compares names, so one path never gets two members. Work files
// (ours or another update's: ~unlha*.tmp) and the archive itself are never sources.
#include "sources.h"

#include <map>

namespace zubo {

namespace {

// ---- gathering the files to add -------------------------------------------------

class Collector {
 public:
  Collector(FileSystem& fs, const Command& cmd) : fs_(fs), cmd_(cmd) {}

  Status run(std::vector<NewItem>& items) {
    sep_ = fs_.separator();
    base_ = cmd_.base;
    if (!ends_with_separator(base_, sep_)) base_ += sep_;
    archive_full_ = fs_.full_path(cmd_.archive);
    FileInfo base_info;
    if (fs_.stat(base_, base_info) != FsStatus::ok || !base_info.is_dir) {
      return Status::fail(kErrCannotRead, cmd_.base);
    }
    for (const std::string& name : cmd_.names) {
      if (name.empty()) {
        Status s = walk(PathParts(), 0, true);
        if (!s.ok()) return s;
        continue;
      }
      // Split once in CP932, where a 0x5C second byte is no separator.
      std::string stored;
      if (!fs_.to_archive_name(name, stored)) return Status::fail(kErrBadName, name);
      PathParts rel = split_path(stored, true);
      if (rel.empty()) return Status::fail(kErrCannotRead, name);
      for (const std::string& p : rel) {
        if (p == "..") return Status::fail(kErrCannotRead, name);
        if (!storable_name(p)) return Status::fail(kErrBadName, name);
      }
      FileInfo info;
      std::string src = native(rel);
      if (fs_.stat(src, info) != FsStatus::ok) return Status::fail(kErrCannotRead, name);
      if (info.is_other) return Status::fail(kErrCannotRead, name);  // a FIFO or device: reading may never end
      Status s = add(rel, src, info, 0);
      if (!s.ok()) return s;
    }
    items = std::move(items_);
    return Status::success();
  }

 private:
  // The file system path of a member path (whose names are CP932).
  std::string native(const PathParts& rel) const { return base_ + native_relative(rel); }

  std::string native_relative(const PathParts& rel) const {
    std::string path;
    for (size_t i = 0; i < rel.size(); ++i) {
      std::string n;
      if (!fs_.from_archive_name(rel[i], n)) n = rel[i];
      if (i) path += sep_;
      path += n;
    }
    return path;
  }

  void put(const PathParts& rel, const std::string& src, const FileInfo& info) {
    NewItem it;
    it.path = cmd_.keep_paths ? rel : PathParts{rel.back()};
    it.source = src;
    it.info = info;
    std::string key = path_key(it.path);
    auto found = index_.find(key);
    if (found != index_.end()) {
      items_[found->second] = std::move(it);  // the same path named twice: the last one counts
    } else {
      index_[key] = items_.size();
      items_.push_back(std::move(it));
    }
  }

  Status add(const PathParts& rel, const std::string& src, const FileInfo& info, int depth) {
    if (!info.is_dir) {
      if (fs_.same_path(fs_.full_path(src), archive_full_)) return Status::success();
      if (is_work_file_name(rel.back())) return Status::success();  // ours, or another update's
      put(rel, src, info);
      return Status::success();
    }
    if (cmd_.store_folders) put(rel, src, info);
    return walk(rel, depth + 1, cmd_.recurse);
  }

  // The entries of folder `rel`: files always, subfolders only when `deep`.
  Status walk(const PathParts& rel, int depth, bool deep) {
    if (depth > kMaxDepth) return Status::fail(kErrTooDeep, join_path(rel, '\\'));
    std::string dir = rel.empty() ? base_ : native(rel);
    std::vector<FileInfo> entries;
    if (fs_.list_dir(dir, entries) != FsStatus::ok) {
      return Status::fail(kErrCannotRead, rel.empty() ? cmd_.base : join_path(rel, '\\'));
    }
    for (const FileInfo& e : entries) {
      if (!cmd_.hidden_system && (e.attributes & (kAttrHidden | kAttrSystem))) continue;
      if (e.is_other) continue;
      if (e.is_dir && !deep && !(rel.empty() && depth == 0)) continue;
      // A name the archive cannot hold stops the run now, not at the check of the result.
      std::string stored;
      if (!fs_.to_archive_name(e.name, stored) || !storable_name(stored)) {
        std::string shown = native_relative(rel);
        return Status::fail(kErrBadName, shown.empty() ? e.name : shown + sep_ + e.name);
      }
      PathParts child = rel;
      child.push_back(stored);
      Status s = add(child, native(child), e, depth);
      if (!s.ok()) return s;
    }
    return Status::success();
  }

  FileSystem& fs_;
  const Command& cmd_;
  char sep_ = '/';
  std::string base_;
  std::string archive_full_;
  std::vector<NewItem> items_;
  std::map<std::string, size_t> index_;
};

}  // namespace

Status collect_sources(FileSystem& fs, const Command& cmd, std::vector<NewItem>& items) {
  return Collector(fs, cmd).run(items);
}

// ---- names of work files (declared in filesystem.h: the file systems make them,
// the collector leaves them out) --------------------------------------------------

namespace {

constexpr char kWorkPrefix[] = "~unlha";
constexpr char kWorkSuffix[] = ".tmp";

bool equal_ascii_nocase(const std::string& s, size_t at, const char* lit) {
  for (size_t i = 0; lit[i]; ++i) {
    if (at + i >= s.size()) return false;
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lit[i]) return false;
  }
  return true;
}

}  // namespace

bool is_work_file_name(const std::string& name) {
  const size_t np = sizeof kWorkPrefix - 1, ns = sizeof kWorkSuffix - 1;
  return name.size() >= np + ns && equal_ascii_nocase(name, 0, kWorkPrefix) &&
         equal_ascii_nocase(name, name.size() - ns, kWorkSuffix);
}

std::string work_file_prefix(unsigned long pid) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s = kWorkPrefix;
  for (int shift = 28; shift >= 0; shift -= 4) s += hex[(pid >> shift) & 0xF];
  return s + "-";
}

bool work_file_owner(const std::string& name, unsigned long& pid) {
  const size_t np = sizeof kWorkPrefix - 1, ns = sizeof kWorkSuffix - 1;
  if (!is_work_file_name(name) || name.size() < np + 9 + ns || name[np + 8] != '-') return false;
  // Only the shapes the file systems make: hex digits, letters, digits and dashes.
  for (size_t i = np; i < name.size() - ns; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  unsigned long v = 0;
  for (size_t i = np; i < np + 8; ++i) {
    char c = name[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned long>(d);
  }
  pid = v;
  return true;
}

}  // namespace zubo
