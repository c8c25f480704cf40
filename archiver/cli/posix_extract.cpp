// The extraction part of the POSIX file system (filesystem.h): folders held as
// descriptors and reached with openat(O_NOFOLLOW) one component at a time; work files
// made in the member's folder as the update's are (posix_util.h: O_EXCL, 0600 and
// flock()ed while we own them, so a later run can tell a dead owner's file by its
// free lock), then renamed onto their name with renameat in the same folder.
//
// Invariants:
// - No path string outside the target is ever used: every call is relative to a
//   folder descriptor, and no link is followed below the target.
// - A work file gets its final permissions (0666 less the umask) and times before the
//   rename; when it replaces a file it is fsync()ed first, so a crash leaves the old
//   file or the new one, never an empty one.
// - UNLHA_KILL_AT counts these steps too (creating, writing, renaming, removing).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "buffered_output.h"
#include "posix_filesystem.h"
#include "posix_util.h"

namespace zubo {

namespace {

using posix::Fd;
using posix::status_of;
using posix::step;

class PosixExtractedFile : public BufferedExtractedFile {
 public:
  PosixExtractedFile(int dir, int fd, std::string name) : dir_(dir), fd_(fd), name_(std::move(name)) {}
  ~PosixExtractedFile() override {
    fd_.close();
    if (!published_) {
      step();
      ::unlinkat(dir_, name_.c_str(), 0);
    }
  }
  FsStatus publish(const std::string& name, bool replace_existing, const ExtractedMeta& meta,
                   FileId& published) override {
    FsStatus st = flush();
    if (st != FsStatus::ok) return st;
    struct stat mine;
    if (::fstat(fd_.get(), &mine) != 0) return status_of(errno);
    published = posix::id_of(mine);
    struct timespec times[2] = {posix::timespec_of(meta.last_access()), posix::timespec_of(meta.times.last_write)};
    if (::fchmod(fd_.get(), posix::new_file_mode()) != 0) return status_of(errno);
    ::futimens(fd_.get(), times);  // times are kept where the file system allows
    struct stat old;
    const bool replaces = ::fstatat(dir_, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaces) {
      step();
      if (::fsync(fd_.get()) != 0) return status_of(errno);
    }
    if (fd_.close() != 0) return status_of(errno);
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
    const int e = posix::write_all(fd_.get(), d, n);
    return e ? status_of(e) : FsStatus::ok;
  }
  int dir_;  // the folder's descriptor, owned by the folder
  Fd fd_;
  std::string name_;
  bool published_ = false;
};

class PosixExtractFolder : public ExtractFolder {
 public:
  explicit PosixExtractFolder(int fd) : fd_(fd) {}

  FsStatus open_folder(const std::string& name, std::unique_ptr<ExtractFolder>& out, bool& is_link) override {
    is_link = false;
    struct stat st;
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      step();
      if (::mkdirat(fd_.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return status_of(errno);
    }
    int fd = ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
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
    return ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  FileId entry_identity(const std::string& name) override {
    struct stat st;
    return ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? posix::id_of(st) : FileId();
  }

  FsStatus create_work_file(std::unique_ptr<ExtractedFile>& out) override {
    int fd = -1;
    std::string name;
    FsStatus st = posix::create_work_file_in(fd_.get(), "x", fd, name);
    if (st == FsStatus::ok) out.reset(new PosixExtractedFile(fd_.get(), fd, name));
    return st;
  }

  void remove_stale_work_files() override { posix::remove_stale_work_files_in(fd_.get()); }

 private:
  Fd fd_;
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
