/*
 * Helpers for the names fixture: SetUp checks that the library loaded and the folder was made,
 * then makes src; write_on_host creates files by their host names; run sends an `a` command line
 * built by add_line to the library and returns its code, with the output text; members parses a
 * level-2 archive's headers back into Member values.
 */
#include "names_fixture.h"

#include <cstring>

namespace dll_test {

namespace {

// Little-endian reads: bytes 0x34 0x12 give 0x1234; get32 joins two 16-bit halves.
uint32_t get16(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}
uint64_t get32(const std::string& b, size_t at) {
  return get16(b, at) | (static_cast<uint64_t>(get16(b, at + 2)) << 16);
}

// Pairs of bytes become UTF-16 code units; an odd final byte is dropped.
std::wstring utf16(const std::string& b) {
  std::wstring w;
  for (size_t i = 0; i + 1 < b.size(); i += 2) w += static_cast<wchar_t>(get16(b, i));
  return w;
}

}  // namespace

void NamesDll::SetUp() {
  ASSERT_TRUE(lib_.loaded());
  ASSERT_TRUE(made());
  make_dir(L"src");
}

void NamesDll::write_on_host(const std::wstring& rel, const std::string& bytes) {
  const size_t cut = rel.rfind(L'\\');
  // Parent folders are made through the ordinary calls first, because CreateFileW does not make
  // them.
  if (cut != std::wstring::npos) make_dir(rel.substr(0, cut));
  // \\?\unix\ paths reach the host's names without Windows' rules in between.
  std::string folder = unix_name(dir());
  ASSERT_FALSE(folder.empty());
  std::wstring unix = L"\\\\?\\unix";
  for (char c : folder) unix += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  if (unix.back() != L'\\') unix += L'\\';
  // CREATE_NEW fails when a file of that exact host name exists, so a case twin never overwrites
  // another.
  HANDLE h = CreateFileW((unix + rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << ansi(rel) << " " << GetLastError();
  DWORD w = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr));
  CloseHandle(h);
}

std::string NamesDll::add_line(const std::string& switches, const std::wstring& archive, const std::wstring& base,
                               const std::wstring& name) {
  return "a " + switches + " " + quoted(ansi(archive)) + " " + quoted(ansi(base)) + " " + quoted(ansi(name));
}

int NamesDll::run(const std::string& switches, const std::wstring& archive, const std::wstring& base,
                  const std::wstring& name, std::string* out) {
  std::string text;
  const int r = lib_.run(add_line(switches, archive, base, name), &text, 1024);
  if (out) *out = text_of(text);
  return r;
}

std::vector<Member> NamesDll::members(const std::wstring& archive_rel) {
  const std::string b = read(archive_rel);
  std::vector<Member> out;
  size_t pos = 0;
  // Stops at the archive's closing 0 byte, or when fewer than 26 bytes remain for the fixed part
  // of a header.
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
    // Offset 24 holds the first extended header's size; each one is a type byte, its data and the
    // next one's size, so next 10 means 7 data bytes.
    size_t next = get16(b, pos + 24), at = pos + 26;
    while (next != 0 && at + next <= pos + header) {
      const uint8_t type = static_cast<uint8_t>(b[at]);
      const std::string data = b.substr(at + 1, next - 3);
      if (type == 0x01) name = data;
      if (type == 0x02) folders = data;
      if (type == 0x44) wname = utf16(data);
      if (type == 0x45) wfolders = utf16(data);
      if (type == 0x46) m.has_code_page = data.size() == 4 && get32(data, 0) == 932;
      // A 0x42 header replaces the 32-bit compressed size with a 64-bit one.
      if (type == 0x42) comp = get32(data, 0) | (get32(data, 4) << 32);
      at += next;
      next = get16(b, at - 2);
    }
    // Folder names end in 0xFF (U+FFFF in UTF-16), which becomes '\', so folders + name is a whole
    // path.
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

}  // namespace dll_test
