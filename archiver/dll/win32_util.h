// What the two parts of the DLL's file system share (win32_filesystem.cpp: sources,
// the update's work files and its lock; win32_extract.cpp: the folders and files of
// `x`): the engine's UTF-8 path strings in UTF-16 and back, GetLastError in the
// engine's terms, the absolute \\?\ form of a path, FILETIMEs, and our work files
// (their names and how a dead run's are removed).
//
// Invariants:
// - Every path reaches a wide call in its \\?\ form, so the system takes each name
//   as it is: no final dot or space is dropped, and AUX or con.txt is a file.
// - A work file's name carries our process id (work_file_prefix); another run
//   removes it only when that process is gone and nobody has the file open.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "filesystem.h"

namespace zubo {
namespace win32 {

// UTF-8 (the engine's path strings in the DLL) to UTF-16: false, or an empty string
// from wide(), when the bytes are no UTF-8.
bool to_wide(const std::string& utf8, std::wstring& out);
std::wstring wide(const std::string& utf8);
std::string utf8_of(const wchar_t* w, size_t n);
std::string utf8_of(const std::wstring& w);

// A system error in the engine's terms: a sharing or lock violation is locked (another
// program holds the file), a name that must be new and is taken is in_use.
FsStatus status_of(DWORD e);
inline FsStatus last_status() { return status_of(GetLastError()); }

// The absolute \\?\ form of a path: \\?\C:\x, or \\?\UNC\server\share\x. A path
// already in that form (or a device path \\.\) is taken as it is; any other is made
// absolute by the system's rules first, as the ANSI calls would have read it. False
// when the system cannot make it absolute.
bool full_long_path(const std::wstring& path, std::wstring& out);
// The same for an engine path; the path as it is when it cannot be made absolute.
std::wstring long_path(const std::string& path);

// FILETIME and the engine's 64-bit times.
inline uint64_t time_of(const FILETIME& f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }
inline uint64_t time_of(const LARGE_INTEGER& t) { return static_cast<uint64_t>(t.QuadPart); }
inline FILETIME filetime_of(uint64_t t) {
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(t);
  f.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return f;
}

// The path the system holds for an open file or folder, by its handle (links and
// short names resolved, in the case the file system keeps): \\?\C:\x. False when
// the system cannot tell.
bool final_path_of(HANDLE h, std::wstring& out);
// Which file a handle holds: volume serial number and file index.
bool id_of(HANDLE h, FileId& id);
// The file index alone (the system's FileInternalInformation), for a file whose volume
// is known: one query, where GetFileInformationByHandle also asks the volume for its
// serial number each time (which Wine answers slowly).
bool file_index_of(HANDLE h, uint64_t& index);
// Whether the system takes two names for one: CompareStringOrdinal, ignoring case.
bool same_name(const std::wstring& a, const std::wstring& b);
// One name (UTF-8) by the system's upper-case table: names with the same key are one.
std::string upper_key(const std::string& utf8);

// Writes all n bytes at the file's position.
FsStatus write_all(HANDLE h, const uint8_t* d, size_t n);

// Eight upper-case hex digits.
std::string hex8(DWORD v);

// A name for a new work file of ours (no folder): the prefix with our process id,
// `kind` (letters), then a number that no earlier name of this process had.
std::string fresh_work_name(const char* kind);

// Makes a new work file (fresh_work_name(kind)) in `folder` (its \\?\ form), opened
// with `access`, no sharing and `flags`: its handle, and its name in that folder.
FsStatus create_work_file_in(const std::wstring& folder, const char* kind, DWORD access, DWORD flags, HANDLE& h,
                             std::string& name);

// Removes, in `folder` (its \\?\ form), the work files whose owner process is gone
// and that nobody has open; with older_names, also those of older versions
// (~unlhaXXXXXXXX.tmp, no owner to ask). A link of such a name is removed itself,
// never what it points to.
void remove_stale_work_files_in(const std::wstring& folder, bool older_names);

}  // namespace win32
}  // namespace zubo
