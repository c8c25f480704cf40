#include "archive_fuzz_entry.h"

#include <algorithm>
#include <cstring>

#include "archive.h"

namespace zubo {

namespace {

class MemoryInput : public InputFile {
 public:
  MemoryInput(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  FsStatus read(uint8_t* buf, size_t n, size_t& got) override {
    got = pos_ >= n_ ? 0 : std::min<size_t>(n, n_ - pos_);
    if (got) std::memcpy(buf, d_ + pos_, got);
    pos_ += got;
    return FsStatus::ok;
  }
  FsStatus seek(uint64_t pos) override {
    pos_ = pos > n_ ? n_ : static_cast<size_t>(pos);
    return FsStatus::ok;
  }
  uint64_t size() const override { return n_; }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

}  // namespace

int fuzz_read_archive(const uint8_t* data, size_t size) {
  MemoryInput in(data, size);
  ArchiveIndex idx;
  Status s = read_archive_index(in, idx);
  if (!s.ok()) return s.code;
  for (const HeaderAt& m : idx.members) {
    // What l, t and x show of the member: any bytes must give a printable name.
    const std::string shown = shown_path(m.h);
    for (char c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
    }
    s = check_member(in, m);
    if (!s.ok()) return s.code;
  }
  return 0;
}

}  // namespace zubo
