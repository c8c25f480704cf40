// Helpers of the DLL's l, t and x tests: a scratch folder, files by CP932 name, the
// library loaded by name, and stored members crafted byte by byte (for the names and
// faults no honest archiver writes).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archiver/dll/unlha32.h"

namespace unpack_test {

// CRC-16 of member data (the "ARC" CRC: reflected 0xA001, start 0).
uint16_t crc16(const std::string& data);

// A stored (-lh0-) level-2 member: name as given ('\' separates folders), a CRC that
// is wrong when bad_crc.
std::string stored_member(const std::string& name, const std::string& data, bool bad_crc = false);

class Folder {
 public:
  Folder();  // a fresh folder under the temporary folder
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }  // ends in '\'
  void make_dir(const std::string& rel) const;
  void write(const std::string& rel, const std::string& bytes) const;
  std::string read(const std::string& rel) const;  // "<missing>" when it is not there
  bool exists(const std::string& rel) const;
  // Everything below rel, relative to it and sorted, folders ending in '\'.
  std::vector<std::string> tree(const std::string& rel = "") const;

 private:
  std::string path_;
};

// UNLHA32.DLL, loaded by name from beside the test program.
class Library {
 public:
  Library();
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool loaded() const { return unlha_ != nullptr; }
  HMODULE module() const { return lib_; }
  UnlhaGetRunningProc running() const { return running_; }
  // Runs one command line; the output text (up to size bytes, NUL included) in *out.
  int run(const std::string& line, std::string* out = nullptr, DWORD size = 65536) const;

 private:
  HMODULE lib_;
  UnlhaProc unlha_ = nullptr;
  UnlhaGetRunningProc running_ = nullptr;
};

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace unpack_test
