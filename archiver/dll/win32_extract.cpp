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
//
// Invariants:
// - What the system says of a handle is what counts, not the path that reached it:
//   each folder's final path (GetFinalPathNameByHandleW) is its parent's and one
//   name more. Wine shows a Unix link to a folder as an ordinary folder, without the
//   reparse-point attribute; its final path is the link's target, which fails this.
// - A name is read back from the handle of what it reached: a work file must be where
//   it was made, and a member's file must hold the name asked for (in any letter case,
//   as the system compares names). A name the system shortened, cut (Wine cuts a UTF-8
//   name to 255 bytes) or took for another file's short name fails.
#include <windows.h>

#include <string>

#include "buffered_output.h"
#include "win32_filesystem.h"
#include "win32_util.h"

namespace zubo {

namespace {

using win32::last_status;
using win32::to_wide;

// Whether `final_path` (a final path by handle) is `folder_final` and one name more,
// that name the system's form of `name`.
bool is_child_named(const std::wstring& final_path, const std::wstring& folder_final, const std::wstring& name) {
  const size_t n = folder_final.size();
  if (final_path.size() <= n + 1 || final_path.compare(0, n, folder_final) != 0) return false;
  // A drive's root ends in its separator already.
  const size_t at = folder_final.back() == L'\\' ? n : n + 1;
  if (at == n + 1 && final_path[n] != L'\\') return false;
  const std::wstring leaf = final_path.substr(at);
  return leaf.find(L'\\') == std::wstring::npos && win32::same_name(leaf, name);
}

// Opens what a name reaches to ask about it, a reparse point itself and not what it
// points to.
HANDLE open_entry(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

class Win32ExtractedFile : public BufferedExtractedFile {
 public:
  Win32ExtractedFile(HANDLE h, std::wstring folder, std::wstring folder_final, uint64_t volume, std::wstring name)
      : h_(h),
        folder_(std::move(folder)),
        folder_final_(std::move(folder_final)),
        volume_(volume),
        name_(std::move(name)) {}
  ~Win32ExtractedFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    if (!published_) DeleteFileW((folder_ + L"\\" + name_).c_str());
  }
  FsStatus publish(const std::string& name, bool replace_existing, const ExtractedMeta& meta,
                   FileId& published) override {
    FsStatus st = flush();
    if (st != FsStatus::ok) return st;
    std::wstring wname;
    if (!to_wide(name, wname)) return FsStatus::not_found;
    const std::wstring target = folder_ + L"\\" + wname, work = folder_ + L"\\" + name_;
    const FILETIME write = win32::filetime_of(meta.times.last_write);
    const FILETIME create = win32::filetime_of(meta.creation());
    const FILETIME access = win32::filetime_of(meta.last_access());
    SetFileTime(h_, &create, &access, &write);  // kept where the file system allows
    CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    // A name that is free is taken without replacing anything: most members need no
    // look at the name beforehand.
    bool replaced = false;
    if (!MoveFileExW(work.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD e = GetLastError();
      if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return win32::status_of(e);
      if (!replace_existing) return FsStatus::in_use;
      // What answers to the name must be the file of that name: a longer name the
      // system cuts, or a short name, reaches another file, which stays as it is.
      bool exists = false;
      st = check_name(target, wname, exists, nullptr);
      if (st != FsStatus::ok) return st;
      // A file that is replaced must not give way to one that a crash could leave empty.
      st = flush_by_name(work);
      if (st != FsStatus::ok) return st;
      if (!MoveFileExW(work.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING)) {
        return last_status();
      }
      replaced = true;
    }
    published_ = true;
    bool there = false;
    st = check_name(target, wname, there, &published);
    if (st != FsStatus::ok || !there) {
      // The name was free and the system gave ours another: that file is ours alone.
      if (!replaced) DeleteFileW(target.c_str());
      return st != FsStatus::ok ? st : FsStatus::name_changed;
    }
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    if (meta.attributes & kept & ~FILE_ATTRIBUTE_ARCHIVE) SetFileAttributesW(target.c_str(), meta.attributes & kept);
    return FsStatus::ok;
  }

 private:
  // Whether `target` answers (exists), and then whether the file system holds it under
  // `wname` in this folder: name_changed when not. id, when given, gets its identity.
  FsStatus check_name(const std::wstring& target, const std::wstring& wname, bool& exists, FileId* id) {
    exists = false;
    HANDLE h = open_entry(target);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? FsStatus::ok : win32::status_of(e);
    }
    exists = true;
    std::wstring final_path;
    const bool named = win32::final_path_of(h, final_path) && is_child_named(final_path, folder_final_, wname);
    // A file in a folder lies on that folder's volume.
    bool known = true;
    if (id) {
      id->volume = volume_;
      known = id->known = win32::file_index_of(h, id->file);
    }
    const FsStatus st = known ? FsStatus::ok : last_status();
    CloseHandle(h);
    return named ? st : FsStatus::name_changed;
  }

  // Makes the closed work file durable.
  static FsStatus flush_by_name(const std::wstring& work) {
    HANDLE h = CreateFileW(work.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_status();
    const FsStatus st = FlushFileBuffers(h) ? FsStatus::ok : last_status();
    CloseHandle(h);
    return st;
  }

  FsStatus raw_write(const uint8_t* d, size_t n) override { return win32::write_all(h_, d, n); }
  HANDLE h_;
  std::wstring folder_, folder_final_;
  uint64_t volume_;
  std::wstring name_;
  bool published_ = false;
};

class Win32ExtractFolder : public ExtractFolder {
 public:
  Win32ExtractFolder(HANDLE h, std::wstring path, std::wstring final_path)
      : h_(h), path_(std::move(path)), final_(std::move(final_path)) {
    FileId id;
    volume_ = win32::id_of(h_, id) ? id.volume : 0;
  }
  ~Win32ExtractFolder() override { CloseHandle(h_); }

  FsStatus open_folder(const std::string& name, std::unique_ptr<ExtractFolder>& out, bool& is_link) override {
    is_link = false;
    std::wstring wname;
    if (!to_wide(name, wname)) return FsStatus::not_found;
    const std::wstring path = path_ + L"\\" + wname;
    const bool made = CreateDirectoryW(path.c_str(), nullptr) != 0;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) return last_status();
    HANDLE h = INVALID_HANDLE_VALUE;
    FsStatus st = hold_folder(path, h, is_link);
    if (st != FsStatus::ok) return st;
    // Inside this folder by what it is: its final path is ours and one name more. A
    // folder reached elsewhere is a link on the way, whatever its attributes say.
    std::wstring final_path;
    if (!win32::final_path_of(h, final_path)) st = last_status();
    if (st == FsStatus::ok && !lies_below(final_path)) {
      is_link = true;
      st = FsStatus::access_denied;
    } else if (st == FsStatus::ok && !is_child_named(final_path, final_, wname)) {
      st = FsStatus::name_changed;
    }
    if (st != FsStatus::ok) {
      CloseHandle(h);
      if (made && st == FsStatus::name_changed) RemoveDirectoryW(path.c_str());
      return st;
    }
    out.reset(new Win32ExtractFolder(h, path, final_path));
    return FsStatus::ok;
  }

  bool has_entry(const std::string& name) override {
    std::wstring wname;
    return to_wide(name, wname) && GetFileAttributesW((path_ + L"\\" + wname).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  FileId entry_identity(const std::string& name) override {
    FileId id;
    std::wstring wname;
    if (!to_wide(name, wname)) return id;
    HANDLE h = open_entry(path_ + L"\\" + wname);
    if (h == INVALID_HANDLE_VALUE) return id;
    // What a name in this folder reaches is on this folder's volume, or is a link or a
    // mount point, which no file this run published is.
    id.volume = volume_;
    id.known = win32::file_index_of(h, id.file);
    CloseHandle(h);
    return id;
  }

  FsStatus create_work_file(std::unique_ptr<ExtractedFile>& out) override {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string name;
    FsStatus st = win32::create_work_file_in(path_, "x", GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, h, name);
    if (st != FsStatus::ok) return st;
    out.reset(new Win32ExtractedFile(h, path_, final_, volume_, win32::wide(name)));
    // The work file lies in this folder under the name it was made with, or it is
    // not used (and goes with its object).
    std::wstring final_path;
    if (!win32::final_path_of(h, final_path) || !is_child_named(final_path, final_, win32::wide(name))) {
      out.reset();
      return FsStatus::name_changed;
    }
    return FsStatus::ok;
  }

  // Work files whose owner is gone, deleted only when nobody has them open.
  void remove_stale_work_files() override { win32::remove_stale_work_files_in(path_, false); }

 private:
  // Whether a final path lies one name below ours.
  bool lies_below(const std::wstring& final_path) const {
    const size_t n = final_.size();
    if (final_path.size() <= n + 1 || final_path.compare(0, n, final_) != 0) return false;
    const size_t at = final_.back() == L'\\' ? n : n + 1;
    if (at == n + 1 && final_path[n] != L'\\') return false;
    return final_path.find(L'\\', at) == std::wstring::npos;
  }

  HANDLE h_;
  std::wstring path_;   // \\?\ form, no separator at the end
  std::wstring final_;  // the system's final path of the folder held
  uint64_t volume_;     // its volume's serial number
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
  HANDLE h =
      CreateFileW(open_path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_status();
  // Every folder below is proven against where the target really is.
  std::wstring final_path;
  if (!win32::final_path_of(h, final_path)) {
    const FsStatus st = last_status();
    CloseHandle(h);
    return st;
  }
  out.reset(new Win32ExtractFolder(h, path, final_path));
  return FsStatus::ok;
}

std::string Win32FileSystem::same_name_key(const std::string& name) { return win32::upper_key(name); }

}  // namespace zubo
