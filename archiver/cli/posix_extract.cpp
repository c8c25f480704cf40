// The extraction part of the POSIX file system (filesystem.h): folders held as
// descriptors and reached with openat(O_NOFOLLOW) one component at a time; work files
// made with openat(O_EXCL) in the member's folder, 0600 and flock()ed while we own
// them (so a later run can tell a dead owner's file by its free lock), then renamed
// onto their name with renameat in the same folder.
//
// Invariants:
// - No path string outside the target is ever used: every call is relative to a
//   folder descriptor, and no link is followed below the target.
// - A work file gets its final permissions (0666 less the umask) and times before the
//   rename; when it replaces a file it is fsync()ed first, so a crash leaves the old
//   file or the new one, never an empty one.
// - UNLHA_KILL_AT counts these steps too (creating, writing, renaming, removing).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

#include "buffered_output.h"
#include "posix_filesystem.h"

namespace zubo {

namespace {

// One step that changes the file system: see UNLHA_KILL_AT in posix_filesystem.cpp.
void step() {
  static const long kill_at = [] {
    const char* v = ::getenv("UNLHA_KILL_AT");
    return v ? std::atol(v) : 0L;
  }();
  static std::atomic<long> steps{0};
  if (kill_at > 0 && ++steps == kill_at) ::raise(SIGKILL);
}

FsStatus status_of(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return FsStatus::not_found;
    case EACCES:
    case EPERM:
    case EROFS:
      return FsStatus::access_denied;
    case ENOSPC:
    case EDQUOT:
      return FsStatus::disk_full;
    case EEXIST:
      return FsStatus::in_use;
    default:
      return FsStatus::io_error;
  }
}

mode_t file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

struct timespec timespec_of(uint64_t filetime) {
  struct timespec ts;
  const uint64_t epoch = 116444736000000000ULL;
  const uint64_t t = filetime > epoch ? filetime - epoch : 0;
  ts.tv_sec = static_cast<time_t>(t / 10000000ULL);
  ts.tv_nsec = static_cast<long>(t % 10000000ULL) * 100;
  return ts;
}

class PosixExtractedFile : public BufferedExtractedFile {
 public:
  PosixExtractedFile(int dir, int fd, std::string name) : dir_(dir), fd_(fd), name_(std::move(name)) {}
  ~PosixExtractedFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!published_) {
      step();
      ::unlinkat(dir_, name_.c_str(), 0);
    }
  }
  FsStatus publish(const std::string& name, bool replace_existing, const ExtractedMeta& meta) override {
    FsStatus st = flush();
    if (st != FsStatus::ok) return st;
    struct timespec times[2] = {timespec_of(meta.times.last_access ? meta.times.last_access : meta.times.last_write),
                                timespec_of(meta.times.last_write)};
    if (::fchmod(fd_, file_mode()) != 0) return status_of(errno);
    ::futimens(fd_, times);  // times are kept where the file system allows
    struct stat old;
    const bool replaces = ::fstatat(dir_, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaces) {
      step();
      if (::fsync(fd_) != 0) return status_of(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return status_of(errno);
    step();
    if (replace_existing) {
      if (::renameat(dir_, name_.c_str(), dir_, name.c_str()) != 0) return status_of(errno);
    } else {
      // A link fails when the name exists, so nothing there is ever replaced.
      if (::linkat(dir_, name_.c_str(), dir_, name.c_str(), 0) != 0) return status_of(errno);
      step();
      ::unlinkat(dir_, name_.c_str(), 0);
    }
    published_ = true;
    return FsStatus::ok;
  }

 private:
  FsStatus raw_write(const uint8_t* d, size_t n) override {
    if (n == 0) return FsStatus::ok;
    step();
    while (n) {
      ssize_t w = ::write(fd_, d, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return status_of(errno);
      d += w;
      n -= static_cast<size_t>(w);
    }
    return FsStatus::ok;
  }
  int dir_;  // the folder's descriptor, owned by the folder
  int fd_;
  std::string name_;
  bool published_ = false;
};

class PosixExtractFolder : public ExtractFolder {
 public:
  explicit PosixExtractFolder(int fd) : fd_(fd) {}
  ~PosixExtractFolder() override { ::close(fd_); }

  FsStatus open_folder(const std::string& name, std::unique_ptr<ExtractFolder>& out, bool& is_link) override {
    is_link = false;
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      step();
      if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) return status_of(errno);
    }
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        is_link = true;
        return FsStatus::access_denied;
      }
      return e == ENOTDIR ? FsStatus::io_error : status_of(e);
    }
    out.reset(new PosixExtractFolder(fd));
    return FsStatus::ok;
  }

  bool has_entry(const std::string& name) override {
    struct stat st;
    return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  FsStatus create_work_file(std::unique_ptr<ExtractedFile>& out) override {
    static std::atomic<unsigned long> seq{0};
    const std::string prefix = work_file_prefix(static_cast<unsigned long>(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
      char tail[32];
      std::snprintf(tail, sizeof tail, "%lX-%lX.tmp", ++seq, static_cast<unsigned long>(::time(nullptr)) & 0xFFFFFF);
      const std::string name = prefix + "x" + tail;
      step();
      int fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::flock(fd, LOCK_EX);  // ours while we live: see remove_stale_work_files
        out.reset(new PosixExtractedFile(fd_, fd, name));
        return FsStatus::ok;
      }
      if (errno != EEXIST) return status_of(errno);
    }
    return FsStatus::io_error;
  }

  void remove_stale_work_files() override {
    int d = ::dup(fd_);
    if (d < 0) return;
    DIR* dir = ::fdopendir(d);
    if (!dir) {
      ::close(d);
      return;
    }
    std::vector<std::string> stale;
    while (struct dirent* e = ::readdir(dir)) {
      unsigned long pid = 0;
      if (!work_file_owner(e->d_name, pid)) continue;
      if (pid == static_cast<unsigned long>(::getpid())) continue;
      if (pid == 0 || pid > 0x7FFFFFFFul || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      stale.push_back(e->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : stale) {
      int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
      if (fd < 0) continue;
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        step();
        ::unlinkat(fd_, name.c_str(), 0);
      }
      ::close(fd);
    }
  }

 private:
  int fd_;
};

}  // namespace

FsStatus PosixFileSystem::open_extract_root(const std::string& dir, std::unique_ptr<ExtractFolder>& out) {
  // The target itself is the caller's choice: a link naming it is followed.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    step();
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return status_of(errno);
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return status_of(errno);
  out.reset(new PosixExtractFolder(fd));
  return FsStatus::ok;
}

}  // namespace zubo
