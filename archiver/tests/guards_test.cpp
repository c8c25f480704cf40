// What keeps an update from archiving wrong data or running out of bounds: the member
// list's budget checked before anything is compressed, a source whose size changes
// under the reader, 64-bit sizes in the header, the archive's lock held until the new
// archive is in place, and a read-only archive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "archive.h"
#include "craft.h"
#include "engine.h"
#include "errors.h"
#include "header.h"
#include "member_paths.h"
#include "posix_filesystem.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::add;
using zubo_test::MemoryReader;
using zubo_test::read_file;
using zubo_test::TempDir;
using zubo_test::write_file;

class StringInput : public InputFile {
 public:
  explicit StringInput(std::string s) : s_(std::move(s)) {}
  FsStatus read(uint8_t* buf, size_t n, size_t& got) override {
    got = std::min(n, s_.size() - pos_);
    std::memcpy(buf, s_.data() + pos_, got);
    pos_ += got;
    return FsStatus::ok;
  }
  FsStatus seek(uint64_t pos) override {
    pos_ = static_cast<size_t>(std::min<uint64_t>(pos, s_.size()));
    return FsStatus::ok;
  }
  uint64_t size() const override { return s_.size(); }

 private:
  std::string s_;
  size_t pos_ = 0;
};

// Real files, plus a folder `base` (below /virtual/) of `folders` folders of `files`
// one-byte files each that exists only here; counts what the update asks of it.
class VirtualSourcesFs : public PosixFileSystem {
 public:
  VirtualSourcesFs(std::string base, int folders, int files)
      : base_(std::move(base)), folders_(folders), files_(files) {}
  int listings = 0, opened = 0, locks = 0;

  FsStatus stat(const std::string& path, FileInfo& info) override {
    if (!virtual_path(path)) return PosixFileSystem::stat(path, info);
    info = FileInfo();
    info.is_dir = path.back() == '/' || path.find(".txt") == std::string::npos;
    info.size = info.is_dir ? 0 : 1;
    info.attributes = info.is_dir ? kAttrDirectory : kAttrArchive;
    return FsStatus::ok;
  }
  FsStatus list_dir(const std::string& dir, std::vector<FileInfo>& entries) override {
    if (!virtual_path(dir)) return PosixFileSystem::list_dir(dir, entries);
    ++listings;
    entries.clear();
    const bool root = dir == base_ || dir + "/" == base_;
    for (int i = 0; i < (root ? folders_ : files_); ++i) {
      FileInfo e;
      char name[32];
      std::snprintf(name, sizeof name, root ? "d%05d" : "f%07d.txt", i);
      e.name = name;
      e.is_dir = root;
      e.size = root ? 0 : 1;
      e.attributes = root ? kAttrDirectory : kAttrArchive;
      entries.push_back(e);
    }
    return FsStatus::ok;
  }
  FsStatus open_read(const std::string& path, std::unique_ptr<InputFile>& file) override {
    if (!virtual_path(path)) return PosixFileSystem::open_read(path, file);
    ++opened;
    file.reset(new StringInput("x"));
    return FsStatus::ok;
  }
  FsStatus identity(const std::string& path, FileId& id) override {
    if (!virtual_path(path)) return PosixFileSystem::identity(path, id);
    return FsStatus::not_found;
  }
  FsStatus lock_archive(const std::string& archive, std::unique_ptr<ArchiveLock>& lock) override {
    ++locks;
    return PosixFileSystem::lock_archive(archive, lock);
  }

 private:
  static bool virtual_path(const std::string& p) { return p.compare(0, 8, "/virtual") == 0; }
  std::string base_;
  int folders_, files_;
};

// An archive of n empty members with level-0 headers (24 bytes each: stored, no name).
void write_empty_members(const std::string& path, size_t n) {
  const std::string h = zubo_test::level0(zubo_test::Craft());
  std::string all;
  all.reserve(h.size() * n + 1);
  for (size_t i = 0; i < n; ++i) all += h;
  write_file(path, all + std::string(1, '\0'));
}

// More files than the member list of one archive may hold are refused with their own
// code before anything is compressed: new files alone as soon as they are collected
// (before the archive is even locked, not every folder listed), and together with the
// members of the old archive before the first source is read. Fewer files whose
// collection would still take too much memory (their paths are long) are refused as
// they are collected too.
TEST(Guards, TooManyFilesAreRefusedBeforeAnythingIsCompressed) {
  MemberHeader empty;
  const size_t fit = static_cast<size_t>(kMemberListBudget / member_list_cost(empty));
  const std::string long_base = "/virtual/" + std::string(1500, 'b') + "/";
  const struct {
    const char* what;
    size_t old_members;
    std::string base;
    int folders;
    bool collected;  // whether collecting got through
  } cases[] = {
      {"new files alone", 0, "/virtual/", 400, false},                         // 400,000 files, more than `fit`
      {"with the old archive's members", fit - 10000, "/virtual/", 20, true},  // 20,000 files more
      {"long source paths", 0, long_base, 100, false},                         // 100,000 files, 1.5 KB paths
  };
  ASSERT_LT(fit, 400000u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    if (c.old_members) write_empty_members(d / "x.lzh", c.old_members);
    const std::string before = c.old_members ? read_file(d / "x.lzh") : std::string();
    VirtualSourcesFs fs(c.base, c.folders, 1000);
    Status s = add(fs, {"a", "-r2", "-x1", d / "x.lzh", c.base, ""});
    EXPECT_EQ(s.code, kErrTooManyFiles) << s.message();
    EXPECT_EQ(fs.opened, 0);
    EXPECT_EQ(fs.locks, c.collected ? 1 : 0);
    if (!c.collected) {
      EXPECT_LT(fs.listings, c.folders + 1);
    }
    EXPECT_TRUE(read_file(d / "x.lzh") == before);
  }
}

// Sizes as a listing saw them, off by `delta` for one file: the file has changed
// between the listing and the read.
class ResizedFs : public PosixFileSystem {
 public:
  std::string suffix;
  int64_t delta = 0;
  FsStatus stat(const std::string& path, FileInfo& info) override {
    FsStatus st = PosixFileSystem::stat(path, info);
    if (st == FsStatus::ok && zubo_test::ends_with(path, suffix)) info.size = static_cast<uint64_t>(info.size + delta);
    return st;
  }
  FsStatus list_dir(const std::string& dir, std::vector<FileInfo>& entries) override {
    FsStatus st = PosixFileSystem::list_dir(dir, entries);
    for (FileInfo& e : entries) {
      if (zubo_test::ends_with(e.name, suffix)) e.size = static_cast<uint64_t>(e.size + delta);
    }
    return st;
  }
};

// A source that is shorter or longer than its size said when it is read fails the
// update, small (read whole) or large (read in chunks), and is never archived padded
// or cut; the old archive stays as it was.
TEST(Guards, ASourceThatChangedSizeFailsTheUpdate) {
  const struct {
    const char* what;
    size_t size;
    int64_t delta;
  } cases[] = {
      {"small, shrunk", 1000, 100},
      {"small, grown", 1000, -100},
      {"large, shrunk", (5u << 20) + 3, 100},
      {"large, grown", (5u << 20) + 3, -100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    zubo_test::make_dirs(d / "src");
    write_file(d / "src/keep.txt", "kept");
    write_file(d / "src/changed.txt", zubo_test::text_bytes(c.size, 3));
    PosixFileSystem plain;
    ASSERT_TRUE(add(plain, {"a", d / "x.lzh", d / "src/", "keep.txt"}).ok());
    const std::string before = read_file(d / "x.lzh");
    ResizedFs fs;
    fs.suffix = "changed.txt";
    fs.delta = c.delta;
    Status s = add(fs, {"a", "-r2", d / "x.lzh", d / "src/", ""});
    EXPECT_EQ(s.code, kErrCannotRead) << s.message();
    EXPECT_EQ(s.detail, "changed.txt (changed while being read)");
    EXPECT_TRUE(read_file(d / "x.lzh") == before);
  }
}

// Either size of 4 GiB or more needs the 64-bit sizes header: an original of 5 GiB
// that compresses to 1 GiB keeps its size, as does the other way round.
TEST(Guards, SizesOf4GiBAndMoreReadBack) {
  const uint64_t G = 1ull << 30;
  const struct {
    uint64_t comp, orig;
  } cases[] = {
      {1 * G, 5 * G}, {5 * G, 1 * G}, {5 * G, 6 * G}, {4 * G - 1, 4 * G - 1}, {1, 4 * G}, {4 * G, 4 * G + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.comp) + " of " + std::to_string(c.orig));
    MemberHeader h;
    h.method = "-lh5-";
    h.path = {"big.bin"};
    h.comp_size = c.comp;
    h.orig_size = c.orig;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(build_level2_header(h, bytes).ok());
    MemoryReader r(bytes);
    HeaderAt at;
    ASSERT_EQ(parse_header(r, 0, bytes.size() + c.comp, at), HeaderParse::member);
    EXPECT_EQ(at.h.comp_size, c.comp);
    EXPECT_EQ(at.h.orig_size, c.orig);
  }
}

// Records whether the archive's lock was still held when the new archive took the
// old one's place.
class LockWatchFs : public PosixFileSystem {
 public:
  bool locked = false;
  int published = 0, published_unlocked = 0;

  FsStatus lock_archive(const std::string& archive, std::unique_ptr<ArchiveLock>& lock) override {
    std::unique_ptr<ArchiveLock> real;
    FsStatus st = PosixFileSystem::lock_archive(archive, real);
    if (st == FsStatus::ok) {
      lock.reset(new Watched(std::move(real), this));
      locked = true;
    }
    return st;
  }
  FsStatus create_work_file(const std::string& beside, WorkKind kind, std::unique_ptr<WorkFile>& f) override {
    std::unique_ptr<WorkFile> real;
    FsStatus st = PosixFileSystem::create_work_file(beside, kind, real);
    if (st == FsStatus::ok) f.reset(new Publishing(std::move(real), this));
    return st;
  }

 private:
  struct Watched : ArchiveLock {
    Watched(std::unique_ptr<ArchiveLock> l, LockWatchFs* fs) : real(std::move(l)), fs(fs) {}
    ~Watched() override { fs->locked = false; }
    std::unique_ptr<ArchiveLock> real;
    LockWatchFs* fs;
  };
  class Publishing : public zubo_test::WorkFileRelay {
   public:
    Publishing(std::unique_ptr<WorkFile> f, LockWatchFs* fs) : WorkFileRelay(std::move(f)), fs_(fs) {}
    FsStatus publish(const std::string& path, bool replace_existing) override {
      ++fs_->published;
      if (!fs_->locked) ++fs_->published_unlocked;
      return WorkFileRelay::publish(path, replace_existing);
    }

   private:
    LockWatchFs* fs_;
  };
};

// The archive stays locked until the new archive is in its place: no second update
// may read the old one in between and put back an archive without this one's files.
TEST(Guards, TheLockIsHeldUntilTheNewArchiveIsInPlace) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing an archive" : "a new archive");
    TempDir d;
    zubo_test::make_dirs(d / "src");
    write_file(d / "src/a.txt", "a");
    write_file(d / "src/b.txt", "b");
    if (existing) {
      PosixFileSystem plain;
      ASSERT_TRUE(add(plain, {"a", d / "x.lzh", d / "src/", "a.txt"}).ok());
    }
    LockWatchFs fs;
    Status s = add(fs, {"a", d / "x.lzh", d / "src/", "b.txt"});
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(fs.published, 1);
    EXPECT_EQ(fs.published_unlocked, 0);
    EXPECT_FALSE(fs.locked) << "released at the end";
  }
}

// A read-only archive is not updated (Windows refuses to replace it; here alike): the
// run fails with 0x8030 and the archive keeps its bytes and its mode.
TEST(Guards, AReadOnlyArchiveIsLeftAsItIs) {
  TempDir d;
  zubo_test::make_dirs(d / "src");
  write_file(d / "src/a.txt", "a");
  write_file(d / "src/b.txt", "b");
  PosixFileSystem fs;
  ASSERT_TRUE(add(fs, {"a", d / "x.lzh", d / "src/", "a.txt"}).ok());
  ASSERT_EQ(::chmod((d / "x.lzh").c_str(), 0444), 0);
  const std::string before = read_file(d / "x.lzh");
  Status s = add(fs, {"a", d / "x.lzh", d / "src/", "b.txt"});
  EXPECT_EQ(s.code, kErrCannotWrite) << s.message();
  EXPECT_NE(s.detail.find("read-only"), std::string::npos) << s.detail;
  EXPECT_TRUE(read_file(d / "x.lzh") == before);
  struct stat st;
  ASSERT_EQ(::stat((d / "x.lzh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

}  // namespace
}  // namespace zubo
