// The DLL file system's shared helpers: see win32_util.h.
#include "win32_util.h"

#include <algorithm>
#include <vector>

#include "unicode_names.h"

namespace zubo {
namespace win32 {

namespace {

bool starts_with(const std::wstring& s, const wchar_t* prefix) { return s.compare(0, wcslen(prefix), prefix) == 0; }

// ~unlhaXXXXXXXX.tmp, eight hex digits: the work files of older versions.
bool older_work_file_name(const std::string& name) {
  if (name.size() != 18 || !is_work_file_name(name)) return false;
  for (size_t i = 6; i < 14; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::wstring with_separator(const std::wstring& folder) {
  return !folder.empty() && folder.back() == L'\\' ? folder : folder + L"\\";
}

bool process_gone(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD r = WaitForSingleObject(h, 0);
  CloseHandle(h);
  return r == WAIT_OBJECT_0;
}

volatile LONG g_work_seq = 0;

}  // namespace

bool to_wide(const std::string& utf8, std::wstring& out) {
  std::u16string u;
  if (!utf8_to_utf16(utf8, u)) return false;
  out.assign(u.begin(), u.end());
  return true;
}

std::wstring wide(const std::string& utf8) {
  std::wstring w;
  return to_wide(utf8, w) ? w : std::wstring();
}

std::string utf8_of(const wchar_t* w, size_t n) { return utf16_to_utf8(std::u16string(w, w + n)); }
std::string utf8_of(const std::wstring& w) { return utf8_of(w.data(), w.size()); }

FsStatus status_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return FsStatus::not_found;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FsStatus::locked;
    case ERROR_ACCESS_DENIED:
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

bool full_long_path(const std::wstring& path, std::wstring& out) {
  if (starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\")) {
    out = path;
    return true;
  }
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  if (n == 0 || n >= full.size()) return false;
  full.resize(n);
  out = starts_with(full, L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
  return true;
}

std::wstring long_path(const std::string& path) {
  std::wstring w = wide(path), full;
  return !w.empty() && full_long_path(w, full) ? full : w;
}

bool final_path_of(HANDLE h, std::wstring& out) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(h, &path[0], static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < path.size()) {
      path.resize(n);
      out = path;
      return true;
    }
    path.resize(n + 1);
  }
  return false;
}

bool id_of(HANDLE h, FileId& id) {
  BY_HANDLE_FILE_INFORMATION d;
  if (!GetFileInformationByHandle(h, &d)) return false;
  id.known = true;
  id.volume = d.dwVolumeSerialNumber;
  id.file = (static_cast<uint64_t>(d.nFileIndexHigh) << 32) | d.nFileIndexLow;
  return true;
}

bool file_index_of(HANDLE h, uint64_t& index) {
  // From ntdll, which every process has loaded, found at run time: no import of it.
  typedef LONG(WINAPI * QueryInformationFile)(HANDLE, void* io_status, void* info, ULONG nbytes, int info_class);
  static const QueryInformationFile query = reinterpret_cast<QueryInformationFile>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  const int kFileInternalInformation = 6;
  void* io_status[2] = {nullptr, nullptr};
  LARGE_INTEGER n;
  if (query && query(h, io_status, &n, sizeof n, kFileInternalInformation) >= 0) {
    index = static_cast<uint64_t>(n.QuadPart);
    return true;
  }
  FileId id;
  if (!id_of(h, id)) return false;
  index = id.file;
  return true;
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::string upper_key(const std::string& utf8) {
  std::wstring w;
  if (!to_wide(utf8, w) || w.empty()) return utf8;
  // LCMAP_UPPERCASE without a linguistic flag is the table CompareStringOrdinal
  // ignores case by.
  std::wstring up(w.size(), L'\0');
  const int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()), &up[0],
                             static_cast<int>(up.size()));
  if (n != static_cast<int>(w.size())) return utf8;
  return utf8_of(up);
}

FsStatus write_all(HANDLE h, const uint8_t* d, size_t n) {
  while (n) {
    DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD w = 0;
    if (!WriteFile(h, d, piece, &w, nullptr)) return last_status();
    if (w == 0) return FsStatus::disk_full;
    d += w;
    n -= w;
  }
  return FsStatus::ok;
}

std::string hex8(DWORD v) {
  char buf[12];
  wsprintfA(buf, "%08lX", static_cast<unsigned long>(v));
  return buf;
}

std::string fresh_work_name(const char* kind) {
  return work_file_prefix(GetCurrentProcessId()) + kind + hex8(static_cast<DWORD>(InterlockedIncrement(&g_work_seq))) +
         ".tmp";
}

FsStatus create_work_file_in(const std::wstring& folder, const char* kind, DWORD access, DWORD flags, HANDLE& h,
                             std::string& name) {
  const std::wstring dir = with_separator(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string leaf = fresh_work_name(kind);
    h = CreateFileW((dir + wide(leaf)).c_str(), access, 0, nullptr, CREATE_NEW, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      name = leaf;
      return FsStatus::ok;
    }
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return status_of(e);
  }
  return FsStatus::io_error;
}

void remove_stale_work_files_in(const std::wstring& folder, bool older_names) {
  const std::wstring dir = with_separator(folder);
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW((dir + L"~unlha*.tmp").c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> stale;
  do {
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = utf8_of(d.cFileName, wcslen(d.cFileName));
    unsigned long pid = 0;
    if (work_file_owner(name, pid)) {
      if (pid == GetCurrentProcessId() || !process_gone(pid)) continue;
    } else if (!older_names || !older_work_file_name(name)) {
      continue;  // not a name we make: not ours to remove
    }
    stale.push_back(dir + d.cFileName);
  } while (FindNextFileW(find, &d));
  FindClose(find);
  // Deleted only when nobody has it open: a lock file or a spill file in use stays.
  for (const std::wstring& path : stale) {
    HANDLE h = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

}  // namespace win32
}  // namespace zubo
