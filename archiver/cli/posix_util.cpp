// The POSIX file system's shared helpers: see posix_util.h.
#include "posix_util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

namespace zubo {
namespace posix {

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

int write_all(int fd, const uint8_t* d, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, d, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    d += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

uint64_t filetime_of(const struct timespec& ts) {
  if (ts.tv_sec < 0) return kFiletimeUnixEpoch;
  return static_cast<uint64_t>(ts.tv_sec) * kFiletimeUnitsPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100 +
         kFiletimeUnixEpoch;
}

struct timespec timespec_of(uint64_t filetime) {
  struct timespec ts;
  const uint64_t t = filetime > kFiletimeUnixEpoch ? filetime - kFiletimeUnixEpoch : 0;
  ts.tv_sec = static_cast<time_t>(t / kFiletimeUnitsPerSecond);
  ts.tv_nsec = static_cast<long>(t % kFiletimeUnitsPerSecond) * 100;
  return ts;
}

std::string fresh_work_name(const char* kind) {
  static std::atomic<unsigned long> seq{0};
  // Address and time: a process of the same id in another PID namespace that shares
  // the folder seldom tries the same names.
  const unsigned long salt =
      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&seq)) ^ static_cast<unsigned long>(::time(nullptr));
  char tail[48];
  std::snprintf(tail, sizeof tail, "%s%lX-%lX.tmp", kind, ++seq, salt & 0xFFFFFF);
  return work_file_prefix(static_cast<unsigned long>(::getpid())) + tail;
}

FsStatus create_work_file_in(int dir_fd, const char* kind, int& fd, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string leaf = fresh_work_name(kind);
    step();
    const int f = ::openat(dir_fd, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f >= 0) {
      ::flock(f, LOCK_EX);  // ours while we live: see remove_stale_work_files_in
      fd = f;
      name = leaf;
      return FsStatus::ok;
    }
    if (errno != EEXIST) return status_of(errno);
  }
  return FsStatus::io_error;
}

void remove_stale_work_files_in(int dir_fd) {
  const int d = ::dup(dir_fd);
  if (d < 0) return;
  DIR* dir = ::fdopendir(d);
  if (!dir) {
    ::close(d);
    return;
  }
  ::rewinddir(dir);  // the copy shares dir_fd's position, which an earlier walk moved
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
    Fd f(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!f.valid()) continue;
    struct stat st;
    if (::fstat(f.get(), &st) == 0 && S_ISREG(st.st_mode) && ::flock(f.get(), LOCK_EX | LOCK_NB) == 0) {
      step();
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
}

}  // namespace posix
}  // namespace zubo
