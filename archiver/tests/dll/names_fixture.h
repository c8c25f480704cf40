// A fixture for tests of UNLHA32.DLL that need names the ANSI calls cannot make or
// tell apart: the harness's folder of its own and its wide calls on \\?\ paths, and
// beside them files made on the host's side of Wine, and the archive's
// members read back with their UTF-16 names.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "dll_harness.h"

namespace dll_test {

// One member of a level-2 archive, as its headers say.
struct Member {
  std::string method;
  std::string path;            // the CP932 path (0x01, 0x02), folders separated by '\'
  std::wstring unicode;        // the UTF-16 path (0x44, 0x45), '\' separated; empty without one
  bool has_code_page = false;  // a 0x46 header of 932
  std::string data;            // the bytes after the header (the file itself for -lh0-)
};

class NamesDll : public ::testing::Test, protected TestFolder {
 protected:
  NamesDll() : TestFolder("names") {}
  void SetUp() override;

  // Makes a file on the host's side, by its Unix name: the way to have A.txt beside
  // a.txt, which Windows names cannot tell apart.
  void write_on_host(const std::wstring& rel, const std::string& bytes);

  // The command line of `a` with the switches and quoted paths, in the caller's code page.
  static std::string add_line(const std::string& switches, const std::wstring& archive, const std::wstring& base,
                              const std::wstring& name);
  // Unlha() with that command line; *out gets the output text.
  int run(const std::string& switches, const std::wstring& archive, const std::wstring& base, const std::wstring& name,
          std::string* out = nullptr);
  std::vector<Member> members(const std::wstring& archive_rel);

  Library lib_;
};

}  // namespace dll_test
