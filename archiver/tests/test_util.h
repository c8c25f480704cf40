// Helpers of the native archiver tests: scratch folders, files, external commands;
// commands run through the engine and archives read back by our reader; bytes read
// as an archive; and a work file that relays to a real one, the base of the file
// system doubles that watch or fail some of its calls.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive.h"
#include "filesystem.h"
#include "header.h"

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
bool ends_with(const std::string& s, const std::string& suffix);

// ---- the engine ---------------------------------------------------------------------

// Runs a command given as its words (`a`, the archive, the base folder, names...)
// through the engine, dropping its text; without fs, on a PosixFileSystem.
zubo::Status add(zubo::FileSystem& fs, const std::vector<std::string>& words, zubo::Progress* progress = nullptr);
zubo::Status add(const std::vector<std::string>& words);

// An archive opened and indexed by our reader (status: why it could not be), kept
// open so that its members can be decoded (zubo::check_member).
struct ReadArchive {
  zubo::Status status;
  std::unique_ptr<zubo::InputFile> in;
  zubo::ArchiveIndex index;
};
ReadArchive read_archive(const std::string& path);

// A member path as the listings show it: '\' separated, a folder ending in '\'.
std::string listed(const zubo::PathParts& path, bool is_dir);

// A stored (-lh0-) member whose level-2 header our own writer made, with exactly the
// given path components (the way to get names no honest archiver writes).
std::string our_member(const zubo::PathParts& path, const std::string& data);

// Bytes in memory, read as an archive is.
class MemoryReader : public zubo::ByteReader {
 public:
  explicit MemoryReader(const std::string& b) : data_(reinterpret_cast<const uint8_t*>(b.data())), n_(b.size()) {}
  explicit MemoryReader(const std::vector<uint8_t>& b) : data_(b.data()), n_(b.size()) {}
  size_t read_at(uint64_t pos, uint8_t* buf, size_t n) override;

 private:
  const uint8_t* data_;  // the caller's, which outlive the reader
  size_t n_;
};

// Passes every call on to a real work file; doubles override the calls they watch or
// change and pass the rest on through these.
class WorkFileRelay : public zubo::WorkFile {
 public:
  explicit WorkFileRelay(std::unique_ptr<zubo::WorkFile> real) : real_(std::move(real)) {}
  zubo::FsStatus write(const uint8_t* d, size_t n) override { return real_->write(d, n); }
  zubo::FsStatus close() override { return real_->close(); }
  zubo::FsStatus read_back(std::unique_ptr<zubo::InputFile>& in) override { return real_->read_back(in); }
  zubo::FsStatus publish(const std::string& path, bool replace_existing) override {
    return real_->publish(path, replace_existing);
  }

 private:
  std::unique_ptr<zubo::WorkFile> real_;
};

}  // namespace zubo_test
