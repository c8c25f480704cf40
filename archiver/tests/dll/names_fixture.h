// A fixture for tests of UNLHA32.DLL that need names the ANSI calls cannot make or
// tell apart: a folder of its own under Z:\tmp (the host's /tmp under Wine), files
// made with the wide calls on \\?\ paths, files and links made on the host's side of
// Wine, and the archive's members read back with their UTF-16 names.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "archiver/dll/unlha32.h"

namespace unlha_test {

// One member of a level-2 archive, as its headers say.
struct Member {
  std::string method;
  std::string path;            // the CP932 path (0x01, 0x02), folders separated by '\'
  std::wstring unicode;        // the UTF-16 path (0x44, 0x45), '\' separated; empty without one
  bool has_code_page = false;  // a 0x46 header of 932
  std::string data;            // the bytes after the header (the file itself for -lh0-)
};

class NamesDll : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Works in `folder` (a Windows path ending in '\', made if missing) instead of a
  // folder of its own, and leaves it there at the end.
  void work_in(const std::wstring& folder);
  // The folder of this test (ending in '\') and a path below it.
  const std::wstring& dir() const { return dir_; }
  std::wstring path(const std::wstring& rel) const { return dir_ + rel; }
  // Text in the caller's code page, as Zubo passes it.
  static std::string ansi(const std::wstring& w);

  // Makes a file (and the folders on its way) through \\?\, so that every name is
  // taken as it is.
  void write(const std::wstring& rel, const std::string& bytes);
  void make_dir(const std::wstring& rel);
  // Makes a file on the host's side, by its Unix name: the way to have A.txt beside
  // a.txt, which Windows names cannot tell apart.
  void write_on_host(const std::wstring& rel, const std::string& bytes);
  // A symbolic link made on the host (Wine follows them; its CreateSymbolicLinkW makes
  // none): `link` (below the folder) leads to `target` (as the link holds it).
  void link_on_host(const std::wstring& target, const std::wstring& link);
  std::string read(const std::wstring& rel);
  std::vector<std::wstring> names_in(const std::wstring& rel);

  // Unlha() with a command line made of the switches and quoted paths.
  int run(const std::string& switches, const std::wstring& archive, const std::wstring& base, const std::wstring& name,
          std::string* out = nullptr);
  std::vector<Member> members(const std::wstring& archive_rel);

  HMODULE lib_ = nullptr;
  UnlhaProc unlha_ = nullptr;

 private:
  std::string unix_name(const std::wstring& windows_path);
  std::wstring dir_;
  bool keep_ = false;
  std::vector<std::wstring> host_links_, host_link_names_;  // Unix paths, names below dir_
};

}  // namespace unlha_test
