#include "posix_filesystem.h"

#include "buffered_output.h"
#include "names.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zubo {

namespace {

FsStatus from_errno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return FsStatus::not_found;
    case EACCES:
    case EPERM:
    case EROFS: return FsStatus::access_denied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FsStatus::disk_full;
    default: return FsStatus::io_error;
  }
}

uint64_t to_filetime(const struct timespec& ts) {
  if (ts.tv_sec < 0) return 116444736000000000ULL;
  return static_cast<uint64_t>(ts.tv_sec) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100 +
         116444736000000000ULL;
}

void fill_info(const struct stat& st, const std::string& name, FileInfo& info) {
  info.name = name;
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_other = !info.is_dir && !S_ISREG(st.st_mode);
  info.size = info.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
  info.attributes = info.is_dir ? kAttrDirectory : kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) info.attributes |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') info.attributes |= kAttrHidden;
  info.times.last_write = to_filetime(st.st_mtim);
  info.times.last_access = to_filetime(st.st_atim);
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
  ~PosixInput() override { ::close(fd_); }
  FsStatus read(uint8_t* buf, size_t n, size_t& got) override {
    got = 0;
    while (true) {
      ssize_t r = ::read(fd_, buf, n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return from_errno(errno);
      got = static_cast<size_t>(r);
      return FsStatus::ok;
    }
  }
  FsStatus seek(uint64_t pos) override {
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return from_errno(errno);
    return FsStatus::ok;
  }
  uint64_t size() const override { return size_; }

 private:
  int fd_;
  uint64_t size_;
};

class PosixOutput : public BufferedOutputFile {
 public:
  explicit PosixOutput(int fd) : fd_(fd) {}
  ~PosixOutput() override {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  FsStatus raw_write(const uint8_t* d, size_t n) override {
    while (n) {
      ssize_t w = ::write(fd_, d, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return from_errno(errno);
      d += w;
      n -= static_cast<size_t>(w);
    }
    return FsStatus::ok;
  }
  FsStatus raw_sync_and_close(FsStatus st) override {
    if (st == FsStatus::ok && ::fsync(fd_) != 0) st = from_errno(errno);
    if (::close(fd_) != 0 && st == FsStatus::ok) st = from_errno(errno);
    fd_ = -1;
    return st;
  }
  int fd_;
};

// Converts all of `in`, strictly: false on any byte sequence `to` has no form for.
bool convert(const char* to, const char* from, const std::string& in, std::string& out) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string src = in;
  out.assign(in.size() * 4 + 16, '\0');
  char* ip = &src[0];
  char* op = &out[0];
  size_t il = src.size(), ol = out.size();
  size_t r = ::iconv(cd, &ip, &il, &op, &ol);
  bool ok = r != static_cast<size_t>(-1) && il == 0 && ::iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
  ::iconv_close(cd);
  // iconv counts characters it had to replace; a strict conversion has none.
  if (!ok || r != 0) return false;
  out.resize(out.size() - ol);
  return true;
}

}  // namespace

void PosixFileSystem::set_name_encoding(const std::string& codeset) {
  std::string upper;
  for (char c : codeset) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  static const char* const kRaw[] = {"", "ANSI_X3.4-1968", "ASCII", "US-ASCII", "SHIFT_JIS", "SHIFT-JIS", "SJIS",
                                     "CP932", "WINDOWS-31J", "MS_KANJI"};
  for (const char* r : kRaw) {
    if (upper == r) {
      codeset_.clear();
      return;
    }
  }
  codeset_ = codeset;
}

bool PosixFileSystem::to_archive_name(const std::string& native, std::string& archive_name) {
  if (codeset_.empty()) {
    archive_name = native;
    return true;
  }
  std::string back;
  return convert("CP932", codeset_.c_str(), native, archive_name) &&
         convert(codeset_.c_str(), "CP932", archive_name, back) && back == native;
}

bool PosixFileSystem::from_archive_name(const std::string& archive_name, std::string& native) {
  if (codeset_.empty()) {
    native = archive_name;
    return true;
  }
  return convert(codeset_.c_str(), "CP932", archive_name, native);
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

FsStatus PosixFileSystem::create_temp(const std::string& beside, std::string& temp_path,
                                      std::unique_ptr<OutputFile>& file) {
  std::string pattern = beside + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) return from_errno(errno);
  temp_path = buf.data();
  // mkstemp gives 0600; an archive should get the usual permissions.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  file.reset(new PosixOutput(fd));
  return FsStatus::ok;
}

FsStatus PosixFileSystem::replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return from_errno(errno);
  return FsStatus::ok;
}

FsStatus PosixFileSystem::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return from_errno(errno);
  return FsStatus::ok;
}

std::string PosixFileSystem::full_path(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  // Not there yet (a new archive): resolve its folder instead.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (::realpath(dir.c_str(), buf)) return std::string(buf) + "/" + name;
  return path;
}

}  // namespace zubo
