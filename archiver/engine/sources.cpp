// Collecting the sources: the names of the command are looked up below the base
// folder, and folders are walked (deeply with -r2) in the file system's sorted
// order, so the same tree always gives the same member order.
//
// Invariants:
// - A source's path is the base folder (in its exact form) followed by the names the
//   file system listed, as they are: a member is read from the very file it was
//   listed from, never from one whose name a conversion made alike.
// - Every name with a stored form (member_paths.h) is collected; a name without one
//   stops the run at once, before anything is written.
// - Member paths are keyed as Windows compares names. A key met again replaces the
//   earlier source only when it is the same path spelt the same, or the same file (two
//   spellings of one file); files whose paths differ only in case are both kept.
// - Work files (ours or another update's: ~unlha*.tmp) and the archive itself, known
//   by its file identity, are never sources.
// - The member list these sources make, and the memory the collection takes, are
//   counted as they grow: the run stops with kErrTooManyFiles at the first source past
//   either budget, long before anything is compressed.
#include "sources.h"

#include <map>
#include <set>
#include <unordered_map>

#include "member_paths.h"

namespace zubo {

namespace {

// A member path as it is collected: every component's stored form and, for the
// messages, its native spelling.
struct Rel {
  PathParts cp932;
  PathParts unicode;
  std::vector<bool> exact;
  std::string native;  // relative native path, separators of the file system
  std::string last_native;

  bool empty() const { return cp932.empty(); }
  void push(const std::string& native_name, const MemberName& m, char sep) {
    cp932.push_back(m.cp932);
    unicode.push_back(m.unicode);
    exact.push_back(m.exact);
    native += native.empty() ? native_name : sep + native_name;
    last_native = native_name;
  }
};

bool ends_with_native_separator(const std::string& path, char sep) {
  return !path.empty() && (path.back() == sep || path.back() == '/');
}

// ---- gathering the files to add -------------------------------------------------

class Collector {
 public:
  Collector(FileSystem& fs, const Command& cmd) : fs_(fs), cmd_(cmd) {}

  Status run(std::vector<NewItem>& items) {
    sep_ = fs_.separator();
    base_ = fs_.exact_path(fs_.command_path(cmd_.base));
    if (!ends_with_native_separator(base_, sep_)) base_ += sep_;
    FileInfo base_info;
    if (fs_.stat(base_, base_info) != FsStatus::ok || !base_info.is_dir) {
      return Status::fail(kErrCannotRead, cmd_.base);
    }
    // The archive as a file, whatever spelling reaches it here or in the walk.
    const std::string archive = fs_.command_path(cmd_.archive);
    FileInfo archive_info;
    if (fs_.stat(archive, archive_info) != FsStatus::ok || archive_info.is_dir ||
        fs_.identity(archive, archive_id_) != FsStatus::ok) {
      archive_id_ = FileId();
    }
    for (const std::string& name : cmd_.names) {
      Status s = name.empty() ? walk(Rel(), base_, 0, true) : add_named(name);
      if (!s.ok()) return s;
    }
    items = std::move(items_);
    return Status::success();
  }

 private:
  Status add_named(const std::string& name) {
    const std::string native = fs_.command_path(name);
    std::vector<std::string> comps;
    std::string cur;
    for (size_t i = 0; i <= native.size(); ++i) {
      if (i == native.size() || native[i] == sep_ || native[i] == '/') {
        if (!cur.empty() && cur != ".") comps.push_back(cur);
        cur.clear();
      } else {
        cur += native[i];
      }
    }
    if (comps.empty()) return Status::fail(kErrCannotRead, name);
    Rel rel;
    std::string src = base_;
    for (size_t i = 0; i < comps.size(); ++i) {
      if (comps[i] == "..") return Status::fail(kErrCannotRead, name);
      MemberName m;
      if (!member_name(fs_, comps[i], m)) return Status::fail(kErrBadName, name);
      rel.push(comps[i], m, sep_);
      src += i ? sep_ + comps[i] : comps[i];
    }
    FileInfo info;
    if (fs_.stat(src, info) != FsStatus::ok) return Status::fail(kErrCannotRead, name);
    if (info.is_other) return Status::fail(kErrCannotRead, name);  // a FIFO or device: reading may never end
    return add(rel, src, info, 0);
  }

  static std::string shown(const Rel& rel) { return join_path(rel.cp932, '\\'); }

  bool is_archive(const std::string& src, const FileInfo& info) {
    if (!archive_id_.known) return false;
    FileId id = info.id;
    if (!id.known && fs_.identity(src, id) != FsStatus::ok) return false;
    return id == archive_id_;
  }

  FileId id_of(const NewItem& it) {
    FileId id = it.info.id;
    if (!id.known && fs_.identity(it.source, id) != FsStatus::ok) id = FileId();
    return id;
  }

  static uint64_t collection_cost(const NewItem& it, const std::string& key) {
    const uint64_t node = 64;  // the key's entry in index_
    return sizeof(NewItem) + (it.source.size() > 15 ? it.source.size() + 1 : 0) + path_parts_cost(it.path) +
           path_parts_cost(it.unicode_path) + node + key.size();
  }

  static uint64_t list_cost(const NewItem& it) {
    MemberHeader h;
    h.path = it.path;
    h.unicode_path = it.unicode_path;
    return member_list_cost(h);
  }

  Status put(const Rel& rel, const std::string& src, const FileInfo& info) {
    NewItem it;
    const size_t from = cmd_.keep_paths ? 0 : rel.cp932.size() - 1;
    it.path.assign(rel.cp932.begin() + from, rel.cp932.end());
    bool exact = true;
    for (size_t i = from; i < rel.exact.size(); ++i) exact = exact && rel.exact[i];
    if (!exact) it.unicode_path.assign(rel.unicode.begin() + from, rel.unicode.end());
    it.source = src;
    it.info = info;
    it.info.name = std::string();
    const std::string key = member_key(fs_, it.path, it.unicode_path);
    auto range = index_.equal_range(key);
    for (auto found = range.first; found != range.second; ++found) {
      NewItem& other = items_[found->second];
      const bool same_spelling = other.path == it.path && other.unicode_path == it.unicode_path;
      if (!same_spelling) {
        const FileId a = id_of(other), b = id_of(it);
        if (a != b) continue;  // two files whose paths differ only in case: both go in
      }
      // The same member path named twice, or one file under two spellings: the last counts.
      list_cost_ -= list_cost(other);
      collection_cost_ -= collection_cost(other, key);
      other = std::move(it);
      list_cost_ += list_cost(other);
      collection_cost_ += collection_cost(other, key);
      return Status::success();
    }
    list_cost_ += list_cost(it);
    collection_cost_ += collection_cost(it, key);
    if (list_cost_ > kMemberListBudget || collection_cost_ > kCollectionBudget) {
      return Status::fail(kErrTooManyFiles, shown(rel));
    }
    index_.emplace(key, items_.size());
    items_.push_back(std::move(it));
    return Status::success();
  }

  Status add(const Rel& rel, const std::string& src, const FileInfo& info, int depth) {
    if (!info.is_dir) {
      if (is_archive(src, info)) return Status::success();
      if (is_work_file_name(rel.last_native)) return Status::success();  // ours, or another update's
      return put(rel, src, info);
    }
    if (cmd_.store_folders) {
      Status s = put(rel, src, info);
      if (!s.ok()) return s;
    }
    return walk(rel, src, depth + 1, cmd_.recurse);
  }

  // The entries of folder `rel` (at `dir`): files always, subfolders only when `deep`.
  Status walk(const Rel& rel, const std::string& dir, int depth, bool deep) {
    if (depth > kMaxDepth) return Status::fail(kErrTooDeep, shown(rel));
    std::vector<FileInfo> entries;
    if (fs_.list_dir(dir, entries) != FsStatus::ok) {
      return Status::fail(kErrCannotRead, rel.empty() ? cmd_.base : shown(rel));
    }
    std::string prefix = dir;
    if (!ends_with_native_separator(prefix, sep_)) prefix += sep_;
    for (const FileInfo& e : entries) {
      if (!cmd_.hidden_system && (e.attributes & (kAttrHidden | kAttrSystem))) continue;
      if (e.is_other) continue;
      if (e.is_dir && !deep && !(rel.empty() && depth == 0)) continue;
      // A name that cannot be stored stops the run now, not at the check of the result.
      MemberName m;
      if (!member_name(fs_, e.name, m)) {
        return Status::fail(kErrBadName, rel.native.empty() ? e.name : rel.native + sep_ + e.name);
      }
      Rel child = rel;
      child.push(e.name, m, sep_);
      Status s = add(child, prefix + e.name, e, depth);
      if (!s.ok()) return s;
    }
    return Status::success();
  }

  FileSystem& fs_;
  const Command& cmd_;
  char sep_ = '/';
  std::string base_;
  FileId archive_id_;
  std::vector<NewItem> items_;
  std::unordered_multimap<std::string, size_t> index_;
  uint64_t list_cost_ = 0;
  uint64_t collection_cost_ = 0;
};

// The key of a path one component longer than the one `parent` is the key of.
std::string child_key(const std::string& parent, bool at_root, const std::string& cp932) {
  return at_root ? path_key({cp932}) : parent + '\0' + path_key({cp932});
}

}  // namespace

Status collect_sources(FileSystem& fs, const Command& cmd, std::vector<NewItem>& items) {
  return Collector(fs, cmd).run(items);
}

std::vector<size_t> match_old_members(FileSystem& fs, const std::deque<HeaderAt>& old,
                                      const std::vector<NewItem>& items) {
  std::map<std::string, std::vector<size_t>> wanted;
  for (size_t i = 0; i < items.size(); ++i) wanted[member_key(fs, items[i].path, items[i].unicode_path)].push_back(i);
  std::vector<bool> placed(items.size(), false);
  std::vector<size_t> by(old.size(), kKeepOld);
  for (size_t i = 0; i < old.size(); ++i) {
    const MemberHeader& h = old[i].h;
    auto w = wanted.find(member_key(fs, h.path, h.unicode_path));
    if (w == wanted.end()) continue;
    by[i] = kDropOld;  // unless a new file of its path is still without a place
    for (int pass = 0; pass < 2 && by[i] == kDropOld; ++pass) {
      for (size_t k : w->second) {
        const NewItem& it = items[k];
        const bool spelt_so =
            it.unicode_path.empty() ? h.unicode_path.empty() && it.path == h.path : it.unicode_path == h.unicode_path;
        if (!placed[k] && (pass == 1 || spelt_so)) {
          by[i] = k;
          placed[k] = true;
          break;
        }
      }
    }
  }
  return by;
}

Status settle_member_paths(FileSystem& fs, const std::vector<const MemberHeader*>& kept,
                           const std::vector<NewItem*>& fresh, const std::string& archive_name) {
  std::set<std::string> taken;               // the key of every folder and file path in the archive
  std::map<std::string, std::string> given;  // parent key, NUL, exact name: its CP932 form
  auto take = [&](const PathParts& path, const PathParts* unicode, size_t upto) {
    std::string key;
    for (size_t i = 0; i < upto; ++i) {
      if (unicode) given.emplace(key + '\0' + (*unicode)[i], path[i]);
      key = child_key(key, i == 0, path[i]);
      taken.insert(key);
    }
  };
  // Paths of kept members stored under a form with replacements: a new file whose own
  // exact path equals one (a real caf_~2.txt, after café.txt was stored as caf_~2.txt)
  // must not share it, or readers of CP932 alone extract one file over the other.
  std::set<std::string> replaced_forms;
  for (const MemberHeader* h : kept) {
    // Only a CP932 path that is a form of the UTF-16 one names its folders.
    const bool paired = h->unicode_path.size() == h->path.size() && !h->path_not_cp932_form;
    take(h->path, paired ? &h->unicode_path : nullptr, h->path.size());
    if (!h->unicode_path.empty()) replaced_forms.insert(path_key(h->path));
  }
  // Such a file keeps its exact name in UTF-16 and gets a numbered CP932 form.
  std::set<const NewItem*> renumbered;
  for (NewItem* it : fresh) {
    if (!it->unicode_path.empty() || it->path.empty() || !replaced_forms.count(path_key(it->path))) continue;
    PathParts unicode;
    for (const std::string& p : it->path) {
      std::string u;
      if (!fs.cp932_to_unicode(p, u)) break;
      unicode.push_back(u);
    }
    if (unicode.size() != it->path.size()) continue;
    it->unicode_path = unicode;
    renumbered.insert(it);
  }
  for (const NewItem* it : fresh) {
    size_t exact = 0;  // the leading components that are their own CP932 form
    std::string c;
    if (it->unicode_path.empty()) {
      exact = it->path.size();
    } else {
      while (exact < it->path.size() && exact_cp932(fs, it->unicode_path[exact], c)) ++exact;
      if (renumbered.count(it)) exact = it->path.size() - 1;  // its own name is to be numbered
    }
    take(it->path, nullptr, exact);
  }
  for (NewItem* it : fresh) {
    if (it->unicode_path.empty() || it->unicode_path.size() != it->path.size()) continue;
    PathParts resolved;
    std::string key;
    for (size_t i = 0; i < it->unicode_path.size(); ++i) {
      const std::string& u = it->unicode_path[i];
      std::string c;
      if (renumbered.count(it) && i + 1 == it->unicode_path.size()) {
        const std::string base = it->path[i];  // its own exact form
        c = base;
        for (unsigned n = 2; taken.count(child_key(key, i == 0, c)); ++n) c = numbered_name(base, n);
      } else if (!exact_cp932(fs, u, c)) {
        const std::string exact_key = key + '\0' + u;
        auto found = given.find(exact_key);
        if (found != given.end()) {
          c = found->second;
        } else {
          const std::string base = fallback_name(fs, u);
          c = base;
          for (unsigned n = 2; taken.count(child_key(key, i == 0, c)); ++n) c = numbered_name(base, n);
          given.emplace(exact_key, c);
        }
      }
      key = child_key(key, i == 0, c);
      taken.insert(key);
      resolved.push_back(c);
    }
    it->path = resolved;
  }
  uint64_t cost = 0;
  for (const MemberHeader* h : kept) cost += member_list_cost(*h);
  for (const NewItem* it : fresh) {
    MemberHeader h;
    h.path = it->path;
    h.unicode_path = it->unicode_path;
    cost += member_list_cost(h);
  }
  if (cost > kMemberListBudget) return Status::fail(kErrTooManyFiles, archive_name);
  return Status::success();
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
