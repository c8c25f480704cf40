// Helpers of the native archiver tests: scratch folders, files, external commands.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zubo_test {

// A fresh folder under /tmp, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
void make_dirs(const std::string& path);
// Names of everything below dir, relative and sorted, folders ending in '/'.
std::vector<std::string> tree(const std::string& dir);
// Runs a shell command; returns its exit status and collects its output (stdout+stderr).
int run(const std::string& command, std::string* output = nullptr);
// Single-quotes s for the shell.
std::string sh_quote(const std::string& s);
// Deterministic pseudo-random bytes.
std::string random_bytes(size_t n, uint32_t seed);
// Text-like compressible bytes.
std::string text_bytes(size_t n, uint32_t seed);

}  // namespace zubo_test
