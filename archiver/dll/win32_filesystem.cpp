// The file system of UNLHA32.DLL: Win32 ANSI calls, paths as the caller's CP932 bytes.
//
// Work files are named ~unlhaPPPPPPPP-NNNNNNNN.tmp (PPPPPPPP our process id) beside
// the archive. A spill file is opened FILE_FLAG_DELETE_ON_CLOSE: it goes with its
// last handle, the process's death included. The new archive is put in place with
// ReplaceFileA, which keeps the old archive's attributes and security, or MoveFileExA
// when there is none (failing if one appeared meanwhile). The update lock is a file
// ~unlha-lock-HHHHHHHH.tmp beside the archive (HHHHHHHH a hash of its full path),
// opened without sharing and FILE_FLAG_DELETE_ON_CLOSE: held while the handle is
// open, gone when it closes, however the process ends.
#include "win32_filesystem.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "buffered_output.h"
#include "names.h"

namespace zubo {

namespace {

FsStatus from_error(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return FsStatus::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return FsStatus::access_denied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FsStatus::disk_full;
    default:
      return FsStatus::io_error;
  }
}

FsStatus last_error() { return from_error(GetLastError()); }

uint64_t ft(const FILETIME& f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

// The last component of a path, a 0x5C trail byte not being a separator.
std::string last_component(const std::string& path) {
  PathParts parts = split_path(path, true);
  return parts.empty() ? path : parts.back();
}

// The folder part of a path, up to and including its last separator.
std::string folder_of(const std::string& path) {
  size_t cut = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (sjis_lead_byte(c) && i + 1 < path.size()) {
      ++i;
    } else if (c == '\\' || c == '/' || c == ':') {
      cut = i + 1;
    }
  }
  return path.substr(0, cut);
}

// True for the names Windows takes for a device in every folder: CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, with or without an extension or trailing blanks and dots.
bool is_device_name(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

class Win32Input : public InputFile {
 public:
  Win32Input(HANDLE h, uint64_t size) : h_(h), size_(size) {}
  ~Win32Input() override { CloseHandle(h_); }
  FsStatus read(uint8_t* buf, size_t n, size_t& got) override {
    got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD r = 0;
    if (!ReadFile(h_, buf, want, &r, nullptr)) return last_error();
    got = r;
    return FsStatus::ok;
  }
  FsStatus seek(uint64_t pos) override {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(pos);
    if (!SetFilePointerEx(h_, li, nullptr, FILE_BEGIN)) return last_error();
    return FsStatus::ok;
  }
  uint64_t size() const override { return size_; }

 private:
  HANDLE h_;
  uint64_t size_;
};

std::string hex8(DWORD v) {
  char buf[12];
  wsprintfA(buf, "%08lX", static_cast<unsigned long>(v));
  return buf;
}

class Win32WorkFile : public BufferedOutputFile {
 public:
  Win32WorkFile(HANDLE h, std::string name, WorkKind kind) : h_(h), name_(std::move(name)), kind_(kind) {}
  ~Win32WorkFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);  // a spill file goes with it
    if (!published_ && kind_ == WorkKind::new_archive) DeleteFileA(name_.c_str());
  }

  FsStatus read_back(std::unique_ptr<InputFile>& in) override {
    HANDLE d = INVALID_HANDLE_VALUE;
    if (h_ == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), h_, GetCurrentProcess(), &d, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return last_error();
    }
    LARGE_INTEGER size, zero;
    zero.QuadPart = 0;
    if (!GetFileSizeEx(d, &size) || !SetFilePointerEx(d, zero, nullptr, FILE_BEGIN)) {
      FsStatus st = last_error();
      CloseHandle(d);
      return st;
    }
    in.reset(new Win32Input(d, static_cast<uint64_t>(size.QuadPart)));
    return FsStatus::ok;
  }

  FsStatus publish(const std::string& path, bool replace_existing) override {
    if (kind_ != WorkKind::new_archive || published_) return FsStatus::io_error;
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    if (replace_existing) {
      const DWORD attrs = GetFileAttributesA(path.c_str());
      if (!ReplaceFileA(path.c_str(), name_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return last_error();
      }
      // ReplaceFile keeps them; not every implementation of it does.
      const DWORD kept =
          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & kept)) SetFileAttributesA(path.c_str(), attrs & kept);
    } else if (!MoveFileExA(name_.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
      DWORD e = GetLastError();
      return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? FsStatus::in_use : from_error(e);
    }
    published_ = true;
    return FsStatus::ok;
  }

 private:
  FsStatus raw_write(const uint8_t* d, size_t n) override {
    while (n) {
      DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
      DWORD w = 0;
      if (!WriteFile(h_, d, piece, &w, nullptr)) return last_error();
      if (w == 0) return FsStatus::disk_full;
      d += w;
      n -= w;
    }
    return FsStatus::ok;
  }
  FsStatus raw_sync_and_close(FsStatus st) override {
    if (st == FsStatus::ok && kind_ == WorkKind::new_archive && !FlushFileBuffers(h_)) st = last_error();
    return st;
  }
  HANDLE h_;
  std::string name_;
  WorkKind kind_;
  bool published_ = false;
};

class Win32Lock : public ArchiveLock {
 public:
  explicit Win32Lock(HANDLE h) : h_(h) {}
  ~Win32Lock() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

// ~unlhaXXXXXXXX.tmp, eight hex digits: the work files of older versions.
bool older_work_file_name(const std::string& name) {
  if (name.size() != 18 || !is_work_file_name(name)) return false;
  for (size_t i = 6; i < 14; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool process_gone(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD r = WaitForSingleObject(h, 0);
  CloseHandle(h);
  return r == WAIT_OBJECT_0;
}

}  // namespace

FsStatus Win32FileSystem::stat(const std::string& path, FileInfo& info) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return last_error();
  info.name = last_component(path);
  info.is_dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.is_other = !info.is_dir && is_device_name(info.name);
  info.attributes = d.dwFileAttributes & 0xFF;
  info.size = info.is_dir ? 0 : (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  info.times.creation = ft(d.ftCreationTime);
  info.times.last_write = ft(d.ftLastWriteTime);
  info.times.last_access = ft(d.ftLastAccessTime);
  return FsStatus::ok;
}

FsStatus Win32FileSystem::list_dir(const std::string& dir, std::vector<FileInfo>& entries) {
  entries.clear();
  std::string pattern = dir;
  if (!ends_with_separator(pattern, '\\')) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(pattern.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND ? FsStatus::ok : from_error(e);
  }
  do {
    std::string name = d.cFileName;
    if (name == "." || name == "..") continue;
    bool is_dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Junctions and folder links are not followed, so no walk can loop.
    if (is_dir && (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    FileInfo info;
    info.name = name;
    info.is_dir = is_dir;
    info.attributes = d.dwFileAttributes & 0xFF;
    info.size = is_dir ? 0 : (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    info.times.creation = ft(d.ftCreationTime);
    info.times.last_write = ft(d.ftLastWriteTime);
    info.times.last_access = ft(d.ftLastAccessTime);
    entries.push_back(info);
  } while (FindNextFileA(h, &d));
  DWORD e = GetLastError();
  FindClose(h);
  if (e != ERROR_NO_MORE_FILES) return from_error(e);
  std::sort(entries.begin(), entries.end(), [](const FileInfo& a, const FileInfo& b) {
    std::string ka = path_key({a.name}), kb = path_key({b.name});
    return ka != kb ? ka < kb : a.name < b.name;
  });
  return FsStatus::ok;
}

FsStatus Win32FileSystem::open_read(const std::string& path, std::unique_ptr<InputFile>& file) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  // Only disk files: a console, a pipe or a port may wait for input forever.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return FsStatus::access_denied;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    FsStatus st = last_error();
    CloseHandle(h);
    return st;
  }
  file.reset(new Win32Input(h, static_cast<uint64_t>(size.QuadPart)));
  return FsStatus::ok;
}

FsStatus Win32FileSystem::create_work_file(const std::string& beside, WorkKind kind, std::unique_ptr<WorkFile>& file) {
  static volatile LONG seq = 0;
  const std::string folder = folder_of(beside);
  const std::string prefix = folder + work_file_prefix(GetCurrentProcessId());
  const DWORD flags =
      kind == WorkKind::spill ? FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE : FILE_ATTRIBUTE_NORMAL;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix + hex8(static_cast<DWORD>(InterlockedIncrement(&seq))) + ".tmp";
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file.reset(new Win32WorkFile(h, path, kind));
      return FsStatus::ok;
    }
    DWORD e = GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return from_error(e);
  }
  return FsStatus::io_error;
}

bool Win32FileSystem::to_archive_name(const std::string& native, std::string& archive_name) {
  for (size_t i = 0; i < native.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(native[i]);
    if (sjis_lead_byte(c) && i + 1 < native.size()) {
      ++i;
    } else if (c == '?') {
      return false;
    }
  }
  archive_name = native;
  return true;
}

FsStatus Win32FileSystem::lock_archive(const std::string& archive, std::unique_ptr<ArchiveLock>& lock) {
  lock.reset();
  const std::string key = path_key(split_path(full_path(archive), true));
  DWORD hash = 2166136261u;
  for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  const std::string path = folder_of(archive) + "~unlha-lock-" + hex8(hash) + ".tmp";
  for (int attempt = 0;; ++attempt) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      lock.reset(new Win32Lock(h));
      return FsStatus::ok;
    }
    DWORD e = GetLastError();
    if (e == ERROR_SHARING_VIOLATION) return FsStatus::in_use;
    // Access is denied while the last holder's lock file is being deleted.
    if (e != ERROR_ACCESS_DENIED || attempt >= 20) return from_error(e);
    Sleep(25);
  }
}

void Win32FileSystem::remove_stale_work_files(const std::string& beside) {
  const std::string folder = folder_of(beside);
  WIN32_FIND_DATAA d;
  HANDLE find = FindFirstFileA((folder + "~unlha*.tmp").c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> candidates;
  do {
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    unsigned long pid = 0;
    if (work_file_owner(d.cFileName, pid)) {
      if (pid == GetCurrentProcessId() || !process_gone(pid)) continue;
    } else if (!older_work_file_name(d.cFileName)) {
      continue;  // not a name we make: not ours to remove
    }
    candidates.push_back(folder + d.cFileName);
  } while (FindNextFileA(find, &d));
  FindClose(find);
  // Deleted only when nobody has it open: a lock file or a spill file in use stays.
  for (const std::string& path : candidates) {
    HANDLE h = CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

std::string Win32FileSystem::update_target(const std::string& archive) { return archive; }

std::string Win32FileSystem::full_path(const std::string& path) {
  char buf[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
  if (n == 0 || n >= sizeof buf) return path;
  return std::string(buf, n);
}

bool Win32FileSystem::same_path(const std::string& a, const std::string& b) {
  return path_key(split_path(a, true)) == path_key(split_path(b, true));
}

}  // namespace zubo
