// What the two parts of the POSIX file system share (posix_filesystem.cpp: sources,
// the update's work files and its lock; posix_extract.cpp: the folders and files of
// `x`): descriptors held by one owner, errno in the engine's terms, the times of the
// headers as the kernel takes them, and our work files (their names, how they are
// made and how a dead run's are removed).
//
// Invariants:
// - A named work file of ours is made with O_EXCL, 0600, and flock()ed as long as its
//   descriptor is open; its name carries our process id (work_file_prefix). Another
//   run removes it only when that process is gone and the lock is free, so a file
//   still in use is never taken for a dead run's.
// - step() counts every change of the file system both parts make, for the test hook
//   UNLHA_KILL_AT (posix_filesystem.cpp).
#pragma once
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "filesystem.h"

namespace zubo {
namespace posix {

// One step that changes the file system: with UNLHA_KILL_AT=k in the environment, the
// k-th step of the process kills it with SIGKILL first.
void step();

// An errno value in the engine's terms: EEXIST is in_use (a name that must be new is
// taken). A file grown past what its file system or its process may hold (EFBIG) is
// io_error: the disk is not full.
FsStatus status_of(int e);

// A descriptor with one owner, closed when the holder goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes it now; close()'s result (0 when it was not open).
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_;
};

// Writes all n bytes, again after a signal interrupted the call: 0, or the errno of
// the failure.
int write_all(int fd, const uint8_t* d, size_t n);

// Which file a stat result names: device and inode.
inline FileId id_of(const struct stat& st) {
  FileId id;
  id.known = true;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.file = static_cast<uint64_t>(st.st_ino);
  return id;
}

// The mode of a file made new: 0666 less the umask.
mode_t new_file_mode();

// Kernel times and FILETIMEs (times before 1970 as 1970).
uint64_t filetime_of(const struct timespec& ts);
struct timespec timespec_of(uint64_t filetime);

// A name for a new work file of ours (no folder): the prefix with our process id,
// `kind` (letters), then a number that no earlier name of this process had.
std::string fresh_work_name(const char* kind);

// Makes a new, empty, private work file (fresh_work_name(kind)) in the folder open as
// dir_fd, flock()ed: its descriptor, and its name in that folder.
FsStatus create_work_file_in(int dir_fd, const char* kind, int& fd, std::string& name);

// Removes, in the folder open as dir_fd, the work files whose owner process is gone
// and whose lock is free. Links and anything but regular files are left alone.
void remove_stale_work_files_in(int dir_fd);

}  // namespace posix
}  // namespace zubo
