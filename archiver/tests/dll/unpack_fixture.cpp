#include "unpack_fixture.h"

#include <algorithm>

namespace unpack_test {

namespace {

void put(std::string& s, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

void remove_tree(const std::string& dir) {
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((dir + "*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string n = d.cFileName;
      if (n == "." || n == "..") continue;
      if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(dir + n + "\\");
      } else {
        SetFileAttributesA((dir + n).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA((dir + n).c_str());
      }
    } while (FindNextFileA(h, &d));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

void walk(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((root + rel + "*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string n = d.cFileName;
    if (n == "." || n == "..") continue;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.push_back(rel + n + "\\");
      walk(root, rel + n + "\\", out);
    } else {
      out.push_back(rel + n);
    }
  } while (FindNextFileA(h, &d));
  FindClose(h);
}

}  // namespace

uint16_t crc16(const std::string& data) {
  unsigned crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return static_cast<uint16_t>(crc);
}

std::string stored_member(const std::string& name, const std::string& data, bool bad_crc) {
  std::string h(26, '\0');
  put(h, 0, static_cast<uint32_t>(26 + 3 + name.size()), 2);
  h.replace(2, 5, "-lh0-");
  put(h, 7, static_cast<uint32_t>(data.size()), 4);
  put(h, 11, static_cast<uint32_t>(data.size()), 4);
  put(h, 15, 1700000000u, 4);
  h[19] = 0x20;
  h[20] = 2;
  put(h, 21, crc16(data) ^ (bad_crc ? 1u : 0u), 2);
  h[23] = 'w';
  put(h, 24, static_cast<uint32_t>(3 + name.size()), 2);
  h += '\x01';
  h += name;
  h += std::string(2, '\0');
  return h + data;
}

Folder::Folder() {
  char tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  static LONG seq = 0;
  path_ = std::string(tmp) + "unlha-unpack-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(InterlockedIncrement(&seq)) + "\\";
  CreateDirectoryA(path_.c_str(), nullptr);
}

Folder::~Folder() { remove_tree(path_); }

void Folder::make_dir(const std::string& rel) const { CreateDirectoryA((path_ + rel).c_str(), nullptr); }

void Folder::write(const std::string& rel, const std::string& bytes) const {
  HANDLE h = CreateFileA((path_ + rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD w = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr);
  CloseHandle(h);
}

std::string Folder::read(const std::string& rel) const {
  HANDLE h = CreateFileA((path_ + rel).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string s;
  char buf[65536];
  DWORD r;
  while (ReadFile(h, buf, sizeof buf, &r, nullptr) && r) s.append(buf, r);
  CloseHandle(h);
  return s;
}

bool Folder::exists(const std::string& rel) const {
  return GetFileAttributesA((path_ + rel).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> Folder::tree(const std::string& rel) const {
  std::vector<std::string> out;
  walk(path_ + rel, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

Library::Library() : lib_(LoadLibraryA("UNLHA32.DLL")) {
  if (!lib_) return;
  unlha_ = reinterpret_cast<UnlhaProc>(reinterpret_cast<void*>(GetProcAddress(lib_, "Unlha")));
  running_ = reinterpret_cast<UnlhaGetRunningProc>(reinterpret_cast<void*>(GetProcAddress(lib_, "UnlhaGetRunning")));
}

Library::~Library() {
  if (lib_) FreeLibrary(lib_);
}

int Library::run(const std::string& line, std::string* out, DWORD size) const {
  std::vector<char> buf(size + 1, '#');
  const int r = unlha_(nullptr, line.c_str(), buf.data(), size);
  if (out) *out = std::string(buf.data(), size + 1);
  return r;
}

}  // namespace unpack_test
