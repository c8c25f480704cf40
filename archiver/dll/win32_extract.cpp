// The extraction part of the DLL's file system (filesystem.h), with the wide calls
// on \\?\ paths: a member's path is not bound by MAX_PATH, nor by the ANSI code page
// the calling program runs under.
//
// The engine's path strings become UTF-16 in one place, to_wide(). A folder is held
// open (a handle without FILE_SHARE_DELETE, so it can be neither renamed nor replaced
// by a link while we work in it), and reached from its parent one component at a
// time: a component that is a reparse point (a symbolic link or a junction) is never
// entered. Work files are ~unlhaPPPPPPPP-*.tmp in the member's folder, made with
// CREATE_NEW and no sharing, and moved onto their name with MoveFileExW in the same
// folder; one that was not moved is deleted when its object goes.
#include <windows.h>

#include <string>
#include <vector>

#include "buffered_output.h"
#include "unicode_names.h"
#include "win32_filesystem.h"

namespace zubo {

namespace {

// The engine's path strings (UTF-8 in the DLL, see win32_filesystem.h) in UTF-16;
// false when they are no UTF-8.
bool to_wide(const std::string& path, std::wstring& out) {
  std::u16string u;
  if (!utf8_to_utf16(path, u)) return false;
  out.assign(u.begin(), u.end());
  return true;
}

FsStatus status_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
    case ERROR_DIRECTORY:
      return FsStatus::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return FsStatus::access_denied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FsStatus::disk_full;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return FsStatus::in_use;
    default:
      return FsStatus::io_error;
  }
}

FsStatus last_status() { return status_of(GetLastError()); }

// \\?\ before an absolute path: \\?\C:\x, or \\?\UNC\server\share\x.
std::wstring long_form(const std::wstring& full) {
  if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Opens an existing folder for as long as we work in it, not following a reparse
// point; is_link tells one apart.
FsStatus hold_folder(const std::wstring& path, HANDLE& h, bool& is_link) {
  is_link = false;
  h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_status();
  BY_HANDLE_FILE_INFORMATION info;
  FsStatus st = FsStatus::ok;
  if (!GetFileInformationByHandle(h, &info)) {
    st = last_status();
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    is_link = true;
    st = FsStatus::access_denied;
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    st = FsStatus::io_error;
  }
  if (st != FsStatus::ok) {
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  return st;
}

FILETIME filetime(uint64_t t) {
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(t);
  f.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return f;
}

bool process_gone(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD r = WaitForSingleObject(h, 0);
  CloseHandle(h);
  return r == WAIT_OBJECT_0;
}

class Win32ExtractedFile : public BufferedExtractedFile {
 public:
  Win32ExtractedFile(HANDLE h, std::wstring folder, std::wstring name)
      : h_(h), folder_(std::move(folder)), name_(std::move(name)) {}
  ~Win32ExtractedFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    if (!published_) DeleteFileW((folder_ + L"\\" + name_).c_str());
  }
  FsStatus publish(const std::string& name, bool replace_existing, const ExtractedMeta& meta) override {
    FsStatus st = flush();
    if (st != FsStatus::ok) return st;
    std::wstring wname;
    if (!to_wide(name, wname)) return FsStatus::not_found;
    const std::wstring target = folder_ + L"\\" + wname;
    const FILETIME write = filetime(meta.times.last_write);
    const FILETIME create = filetime(meta.times.creation ? meta.times.creation : meta.times.last_write);
    const FILETIME access = filetime(meta.times.last_access ? meta.times.last_access : meta.times.last_write);
    SetFileTime(h_, &create, &access, &write);  // kept where the file system allows
    // A file that is replaced must not give way to one that a crash could leave empty.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES && !FlushFileBuffers(h_)) return last_status();
    CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace_existing ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW((folder_ + L"\\" + name_).c_str(), target.c_str(), flags)) return last_status();
    published_ = true;
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    if (meta.attributes & kept & ~FILE_ATTRIBUTE_ARCHIVE) SetFileAttributesW(target.c_str(), meta.attributes & kept);
    return FsStatus::ok;
  }

 private:
  FsStatus raw_write(const uint8_t* d, size_t n) override {
    while (n) {
      DWORD piece = static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30));
      DWORD w = 0;
      if (!WriteFile(h_, d, piece, &w, nullptr)) return last_status();
      if (w == 0) return FsStatus::disk_full;
      d += w;
      n -= w;
    }
    return FsStatus::ok;
  }
  HANDLE h_;
  std::wstring folder_, name_;
  bool published_ = false;
};

class Win32ExtractFolder : public ExtractFolder {
 public:
  Win32ExtractFolder(HANDLE h, std::wstring path) : h_(h), path_(std::move(path)) {}
  ~Win32ExtractFolder() override { CloseHandle(h_); }

  FsStatus open_folder(const std::string& name, std::unique_ptr<ExtractFolder>& out, bool& is_link) override {
    is_link = false;
    std::wstring wname;
    if (!to_wide(name, wname)) return FsStatus::not_found;
    const std::wstring path = path_ + L"\\" + wname;
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return last_status();
    HANDLE h = INVALID_HANDLE_VALUE;
    FsStatus st = hold_folder(path, h, is_link);
    if (st != FsStatus::ok) return st;
    out.reset(new Win32ExtractFolder(h, path));
    return FsStatus::ok;
  }

  bool has_entry(const std::string& name) override {
    std::wstring wname;
    return to_wide(name, wname) && GetFileAttributesW((path_ + L"\\" + wname).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  FsStatus create_work_file(std::unique_ptr<ExtractedFile>& out) override {
    static volatile LONG seq = 0;
    std::wstring prefix;
    to_wide(work_file_prefix(GetCurrentProcessId()), prefix);
    for (int attempt = 0; attempt < 100; ++attempt) {
      wchar_t tail[32];
      wsprintfW(tail, L"x%08lX.tmp", static_cast<unsigned long>(InterlockedIncrement(&seq)));
      const std::wstring name = prefix + tail;
      HANDLE h = CreateFileW((path_ + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        out.reset(new Win32ExtractedFile(h, path_, name));
        return FsStatus::ok;
      }
      const DWORD e = GetLastError();
      if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return status_of(e);
    }
    return FsStatus::io_error;
  }

  // Work files whose owner is gone, deleted only when nobody has them open.
  void remove_stale_work_files() override {
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW((path_ + L"\\~unlha*.tmp").c_str(), &d);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> stale;
    do {
      if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      char narrow[MAX_PATH];
      // Our names are ASCII: any other name fails to convert or to match.
      if (!WideCharToMultiByte(20127, 0, d.cFileName, -1, narrow, sizeof narrow, nullptr, nullptr)) continue;
      unsigned long pid = 0;
      if (!work_file_owner(narrow, pid) || pid == GetCurrentProcessId() || !process_gone(pid)) continue;
      stale.push_back(path_ + L"\\" + d.cFileName);
    } while (FindNextFileW(find, &d));
    FindClose(find);
    for (const std::wstring& path : stale) {
      HANDLE h = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  }

 private:
  HANDLE h_;
  std::wstring path_;  // \\?\ form, no separator at the end
};

}  // namespace

FsStatus Win32FileSystem::open_extract_root(const std::string& dir, std::unique_ptr<ExtractFolder>& out) {
  std::wstring wdir;
  if (!to_wide(dir, wdir) || wdir.empty()) return FsStatus::not_found;
  const DWORD n = GetFullPathNameW(wdir.c_str(), 0, nullptr, nullptr);
  if (n == 0) return last_status();
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wdir.c_str(), n, &full[0], nullptr);
  if (got == 0 || got >= n) return last_status();
  full.resize(got);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  std::wstring path = long_form(full);
  if (!path.empty() && path.back() == L'\\') path.pop_back();  // a drive's root: C:\ held as \\?\C:
  const std::wstring open_path = path.back() == L':' ? path + L"\\" : path;
  if (!CreateDirectoryW(open_path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return last_status();
  // The target itself is the caller's choice: a link naming it is followed.
  HANDLE h = CreateFileW(open_path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_status();
  out.reset(new Win32ExtractFolder(h, path));
  return FsStatus::ok;
}

}  // namespace zubo
