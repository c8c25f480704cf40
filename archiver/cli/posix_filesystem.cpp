// The POSIX file system of the unlha tool and the native tests.
//
// Work files: on Linux an unnamed O_TMPFILE file in the archive's folder, linked
// in by name only when published; elsewhere (or where the file system refuses
// O_TMPFILE) a 0600 file named ~unlhaPPPPPPPP-*.tmp, PPPPPPPP our process id,
// flock()ed while we own it, so a later run can tell it is stale (owner gone, lock
// free) and remove it. Spill files never keep a name. The update lock is flock() on
// the archive itself, which the kernel releases however the process ends.
//
// Test hook: with UNLHA_KILL_AT=k in the environment, the k-th step that changes
// the file system (creating, writing, syncing, linking, renaming or removing a
// file) kills the process with SIGKILL first, so tests can stop an update anywhere;
// UNLHA_NAMED_WORK_FILES (read by the tool) makes it use named work files.
#include "posix_filesystem.h"

#include "buffered_output.h"
#include "names.h"
#include "posix_util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace zubo {

namespace {

using posix::Fd;
using posix::step;

// errno in the engine's terms, as posix::status_of gives them, but for an archive or
// spill file grown past what its file system or process may hold, which an update
// reports as a full disk.
FsStatus from_errno(int e) { return e == EFBIG ? FsStatus::disk_full : posix::status_of(e); }

void fill_info(const struct stat& st, const std::string& name, FileInfo& info) {
  info.name = name;
  info.id.known = true;
  info.id.volume = static_cast<uint64_t>(st.st_dev);
  info.id.file = static_cast<uint64_t>(st.st_ino);
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_other = !info.is_dir && !S_ISREG(st.st_mode);
  info.size = info.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
  info.attributes = info.is_dir ? kAttrDirectory : kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) info.attributes |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') info.attributes |= kAttrHidden;
  info.times.last_write = posix::filetime_of(st.st_mtim);
  info.times.last_access = posix::filetime_of(st.st_atim);
  info.times.creation = info.times.last_write;  // POSIX keeps no creation time
}

std::string last_component(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

class PosixInput : public InputFile {
 public:
  PosixInput(int fd, uint64_t size) : fd_(fd), size_(size) {}
  FsStatus read(uint8_t* buf, size_t n, size_t& got) override {
    got = 0;
    while (true) {
      ssize_t r = ::read(fd_.get(), buf, n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return from_errno(errno);
      got = static_cast<size_t>(r);
      return FsStatus::ok;
    }
  }
  FsStatus seek(uint64_t pos) override {
    if (::lseek(fd_.get(), static_cast<off_t>(pos), SEEK_SET) < 0) return from_errno(errno);
    return FsStatus::ok;
  }
  uint64_t size() const override { return size_; }

 private:
  Fd fd_;
  uint64_t size_;
};

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool proc_fd_usable() { return ::access("/proc/self/fd", X_OK) == 0; }

class PosixWorkFile : public BufferedOutputFile {
 public:
  PosixWorkFile(int fd, std::string name, WorkKind kind) : fd_(fd), name_(std::move(name)), kind_(kind) {}
  ~PosixWorkFile() override {
    fd_.close();
    if (!published_ && !name_.empty()) {
      step();
      ::unlink(name_.c_str());
    }
  }

  FsStatus read_back(std::unique_ptr<InputFile>& in) override {
    int d = ::dup(fd_.get());
    if (d < 0) return from_errno(errno);
    struct stat st;
    if (::fstat(d, &st) != 0 || ::lseek(d, 0, SEEK_SET) != 0) {
      FsStatus e = from_errno(errno);
      ::close(d);
      return e;
    }
    in.reset(new PosixInput(d, static_cast<uint64_t>(st.st_size)));
    return FsStatus::ok;
  }

  FsStatus publish(const std::string& path, bool replace_existing) override {
    if (kind_ != WorkKind::new_archive || published_) return FsStatus::io_error;
    // The old archive's permissions (and owner, where we may), else the usual ones.
    struct stat old;
    bool had = replace_existing && ::stat(path.c_str(), &old) == 0;
    if (::fchmod(fd_.get(), had ? (old.st_mode & 07777) : posix::new_file_mode()) != 0) return from_errno(errno);
    if (had) {
      if (::fchown(fd_.get(), old.st_uid, old.st_gid) != 0) {
        // Not ours to give away: the new file keeps our owner and group.
      }
    }
    if (name_.empty()) {
      // Unnamed: link it in directly, or under a name of ours first when it replaces.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
      if (!replace_existing) {
        step();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
          return from_errno(errno);  // in_use: it exists
        }
        published_ = true;
        return FsStatus::ok;
      }
      const std::string dir = folder_of(path);
      for (int attempt = 0; name_.empty(); ++attempt) {
        std::string name = dir + "/" + posix::fresh_work_name("");
        step();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          name_ = name;
        } else if (errno != EEXIST || attempt >= 100) {
          return from_errno(errno);
        }
      }
    }
    step();
    if (replace_existing) {
      if (::rename(name_.c_str(), path.c_str()) != 0) return from_errno(errno);
    } else if (::link(name_.c_str(), path.c_str()) == 0) {
      step();
      ::unlink(name_.c_str());
    } else {
      int e = errno;
      if (e == EEXIST) return FsStatus::in_use;
      // A file system without hard links: the archive must still not exist.
      struct stat st;
      if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != EMLINK) return from_errno(e);
      if (::lstat(path.c_str(), &st) == 0) return FsStatus::in_use;
      step();
      if (::rename(name_.c_str(), path.c_str()) != 0) return from_errno(errno);
    }
    published_ = true;
    return FsStatus::ok;
  }

 private:
  FsStatus raw_write(const uint8_t* d, size_t n) override {
    step();
    const int e = posix::write_all(fd_.get(), d, n);
    return e ? from_errno(e) : FsStatus::ok;
  }
  FsStatus raw_sync_and_close(FsStatus st) override {
    step();
    if (st == FsStatus::ok && kind_ == WorkKind::new_archive && ::fsync(fd_.get()) != 0) st = from_errno(errno);
    return st;
  }

  Fd fd_;
  std::string name_;  // empty while it has no name
  WorkKind kind_;
  bool published_ = false;
};

// The flock() on the archive lasts as long as its descriptor.
class PosixLock : public ArchiveLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}

 private:
  Fd fd_;
};

// Converts all of `in`, strictly: false on any byte sequence `to` has no form for.
// Converters are opened once per pair of encodings and kept: names are converted one
// character at a time where CP932 lacks some.
bool convert(const std::string& to, const std::string& from, const std::string& in, std::string& out) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, iconv_t> converters;
  std::lock_guard<std::mutex> lock(mu);
  iconv_t& cd = converters[{to, from}];
  if (!cd) cd = ::iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // from the initial state
  std::string src = in;
  out.assign(in.size() * 4 + 16, '\0');
  char* ip = &src[0];
  char* op = &out[0];
  size_t il = src.size(), ol = out.size();
  size_t r = ::iconv(cd, &ip, &il, &op, &ol);
  bool ok =
      r != static_cast<size_t>(-1) && il == 0 && ::iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
  // iconv counts characters it had to replace; a strict conversion has none.
  if (!ok || r != 0) return false;
  out.resize(out.size() - ol);
  return true;
}

// A conversion that must also read back as the same text.
bool convert_exactly(const std::string& to, const std::string& from, const std::string& in, std::string& out) {
  std::string back;
  return convert(to, from, in, out) && convert(from, to, out, back) && back == in;
}

const char kUtf8[] = "UTF-8";
const char kCp932[] = "CP932";

}  // namespace

void PosixFileSystem::set_name_encoding(const std::string& codeset) {
  std::string upper;
  for (char c : codeset) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  static const char* const kRaw[] = {"",          "ANSI_X3.4-1968", "ASCII", "US-ASCII",    "SHIFT_JIS",
                                     "SHIFT-JIS", "SJIS",           "CP932", "WINDOWS-31J", "MS_KANJI"};
  for (const char* r : kRaw) {
    if (upper == r) {
      codeset_.clear();
      return;
    }
  }
  codeset_ = codeset;
}

bool PosixFileSystem::native_to_unicode(const std::string& native, std::string& utf8) {
  if (codeset_.empty()) return cp932_to_unicode(native, utf8);
  return convert_exactly(kUtf8, codeset_, native, utf8);
}

bool PosixFileSystem::unicode_to_native(const std::string& utf8, std::string& native) {
  if (codeset_.empty()) return unicode_to_cp932(utf8, native);
  return convert_exactly(codeset_, kUtf8, utf8, native);
}

bool PosixFileSystem::unicode_to_cp932(const std::string& utf8, std::string& cp932) {
  return convert_exactly(kCp932, kUtf8, utf8, cp932);
}

bool PosixFileSystem::cp932_to_unicode(const std::string& cp932, std::string& utf8) {
  return convert(kUtf8, kCp932, cp932, utf8);
}

bool PosixFileSystem::code_page_to_unicode(uint32_t code_page, const std::string& bytes, std::string& utf8) {
  if (code_page == 0) return false;
  const std::string from = code_page == 65001 ? std::string(kUtf8) : "CP" + std::to_string(code_page);
  return convert(kUtf8, from, bytes, utf8);
}

FsStatus PosixFileSystem::identity(const std::string& path, FileId& id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return from_errno(errno);
  FileInfo info;
  fill_info(st, std::string(), info);
  id = info.id;
  return FsStatus::ok;
}

FsStatus PosixFileSystem::stat(const std::string& path, FileInfo& info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return from_errno(errno);
  fill_info(st, last_component(path), info);
  return FsStatus::ok;
}

FsStatus PosixFileSystem::list_dir(const std::string& dir, std::vector<FileInfo>& entries) {
  entries.clear();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return from_errno(errno);
  std::string prefix = dir;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  FsStatus result = FsStatus::ok;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::lstat((prefix + name).c_str(), &st) != 0) {
      result = from_errno(errno);
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      // Links to files are followed; links to folders are not, so no walk can loop.
      if (::stat((prefix + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    FileInfo info;
    fill_info(st, name, info);
    entries.push_back(info);
  }
  ::closedir(d);
  // The order Windows folders list in: names compared without regard to case.
  std::sort(entries.begin(), entries.end(), [](const FileInfo& a, const FileInfo& b) {
    std::string ka = path_key({a.name}), kb = path_key({b.name});
    return ka != kb ? ka < kb : a.name < b.name;
  });
  return result;
}

FsStatus PosixFileSystem::open_read(const std::string& path, std::unique_ptr<InputFile>& file) {
  // Opening a FIFO for reading waits for a writer: O_NONBLOCK never waits, and only a
  // regular file gets past the check of what was actually opened (the path may have
  // changed since it was looked at).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return from_errno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FsStatus::access_denied;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return FsStatus::io_error;
  }
  file.reset(new PosixInput(fd, static_cast<uint64_t>(st.st_size)));
  return FsStatus::ok;
}

FsStatus PosixFileSystem::create_work_file(const std::string& beside, WorkKind kind, std::unique_ptr<WorkFile>& file) {
  const std::string dir = folder_of(beside);
  int fd = -1;
  std::string name;
#ifdef O_TMPFILE
  if (unnamed_work_files && (kind == WorkKind::spill || proc_fd_usable())) {
    step();
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) ::flock(fd, LOCK_EX);  // as posix::create_work_file_in does
  }
#endif
  if (fd < 0) {
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return from_errno(errno);
    std::string leaf;
    FsStatus st = posix::create_work_file_in(folder.get(), "", fd, leaf);
    if (st != FsStatus::ok) return st;
    name = dir + "/" + leaf;
    if (kind == WorkKind::spill) {
      ::unlink(name.c_str());  // read back through fd only: no name to leave behind
      name.clear();
    }
  }
  file.reset(new PosixWorkFile(fd, name, kind));
  return FsStatus::ok;
}

FsStatus PosixFileSystem::lock_archive(const std::string& archive, std::unique_ptr<ArchiveLock>& lock) {
  lock.reset();
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? FsStatus::ok : from_errno(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK) return FsStatus::in_use;
      // A file system without locks: update unguarded rather than not at all.
      return e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL ? FsStatus::ok : from_errno(e);
    }
    struct stat held, now;
    if (::fstat(fd, &held) == 0 && ::stat(archive.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      lock.reset(new PosixLock(fd));
      return FsStatus::ok;
    }
    ::close(fd);  // another update put a new archive in place meanwhile: lock that one
  }
  return FsStatus::in_use;
}

void PosixFileSystem::remove_stale_work_files(const std::string& beside) {
  Fd folder(::open(folder_of(beside).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) posix::remove_stale_work_files_in(folder.get());
}

std::string PosixFileSystem::update_target(const std::string& archive) {
  std::string p = archive;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return p;
    std::string to(buf.data(), static_cast<size_t>(n));
    p = to[0] == '/' ? to : folder_of(p) + "/" + to;
  }
  return p;
}

}  // namespace zubo
