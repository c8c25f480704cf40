// The file system of UNLHA32.DLL: Win32 wide calls, paths held as UTF-8.
//
// Every path reaches the system as an absolute \\?\ path (long_path): the system then
// takes each name exactly as it is, so a name ending in a dot or a space, or named
// like a device (AUX, con.txt), is the file of that name. Names a folder listing gives
// are appended to such paths unchanged: a member is read from the very file listed.
// Folders are listed with their file ids (FileIdBothDirectoryInfo), which tell the
// archive apart among the sources whatever spelling reaches it.
//
// Work files are named ~unlhaPPPPPPPP-NNNNNNNN.tmp (PPPPPPPP our process id) beside
// the archive. A spill file is opened FILE_FLAG_DELETE_ON_CLOSE: it goes with its
// last handle, the process's death included. The new archive is put in place with
// ReplaceFileW, which keeps the old archive's attributes and security, the old one
// going to a backup name of ours (~unlhaPPPPPPPP-BNNNNNNN.tmp, removed afterwards;
// without one the system leaves an empty rf*.tmp of its own when it fails), or with
// MoveFileExW when there is none (failing if one appeared meanwhile). The update lock
// is a file ~unlha-lock-HHHHHHHH.tmp beside the archive (HHHHHHHH a hash of the
// archive's file id, or of its full path while it does not exist), opened without
// sharing and FILE_FLAG_DELETE_ON_CLOSE: held while the handle is open, gone when it
// closes, however the process ends.
#include "win32_filesystem.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "buffered_output.h"
#include "win32_util.h"

namespace zubo {

namespace {

using win32::last_status;
using win32::long_path;
using win32::status_of;
using win32::time_of;
using win32::utf8_of;

// The last component of a path.
std::string last_component(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != '\\' && path[start - 1] != '/') --start;
  return path.substr(start, end - start);
}

// The folder part of a path, up to and including its last separator. UTF-8 bytes above
// 0x7F are never a separator.
std::string folder_of(const std::string& path) {
  size_t cut = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') cut = i + 1;
  }
  return path.substr(0, cut);
}

// The \\?\ form of a folder given as folder_of gives it ("" for the working folder).
std::wstring folder_long_path(const std::string& folder) { return long_path(folder.empty() ? "." : folder); }

FileId file_id(DWORD volume, uint64_t index) {
  FileId id;
  id.known = true;
  id.volume = volume;
  id.file = index;
  return id;
}

// Attributes, size, times and id of what an open handle reaches.
bool info_of(HANDLE h, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION d;
  if (!GetFileInformationByHandle(h, &d)) return false;
  info.is_dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.is_other = !info.is_dir && GetFileType(h) != FILE_TYPE_DISK;
  info.attributes = d.dwFileAttributes & 0xFF;
  info.size = info.is_dir ? 0 : (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  info.times.creation = time_of(d.ftCreationTime);
  info.times.last_write = time_of(d.ftLastWriteTime);
  info.times.last_access = time_of(d.ftLastAccessTime);
  info.id = file_id(d.dwVolumeSerialNumber, (static_cast<uint64_t>(d.nFileIndexHigh) << 32) | d.nFileIndexLow);
  return true;
}

// Opens what a path reaches (a link followed) only to ask about it: no data access, so
// no other program's sharing mode stands in the way.
HANDLE open_for_info(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

class Win32Input : public InputFile {
 public:
  Win32Input(HANDLE h, uint64_t size) : h_(h), size_(size) {}
  ~Win32Input() override { CloseHandle(h_); }
  FsStatus read(uint8_t* buf, size_t n, size_t& got) override {
    got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD r = 0;
    if (!ReadFile(h_, buf, want, &r, nullptr)) return last_status();
    got = r;
    return FsStatus::ok;
  }
  FsStatus seek(uint64_t pos) override {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(pos);
    if (!SetFilePointerEx(h_, li, nullptr, FILE_BEGIN)) return last_status();
    return FsStatus::ok;
  }
  uint64_t size() const override { return size_; }

 private:
  HANDLE h_;
  uint64_t size_;
};

class Win32WorkFile : public BufferedOutputFile {
 public:
  Win32WorkFile(HANDLE h, std::string name, WorkKind kind) : h_(h), name_(std::move(name)), kind_(kind) {}
  ~Win32WorkFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);  // a spill file goes with it
    if (!published_ && kind_ == WorkKind::new_archive) DeleteFileW(long_path(name_).c_str());
  }

  FsStatus read_back(std::unique_ptr<InputFile>& in) override {
    HANDLE d = INVALID_HANDLE_VALUE;
    if (h_ == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), h_, GetCurrentProcess(), &d, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return last_status();
    }
    LARGE_INTEGER size, zero;
    zero.QuadPart = 0;
    if (!GetFileSizeEx(d, &size) || !SetFilePointerEx(d, zero, nullptr, FILE_BEGIN)) {
      FsStatus st = last_status();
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
    const std::wstring target = long_path(path), mine = long_path(name_);
    if (replace_existing) {
      const DWORD attrs = GetFileAttributesW(target.c_str());
      const std::wstring backup = long_path(folder_of(name_) + win32::fresh_work_name("B"));
      if (!ReplaceFileW(target.c_str(), mine.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr)) {
        const DWORD e = GetLastError();
        // Where the old archive went to the backup name alone, it goes back.
        if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
            GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES) {
          MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        } else {
          DeleteFileW(backup.c_str());
        }
        return status_of(e);
      }
      // The old archive: other hard links of it keep its content. Left behind while
      // someone still has it open, it is removed by a later update once we are gone.
      DeleteFileW(backup.c_str());
      // ReplaceFile keeps them; not every implementation of it does.
      const DWORD kept =
          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & kept)) SetFileAttributesW(target.c_str(), attrs & kept);
    } else if (!MoveFileExW(mine.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      return last_status();  // in_use: it exists
    }
    published_ = true;
    return FsStatus::ok;
  }

 private:
  FsStatus raw_write(const uint8_t* d, size_t n) override { return win32::write_all(h_, d, n); }
  FsStatus raw_sync_and_close(FsStatus st) override {
    if (st == FsStatus::ok && kind_ == WorkKind::new_archive && !FlushFileBuffers(h_)) st = last_status();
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

// ASCII letters folded, as Windows folders list names; then byte for byte.
bool listed_before(const FileInfo& a, const FileInfo& b) {
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    char x = a.name[i], y = b.name[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
}

DWORD fnv1a(const std::string& s) {
  DWORD hash = 2166136261u;
  for (char c : s) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

}  // namespace

FsStatus Win32FileSystem::stat(const std::string& path, FileInfo& info) {
  const std::wstring p = long_path(path);
  info = FileInfo();
  info.name = last_component(path);
  HANDLE h = open_for_info(p);
  if (h != INVALID_HANDLE_VALUE) {
    const bool ok = info_of(h, info);
    FsStatus st = ok ? FsStatus::ok : last_status();
    CloseHandle(h);
    return st;
  }
  // What cannot be opened at all may still show its attributes (without an id).
  const DWORD e = GetLastError();
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ||
      !GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &d)) {
    return status_of(e);
  }
  info.is_dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.attributes = d.dwFileAttributes & 0xFF;
  info.size = info.is_dir ? 0 : (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  info.times.creation = time_of(d.ftCreationTime);
  info.times.last_write = time_of(d.ftLastWriteTime);
  info.times.last_access = time_of(d.ftLastAccessTime);
  return FsStatus::ok;
}

FsStatus Win32FileSystem::list_dir(const std::string& dir, std::vector<FileInfo>& entries) {
  entries.clear();
  HANDLE h = CreateFileW(long_path(dir).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_status();
  BY_HANDLE_FILE_INFORMATION folder;
  if (!GetFileInformationByHandle(h, &folder)) {
    FsStatus st = last_status();
    CloseHandle(h);
    return st;
  }
  std::string prefix = dir;
  if (prefix.empty() || (prefix.back() != '\\' && prefix.back() != '/')) prefix += '\\';
  std::vector<uint64_t> buf(64 * 1024 / sizeof(uint64_t));  // aligned as the records need
  FILE_INFO_BY_HANDLE_CLASS what = FileIdBothDirectoryRestartInfo;
  FsStatus result = FsStatus::ok;
  std::vector<std::string> links;  // links to files: what they reach is asked below
  while (GetFileInformationByHandleEx(h, what, buf.data(), static_cast<DWORD>(buf.size() * sizeof(uint64_t)))) {
    what = FileIdBothDirectoryInfo;
    const char* at = reinterpret_cast<const char*>(buf.data());
    for (;;) {
      const FILE_ID_BOTH_DIR_INFO* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::string name = utf8_of(e->FileName, e->FileNameLength / sizeof(WCHAR));
      const bool is_dir = (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool link = (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      // Junctions and folder links are not followed, so no walk can loop.
      if (name != "." && name != ".." && !(is_dir && link)) {
        if (link) {
          links.push_back(name);
        } else {
          FileInfo info;
          info.name = name;
          info.is_dir = is_dir;
          info.attributes = e->FileAttributes & 0xFF;
          info.size = is_dir ? 0 : static_cast<uint64_t>(e->EndOfFile.QuadPart);
          info.times.creation = time_of(e->CreationTime);
          info.times.last_write = time_of(e->LastWriteTime);
          info.times.last_access = time_of(e->LastAccessTime);
          info.id = file_id(folder.dwVolumeSerialNumber, static_cast<uint64_t>(e->FileId.QuadPart));
          entries.push_back(info);
        }
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  const DWORD e = GetLastError();
  if (e != ERROR_NO_MORE_FILES) result = status_of(e);
  CloseHandle(h);
  if (result != FsStatus::ok) return result;
  for (const std::string& name : links) {
    FileInfo info;
    if (stat(prefix + name, info) != FsStatus::ok || info.is_dir) continue;  // dangling, or a folder
    info.name = name;
    entries.push_back(info);
  }
  std::sort(entries.begin(), entries.end(), listed_before);
  return FsStatus::ok;
}

FsStatus Win32FileSystem::open_read(const std::string& path, std::unique_ptr<InputFile>& file) {
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_status();
  // Only disk files: a console, a pipe or a port may wait for input forever.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return FsStatus::access_denied;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    FsStatus st = last_status();
    CloseHandle(h);
    return st;
  }
  file.reset(new Win32Input(h, static_cast<uint64_t>(size.QuadPart)));
  return FsStatus::ok;
}

FsStatus Win32FileSystem::create_work_file(const std::string& beside, WorkKind kind, std::unique_ptr<WorkFile>& file) {
  const std::string folder = folder_of(beside);
  const DWORD flags =
      kind == WorkKind::spill ? FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string name;
  FsStatus st = win32::create_work_file_in(folder_long_path(folder), "", GENERIC_READ | GENERIC_WRITE, flags, h, name);
  if (st == FsStatus::ok) file.reset(new Win32WorkFile(h, folder + name, kind));
  return st;
}

FsStatus Win32FileSystem::lock_archive(const std::string& archive, std::unique_ptr<ArchiveLock>& lock) {
  lock.reset();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The lock of the archive as a file, whatever spelling reaches it; while there is
    // none, of its full path.
    FileId id;
    const bool exists = identity(archive, id) == FsStatus::ok;
    std::string key;
    if (exists) {
      key = win32::hex8(static_cast<DWORD>(id.volume)) + win32::hex8(static_cast<DWORD>(id.file >> 32)) +
            win32::hex8(static_cast<DWORD>(id.file));
    } else {
      key = utf8_of(long_path(archive));
      for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    const std::string path = folder_of(archive) + "~unlha-lock-" + win32::hex8(fnv1a(key)) + ".tmp";
    HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // Another update may have put a new archive in place meanwhile: lock that one.
      FileId now;
      const bool exists_now = identity(archive, now) == FsStatus::ok;
      if (exists_now == exists && (!exists || now == id)) {
        lock.reset(new Win32Lock(h));
        return FsStatus::ok;
      }
      CloseHandle(h);
      continue;
    }
    DWORD e = GetLastError();
    if (e == ERROR_SHARING_VIOLATION) return FsStatus::in_use;
    // Access is denied while the last holder's lock file is being deleted.
    if (e != ERROR_ACCESS_DENIED || attempt >= 20) return status_of(e);
    Sleep(25);
  }
  return FsStatus::in_use;
}

void Win32FileSystem::remove_stale_work_files(const std::string& beside) {
  const std::string folder = folder_of(beside);
  win32::remove_stale_work_files_in(folder_long_path(folder), true);
}

// The archive by its final path: under its long name (replacing it through a short
// name, LONG~1.LZH, would leave the new archive under that name) and, as on POSIX, at
// the target of a link, beside which its work files go.
std::string Win32FileSystem::update_target(const std::string& archive) {
  HANDLE h = open_for_info(long_path(archive));
  if (h == INVALID_HANDLE_VALUE) return archive;  // not there yet
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, &final_path[0], static_cast<DWORD>(final_path.size()), VOLUME_NAME_DOS);
  if (n >= final_path.size()) {
    final_path.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, &final_path[0], static_cast<DWORD>(final_path.size()), VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (n == 0 || n >= final_path.size()) return archive;
  final_path.resize(n);
  return utf8_of(final_path);
}

FsStatus Win32FileSystem::identity(const std::string& path, FileId& id) {
  HANDLE h = open_for_info(long_path(path));
  if (h == INVALID_HANDLE_VALUE) return last_status();
  FileInfo info;
  const bool ok = info_of(h, info);
  FsStatus st = ok ? FsStatus::ok : last_status();
  CloseHandle(h);
  if (ok) id = info.id;
  return st;
}

std::string Win32FileSystem::command_path(const std::string& arg) {
  if (arg.empty()) return arg;
  int n = MultiByteToWideChar(CP_ACP, 0, arg.data(), static_cast<int>(arg.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n <= 0 || MultiByteToWideChar(CP_ACP, 0, arg.data(), static_cast<int>(arg.size()), &w[0], n) != n) return arg;
  return utf8_of(w);
}

std::string Win32FileSystem::exact_path(const std::string& path) { return utf8_of(long_path(path)); }

// Names are held as UTF-8 already: only checked to be that.
bool Win32FileSystem::native_to_unicode(const std::string& native, std::string& utf8) {
  std::wstring w;
  if (!win32::to_wide(native, w)) return false;
  utf8 = native;
  return true;
}

bool Win32FileSystem::unicode_to_native(const std::string& utf8, std::string& native) {
  return native_to_unicode(utf8, native);
}

bool Win32FileSystem::unicode_to_cp932(const std::string& utf8, std::string& cp932) {
  const std::wstring w = win32::wide(utf8);
  if (w.empty()) {
    cp932.clear();
    return utf8.empty();
  }
  const int wn = static_cast<int>(w.size());
  BOOL defaulted = FALSE;
  int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, w.data(), wn, nullptr, 0, nullptr, &defaulted);
  if (n <= 0 || defaulted) return false;
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, w.data(), wn, &out[0], n, nullptr, &defaulted) != n || defaulted) {
    return false;
  }
  // No best fit: the bytes must read back as the very same characters.
  int back_n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, out.data(), n, nullptr, 0);
  std::wstring back(static_cast<size_t>(back_n > 0 ? back_n : 0), L'\0');
  if (back_n <= 0 || MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, out.data(), n, &back[0], back_n) != back_n ||
      back != w) {
    return false;
  }
  cp932 = out;
  return true;
}

bool Win32FileSystem::cp932_to_unicode(const std::string& cp932, std::string& utf8) {
  return code_page_to_unicode(932, cp932, utf8);
}

bool Win32FileSystem::code_page_to_unicode(uint32_t code_page, const std::string& bytes, std::string& utf8) {
  if (bytes.empty()) {
    utf8.clear();
    return true;
  }
  // Only real code pages: CP_ACP, CP_OEMCP and the like (0 to 3) name the caller's.
  if (code_page <= 3 || code_page > 0xFFFF || !IsValidCodePage(code_page)) return false;
  const UINT cp = code_page;
  const int cn = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), cn, nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n <= 0 || MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), cn, &w[0], n) != n) return false;
  utf8 = utf8_of(w);
  return true;
}

}  // namespace zubo
