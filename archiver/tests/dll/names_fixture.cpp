#include "names_fixture.h"

#include <cstring>

namespace unlha_test {

namespace {

std::wstring long_form(const std::wstring& path) { return L"\\\\?\\" + path; }

uint32_t get16(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}
uint64_t get32(const std::string& b, size_t at) {
  return get16(b, at) | (static_cast<uint64_t>(get16(b, at + 2)) << 16);
}

std::wstring utf16(const std::string& b) {
  std::wstring w;
  for (size_t i = 0; i + 1 < b.size(); i += 2) w += static_cast<wchar_t>(get16(b, i));
  return w;
}

void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((long_form(dir) + L"*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring n = d.cFileName;
      if (n == L"." || n == L"..") continue;
      const std::wstring p = dir + n;
      if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        remove_tree(p + L"\\");
      } else {
        SetFileAttributesW(long_form(p).c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(long_form(p).c_str())) RemoveDirectoryW(long_form(p).c_str());
      }
    } while (FindNextFileW(h, &d));
    FindClose(h);
  }
  RemoveDirectoryW(long_form(dir).c_str());
}

}  // namespace

void NamesDll::SetUp() {
  lib_ = LoadLibraryA("UNLHA32.DLL");
  ASSERT_NE(lib_, nullptr);
  unlha_ = reinterpret_cast<UnlhaProc>(reinterpret_cast<void*>(GetProcAddress(lib_, "Unlha")));
  ASSERT_NE(unlha_, nullptr);
  // Below Z:\tmp, whose Unix name is known to the host as well.
  dir_ = L"Z:\\tmp\\unlha-names-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) +
         L"\\";
  ASSERT_TRUE(CreateDirectoryW(long_form(dir_).c_str(), nullptr)) << GetLastError();
  make_dir(L"src");
}

void NamesDll::TearDown() {
  // Links made on the host go on the host (Wine cannot remove a link to a folder).
  for (const std::wstring& link : host_links_) {
    std::wstring line = L"/bin/rm -f \"" + link + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) continue;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  const DWORD start = GetTickCount();
  for (const std::wstring& name : host_link_names_) {
    while (GetFileAttributesW(path(name).c_str()) != INVALID_FILE_ATTRIBUTES) {
      if (GetTickCount() - start > 60000) {
        ADD_FAILURE() << "the link " << ansi(name) << " was not removed within 60 s";
        break;
      }
      Sleep(10);
    }
  }
  if (!dir_.empty() && !keep_) remove_tree(dir_);
  if (lib_) FreeLibrary(lib_);
}

void NamesDll::work_in(const std::wstring& folder) {
  remove_tree(dir_);
  dir_ = folder;
  keep_ = true;
  CreateDirectoryW(long_form(dir_).c_str(), nullptr);
  make_dir(L"src");
}

std::string NamesDll::ansi(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

void NamesDll::make_dir(const std::wstring& rel) {
  std::wstring p = dir_;
  for (size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || rel[i] == L'\\') {
      CreateDirectoryW(long_form(dir_ + rel.substr(0, i)).c_str(), nullptr);
    }
  }
}

void NamesDll::write(const std::wstring& rel, const std::string& bytes) {
  const size_t cut = rel.rfind(L'\\');
  if (cut != std::wstring::npos) make_dir(rel.substr(0, cut));
  HANDLE h = CreateFileW(long_form(path(rel)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << ansi(rel) << " " << GetLastError();
  DWORD w = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr));
  CloseHandle(h);
}

std::string NamesDll::unix_name(const std::wstring& windows_path) {
  typedef char*(CDECL * UnixName)(LPCWSTR);
  UnixName to_unix = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) {
    ADD_FAILURE() << "these tests run under Wine: kernel32 has no wine_get_unix_file_name";
    return std::string();
  }
  char* name = to_unix(windows_path.c_str());
  if (!name) {
    ADD_FAILURE() << "no Unix name for " << ansi(windows_path);
    return std::string();
  }
  std::string s = name;
  HeapFree(GetProcessHeap(), 0, name);
  return s;
}

void NamesDll::write_on_host(const std::wstring& rel, const std::string& bytes) {
  const size_t cut = rel.rfind(L'\\');
  if (cut != std::wstring::npos) make_dir(rel.substr(0, cut));
  // \\?\unix\ paths reach the host's names without Windows' rules in between.
  std::string folder = unix_name(dir_);
  ASSERT_FALSE(folder.empty());
  std::wstring unix = L"\\\\?\\unix";
  for (char c : folder) unix += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  if (unix.back() != L'\\') unix += L'\\';
  HANDLE h = CreateFileW((unix + rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << ansi(rel) << " " << GetLastError();
  DWORD w = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr));
  CloseHandle(h);
}

void NamesDll::link_on_host(const std::wstring& target, const std::wstring& link) {
  const std::string at = unix_name(dir_);
  ASSERT_FALSE(at.empty());
  std::wstring folder;
  for (char c : at) folder += static_cast<wchar_t>(static_cast<unsigned char>(c));  // ASCII: Z:\tmp below
  std::wstring line = L"/bin/ln -s \"" + target + L"\" \"" + folder + L"/" + link + L"\"";
  host_links_.push_back(folder + L"/" + link);
  host_link_names_.push_back(link);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << "cannot start /bin/ln through Wine: " << GetLastError();
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);  // a host process: Wine gives no handle to wait on
  const DWORD start = GetTickCount();
  while (GetFileAttributesW(path(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
    ASSERT_LT(GetTickCount() - start, 60000u) << "the link " << ansi(link) << " made by /bin/ln did not appear in 60 s";
    Sleep(10);
  }
}

std::string NamesDll::read(const std::wstring& rel) {
  std::string s;
  HANDLE h = CreateFileW(long_form(path(rel)).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  char buf[65536];
  DWORD r;
  while (ReadFile(h, buf, sizeof buf, &r, nullptr) && r) s.append(buf, r);
  CloseHandle(h);
  return s;
}

std::vector<std::wstring> NamesDll::names_in(const std::wstring& rel) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(long_form(path(rel) + L"*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::wcscmp(d.cFileName, L".") && std::wcscmp(d.cFileName, L"..")) names.push_back(d.cFileName);
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return names;
}

int NamesDll::run(const std::string& switches, const std::wstring& archive, const std::wstring& base,
                  const std::wstring& name, std::string* out) {
  const std::string line = "a " + switches + " \"" + ansi(archive) + "\" \"" + ansi(base) + "\" \"" + ansi(name) + "\"";
  std::vector<char> text(1024, '\0');
  int r = unlha_(nullptr, line.c_str(), text.data(), static_cast<DWORD>(text.size()));
  if (out) *out = text.data();
  return r;
}

std::vector<Member> NamesDll::members(const std::wstring& archive_rel) {
  const std::string b = read(archive_rel);
  std::vector<Member> out;
  size_t pos = 0;
  while (pos + 26 <= b.size() && b[pos] != 0) {
    const size_t header = get16(b, pos);
    if (b[pos + 20] != 2 || pos + header > b.size()) {
      ADD_FAILURE() << "not a level-2 header at " << pos;
      break;
    }
    Member m;
    m.method = b.substr(pos + 2, 5);
    uint64_t comp = get32(b, pos + 7);
    std::string name, folders;
    std::wstring wname, wfolders;
    size_t next = get16(b, pos + 24), at = pos + 26;
    while (next != 0 && at + next <= pos + header) {
      const uint8_t type = static_cast<uint8_t>(b[at]);
      const std::string data = b.substr(at + 1, next - 3);
      if (type == 0x01) name = data;
      if (type == 0x02) folders = data;
      if (type == 0x44) wname = utf16(data);
      if (type == 0x45) wfolders = utf16(data);
      if (type == 0x46) m.has_code_page = data.size() == 4 && get32(data, 0) == 932;
      if (type == 0x42) comp = get32(data, 0) | (get32(data, 4) << 32);
      at += next;
      next = get16(b, at - 2);
    }
    for (char& c : folders) c = c == '\xFF' ? '\\' : c;
    for (wchar_t& c : wfolders) c = c == 0xFFFF ? L'\\' : c;
    m.path = folders + name;
    if (!wname.empty() || !wfolders.empty()) m.unicode = wfolders + wname;
    m.data = b.substr(pos + header, static_cast<size_t>(comp));
    out.push_back(m);
    pos += header + static_cast<size_t>(comp);
  }
  return out;
}

}  // namespace unlha_test
