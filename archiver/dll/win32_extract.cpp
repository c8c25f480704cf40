// The extraction part of the DLL's file system (filesystem.h), with the wide calls
// on \\?\ paths: a member's path is not bound by MAX_PATH, nor by the ANSI code page
// the calling program runs under.
//
// The engine's path strings become UTF-16 through win32::to_wide() (win32_util.h), as
// in the rest of the DLL's file system. A folder is held
// open (a handle without FILE_SHARE_DELETE, so it can be neither renamed nor replaced
// by a link while we work in it), and reached from its parent one component at a
// time: a component that is a reparse point (a symbolic link or a junction) is never
// entered. Work files are ~unlhaPPPPPPPP-*.tmp in the member's folder, made with
// CREATE_NEW and no sharing, and moved onto their name with MoveFileExW in the same
// folder; one that was not moved is deleted when its object goes.
#include <windows.h>

#include <string>

#include "buffered_output.h"
#include "win32_filesystem.h"
#include "win32_util.h"

namespace zubo {

namespace {

using win32::last_status;
using win32::to_wide;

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
    const FILETIME write = win32::filetime_of(meta.times.last_write);
    const FILETIME create = win32::filetime_of(meta.creation());
    const FILETIME access = win32::filetime_of(meta.last_access());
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
  FsStatus raw_write(const uint8_t* d, size_t n) override { return win32::write_all(h_, d, n); }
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
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string name;
    FsStatus st = win32::create_work_file_in(path_, "x", GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, h, name);
    if (st == FsStatus::ok) out.reset(new Win32ExtractedFile(h, path_, win32::wide(name)));
    return st;
  }

  // Work files whose owner is gone, deleted only when nobody has them open.
  void remove_stale_work_files() override { win32::remove_stale_work_files_in(path_, false); }

 private:
  HANDLE h_;
  std::wstring path_;  // \\?\ form, no separator at the end
};

}  // namespace

FsStatus Win32FileSystem::open_extract_root(const std::string& dir, std::unique_ptr<ExtractFolder>& out) {
  std::wstring wdir, path;
  if (!to_wide(dir, wdir) || wdir.empty()) return FsStatus::not_found;
  if (!win32::full_long_path(wdir, path)) return last_status();
  // Held without a separator at the end: a drive's root C:\ as \\?\C:.
  while (path.size() > 4 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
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
