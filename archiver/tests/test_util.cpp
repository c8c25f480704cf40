#include "test_util.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "engine.h"
#include "posix_filesystem.h"

namespace zubo_test {

TempDir::TempDir() {
  char pattern[] = "/tmp/zubo-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() { run("rm -rf " + sh_quote(path_)); }

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void make_dirs(const std::string& path) { run("mkdir -p " + sh_quote(path)); }

static void walk(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  DIR* d = opendir((root + "/" + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string r = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    lstat((root + "/" + r).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      out.push_back(r + "/");
      walk(root, r, out);
    } else {
      out.push_back(r);
    }
  }
  closedir(d);
}

std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> out;
  walk(dir, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

int run(const std::string& command, std::string* output) {
  std::string cmd = command + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  std::string out;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (output) *output = out;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string sh_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

std::string text_bytes(size_t n, uint32_t seed) {
  static const char* words[] = {"the ", "archive ", "folder ", "Zubo ",   "packs ", "files ", "into ", "one ",
                                "LZH ", "window ",  "match ",  "length ", "\n",     "of ",    "and "};
  std::string s;
  uint32_t x = seed * 2654435761u + 7;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 15];
    if ((x & 0xFF) == 3) s += std::to_string(x);
  }
  s.resize(n);
  return s;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

zubo::Status add(zubo::FileSystem& fs, const std::vector<std::string>& words, zubo::Progress* progress) {
  std::string out;
  return zubo::run_command_words(fs, words, progress, out);
}

zubo::Status add(const std::vector<std::string>& words) {
  zubo::PosixFileSystem fs;
  return add(fs, words);
}

ReadArchive read_archive(const std::string& path) {
  zubo::PosixFileSystem fs;
  ReadArchive a;
  a.status = zubo::open_archive_index(fs, path, a.in, a.index);
  return a;
}

std::string listed(const zubo::PathParts& path, bool is_dir) {
  return zubo::join_path(path, '\\') + (is_dir ? "\\" : "");
}

std::string our_member(const zubo::PathParts& path, const std::string& data) {
  zubo::MemberHeader h;
  h.path = path;
  h.comp_size = h.orig_size = data.size();
  h.crc = lzh::crc16(0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  std::vector<uint8_t> head;
  if (!zubo::build_level2_header(h, head).ok()) throw std::runtime_error("no header for " + listed(path, false));
  return std::string(head.begin(), head.end()) + data;
}

size_t MemoryReader::read_at(uint64_t pos, uint8_t* buf, size_t n) {
  if (pos >= n_) return 0;
  const size_t k = std::min<size_t>(n, n_ - static_cast<size_t>(pos));
  std::memcpy(buf, data_ + pos, k);
  return k;
}

}  // namespace zubo_test
