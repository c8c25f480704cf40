// Adding to archives: replacing, keeping, appending, and leaving the old archive
// exactly as it was whenever something goes wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "codec/codec.h"

#include "archive.h"
#include "craft.h"
#include "engine.h"
#include "errors.h"
#include "posix_filesystem.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::add;
using zubo_test::read_file;
using zubo_test::TempDir;
using zubo_test::write_file;

// A POSIX file system that fails where a test tells it to.
class FaultyFs : public PosixFileSystem {
 public:
  std::string unreadable;       // open_read of a path ending in this fails
  uint64_t space = UINT64_MAX;  // bytes that may still be written
  bool replace_fails = false;
  bool temp_fails = false;

  FsStatus open_read(const std::string& path, std::unique_ptr<InputFile>& f) override {
    if (!unreadable.empty() && zubo_test::ends_with(path, unreadable)) return FsStatus::access_denied;
    return PosixFileSystem::open_read(path, f);
  }
  FsStatus create_work_file(const std::string& beside, WorkKind kind, std::unique_ptr<WorkFile>& f) override {
    if (temp_fails && kind == WorkKind::new_archive) return FsStatus::access_denied;
    std::unique_ptr<WorkFile> real;
    FsStatus st = PosixFileSystem::create_work_file(beside, kind, real);
    if (st == FsStatus::ok) f.reset(new Limited(std::move(real), space, replace_fails));
    return st;
  }

 private:
  class Limited : public zubo_test::WorkFileRelay {
   public:
    Limited(std::unique_ptr<WorkFile> f, uint64_t space, bool publish_fails)
        : WorkFileRelay(std::move(f)), space_(space), publish_fails_(publish_fails) {}
    FsStatus write(const uint8_t* d, size_t n) override {
      if (written_ + n > space_) return FsStatus::disk_full;
      written_ += n;
      return WorkFileRelay::write(d, n);
    }
    FsStatus publish(const std::string& path, bool replace_existing) override {
      if (publish_fails_) return FsStatus::access_denied;
      return WorkFileRelay::publish(path, replace_existing);
    }

   private:
    uint64_t space_;
    bool publish_fails_;
    uint64_t written_ = 0;
  };
};

class CancelAfter : public Progress {
 public:
  explicit CancelAfter(int calls) : left_(calls) {}
  bool report(const std::string&, uint64_t, uint64_t) override { return left_-- > 0; }

 private:
  int left_;
};

// The members' paths, each checked by decoding it.
std::vector<std::string> listing(const std::string& archive) {
  zubo_test::ReadArchive a = zubo_test::read_archive(archive);
  EXPECT_TRUE(a.status.ok()) << a.status.message();
  std::vector<std::string> names;
  for (const HeaderAt& m : a.index.members) {
    Status c = check_member(*a.in, m);
    EXPECT_TRUE(c.ok()) << c.message();
    names.push_back(zubo_test::listed(m.h.path, m.h.is_dir));
  }
  return names;
}

// The bytes of one member's data as our decoder gives them back ('\\' separated name).
std::string member_text(const std::string& archive, const std::string& name) {
  struct StringSink : lzh::ByteSink {
    std::string s;
    bool write(const uint8_t* d, size_t n) override {
      s.append(reinterpret_cast<const char*>(d), n);
      return true;
    }
  };
  zubo_test::ReadArchive a = zubo_test::read_archive(archive);
  EXPECT_TRUE(a.status.ok()) << a.status.message();
  for (const HeaderAt& m : a.index.members) {
    if (join_path(m.h.path, '\\') != name) continue;
    StringSink sink;
    Status s = check_member(*a.in, m, &sink);
    EXPECT_TRUE(s.ok()) << s.message();
    return sink.s;
  }
  ADD_FAILURE() << "no member " << name;
  return std::string();
}

TEST(Update, ReplacesByWindowsNameKeepsOrderAppendsNew) {
  TempDir d;
  PosixFileSystem fs;
  zubo_test::make_dirs(d / "one/Sub");
  zubo_test::make_dirs(d / "two/sub");
  write_file(d / "one/a.txt", "first a");
  write_file(d / "one/b.txt", "first b");
  write_file(d / "one/Sub/c.txt", "first c");
  ASSERT_TRUE(add(fs, {"a", "-r2", "-x1", d / "arc", d / "one/", ""}).ok());
  EXPECT_EQ(listing(d / "arc.lzh"), (std::vector<std::string>{"a.txt", "b.txt", "Sub\\c.txt"}));

  // Same paths in other case replace in place; the new file goes at the end.
  write_file(d / "two/A.TXT", "second a");
  write_file(d / "two/sub/C.txt", "second c");
  write_file(d / "two/new.txt", "new");
  ASSERT_TRUE(add(fs, {"a", "-r2", "-x1", d / "arc.lzh", d / "two/", ""}).ok());
  EXPECT_EQ(listing(d / "arc.lzh"), (std::vector<std::string>{"A.TXT", "b.txt", "sub\\C.txt", "new.txt"}));
  EXPECT_EQ(member_text(d / "arc.lzh", "A.TXT"), "second a");
  EXPECT_EQ(member_text(d / "arc.lzh", "b.txt"), "first b");
  EXPECT_EQ(member_text(d / "arc.lzh", "sub\\C.txt"), "second c");
}

TEST(Update, SwitchesDecideWhatGoesIn) {
  TempDir d;
  PosixFileSystem fs;
  zubo_test::make_dirs(d / "src/dir/deeper");
  zubo_test::make_dirs(d / "src/dir/empty");
  write_file(d / "src/dir/f.txt", "f");
  write_file(d / "src/dir/.hidden", "h");
  write_file(d / "src/dir/deeper/g.txt", "g");
  const struct {
    std::vector<std::string> switches;
    std::vector<std::string> members;
  } cases[] = {
      {{"-r2", "-x1", "-a1"}, {"dir\\.hidden", "dir\\deeper\\g.txt", "dir\\f.txt"}},
      {{"-r2", "-x1"}, {"dir\\deeper\\g.txt", "dir\\f.txt"}},  // hidden files left out
      {{"-x1"}, {"dir\\f.txt"}},                               // no recursion
      {{"-r2"}, {"g.txt", "f.txt"}},                           // names only
      {{"-d1"}, {"dir\\", "dir\\deeper\\", "dir\\deeper\\g.txt", "dir\\empty\\", "dir\\f.txt"}},
      {{"-d1", "-a1"}, {"dir\\", "dir\\.hidden", "dir\\deeper\\", "dir\\deeper\\g.txt", "dir\\empty\\", "dir\\f.txt"}},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string arc = d / ("x" + std::to_string(i++) + ".lzh");
    std::vector<std::string> words = {"a"};
    words.insert(words.end(), c.switches.begin(), c.switches.end());
    words.insert(words.end(), {arc, d / "src/", "dir"});
    Status s = add(fs, words);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(listing(arc), c.members) << words[1];
  }
}

TEST(Update, AddingTheSameFoldersAgainReplacesTheirEntries) {
  TempDir d;
  PosixFileSystem fs;
  zubo_test::make_dirs(d / "src/top/empty");
  write_file(d / "src/top/f.txt", "f");
  const std::vector<std::string> once = {"top\\", "top\\empty\\", "top\\f.txt"};
  ASSERT_TRUE(add(fs, {"a", "-d1", d / "x.lzh", d / "src/", "top"}).ok());
  EXPECT_EQ(listing(d / "x.lzh"), once);
  ASSERT_TRUE(add(fs, {"a", "-d1", d / "x.lzh", d / "src/", "top"}).ok());
  EXPECT_EQ(listing(d / "x.lzh"), once);
}

TEST(Update, ArchiveInsideTheBaseIsNotAddedToItself) {
  TempDir d;
  PosixFileSystem fs;
  write_file(d / "a.txt", "a");
  ASSERT_TRUE(add(fs, {"a", "-r2", "-x1", d / "self.lzh", d.path() + "/", ""}).ok());
  write_file(d / "b.txt", "b");
  ASSERT_TRUE(add(fs, {"a", "-r2", "-x1", d / "self.lzh", d.path() + "/", ""}).ok());
  EXPECT_EQ(listing(d / "self.lzh"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(Update, KeepsMembersOfOlderHeaderLevelsByteForByte) {
  TempDir d;
  PosixFileSystem fs;
  // A level-0 member, stored, as older tools write it.
  const std::string member = zubo_test::level0(zubo_test::stored("-lh0-", "OLD.C", "old data"));
  write_file(d / "old.lzh", member + std::string(1, '\0'));
  zubo_test::make_dirs(d / "src");
  write_file(d / "src/new.c", "new");
  ASSERT_TRUE(add(fs, {"a", d / "old.lzh", d / "src/", "new.c"}).ok());
  std::string after = read_file(d / "old.lzh");
  EXPECT_EQ(after.substr(0, member.size()), member);
  EXPECT_EQ(listing(d / "old.lzh"), (std::vector<std::string>{"OLD.C", "new.c"}));
  // and replacing it by the same name in lower case
  write_file(d / "src/old.c", "newer");
  ASSERT_TRUE(add(fs, {"a", d / "old.lzh", d / "src/", "old.c"}).ok());
  EXPECT_EQ(listing(d / "old.lzh"), (std::vector<std::string>{"old.c", "new.c"}));
}

// Every failure leaves the old archive byte-identical and no temporary file behind.
TEST(Update, FailuresLeaveTheOldArchiveUntouched) {
  struct Case {
    const char* what;
    std::function<void(FaultyFs&)> fault;
    std::vector<std::string> names;
    int code;
    int cancel_after;
  };
  const Case cases[] = {
      {"unreadable source", [](FaultyFs& fs) { fs.unreadable = "/b.txt"; }, {""}, kErrCannotRead, -1},
      {"unreadable large source", [](FaultyFs& fs) { fs.unreadable = "/big.txt"; }, {""}, kErrCannotRead, -1},
      {"missing name", [](FaultyFs&) {}, {"nope.txt"}, kErrCannotRead, -1},
      {"disk full", [](FaultyFs& fs) { fs.space = 300; }, {""}, kErrDiskFull, -1},
      {"disk full at once", [](FaultyFs& fs) { fs.space = 0; }, {""}, kErrDiskFull, -1},
      {"no temp file", [](FaultyFs& fs) { fs.temp_fails = true; }, {""}, kErrCannotWrite, -1},
      {"rename fails", [](FaultyFs& fs) { fs.replace_fails = true; }, {""}, kErrCannotReplace, -1},
      {"cancel at once", [](FaultyFs&) {}, {""}, kErrCancelled, 0},
      {"cancel later", [](FaultyFs&) {}, {""}, kErrCancelled, 2},
      {"bad switch", [](FaultyFs&) {}, {""}, kErrBadSwitch, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    zubo_test::make_dirs(d / "src");
    write_file(d / "src/a.txt", zubo_test::text_bytes(5000, 1));
    write_file(d / "src/b.txt", zubo_test::text_bytes(70000, 2));
    write_file(d / "src/c.bin", zubo_test::random_bytes(9000, 3));
    // large files go through spill files: one compressed, one stored after all
    write_file(d / "src/big.txt", zubo_test::text_bytes(5u << 20, 4));
    write_file(d / "src/big.bin", zubo_test::random_bytes(5u << 20, 5));
    PosixFileSystem plain;
    ASSERT_TRUE(add(plain, {"a", d / "arc.lzh", d / "src/", "a.txt"}).ok());
    const std::string before = read_file(d / "arc.lzh");
    const auto files_before = zubo_test::tree(d.path());

    FaultyFs fs;
    c.fault(fs);
    CancelAfter cancel(c.cancel_after);
    std::vector<std::string> words = {"a", "-r2", "-x1"};
    if (c.code == kErrBadSwitch) words.push_back("-y");
    words.push_back(d / "arc.lzh");
    words.push_back(d / "src/");
    words.insert(words.end(), c.names.begin(), c.names.end());
    Status s = add(fs, words, c.cancel_after >= 0 ? &cancel : nullptr);
    EXPECT_EQ(s.code, c.code) << s.message();
    EXPECT_EQ(read_file(d / "arc.lzh"), before);
    EXPECT_EQ(zubo_test::tree(d.path()), files_before);
  }
}

TEST(Update, AFileThatIsNotAnArchiveIsRefusedAndKept) {
  const struct {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"text", "just some text that is not an archive\n", kErrNotArchive},
      {"empty file", "", kErrNotArchive},
      {"zip", std::string("PK\x03\x04\x14\x00\x00\x00", 8) + std::string(40, 'z'), kErrNotArchive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    PosixFileSystem fs;
    zubo_test::make_dirs(d / "src");
    write_file(d / "src/a.txt", "a");
    write_file(d / "x.lzh", c.bytes);
    EXPECT_EQ(add(fs, {"a", d / "x.lzh", d / "src/", "a.txt"}).code, c.code);
    EXPECT_EQ(read_file(d / "x.lzh"), c.bytes);
    EXPECT_EQ(zubo_test::tree(d.path()), (std::vector<std::string>{"src/", "src/a.txt", "x.lzh"}));
  }
}

TEST(Update, DamagedArchiveIsRefusedAndKept) {
  TempDir d;
  PosixFileSystem fs;
  zubo_test::make_dirs(d / "src");
  write_file(d / "src/a.txt", zubo_test::text_bytes(20000, 5));
  write_file(d / "src/b.txt", "b");
  ASSERT_TRUE(add(fs, {"a", d / "x.lzh", d / "src/", "a.txt"}).ok());
  std::string cut = read_file(d / "x.lzh");
  cut.resize(cut.size() / 2);
  write_file(d / "x.lzh", cut);
  EXPECT_EQ(add(fs, {"a", d / "x.lzh", d / "src/", "b.txt"}).code, kErrDamagedArchive);
  EXPECT_EQ(read_file(d / "x.lzh"), cut);
}

TEST(Update, NothingToAddIsAnErrorAndWritesNothing) {
  TempDir d;
  PosixFileSystem fs;
  zubo_test::make_dirs(d / "src/empty");
  EXPECT_EQ(add(fs, {"a", "-r2", "-x1", d / "x.lzh", d / "src/", "empty"}).code, kErrNothingToAdd);
  EXPECT_FALSE(zubo_test::exists(d / "x.lzh"));
  EXPECT_EQ(add(fs, {"a", d / "x.lzh", d / "nowhere/", "a"}).code, kErrCannotRead);
  EXPECT_FALSE(zubo_test::exists(d / "x.lzh"));
}

// Method and compressed size of each member, by name.
std::map<std::string, std::pair<std::string, uint64_t>> methods(const std::string& archive) {
  zubo_test::ReadArchive a = zubo_test::read_archive(archive);
  EXPECT_TRUE(a.status.ok()) << a.status.message();
  std::map<std::string, std::pair<std::string, uint64_t>> out;
  for (const HeaderAt& m : a.index.members) out[join_path(m.h.path, '\\')] = {m.h.method, m.h.comp_size};
  return out;
}

// Data that cannot shrink is stored without a try; data that shrinks anywhere, even
// only near its end, is compressed; small files (in memory) and large ones (in parts
// on two threads) alike.
TEST(Update, StoresWhatCannotShrinkCompressesWhatCan) {
  TempDir d;
  PosixFileSystem fs;
  zubo_test::make_dirs(d / "src");
  auto random_then_text = [](size_t n, size_t text, uint32_t seed) {
    return zubo_test::random_bytes(n - text, seed) + zubo_test::text_bytes(text, seed + 1);
  };
  const struct {
    const char* name;
    std::string data;
    const char* method;
  } cases[] = {
      {"photo.jpg", zubo_test::random_bytes(500000, 1), "-lh0-"},
      {"video.bin", zubo_test::random_bytes(9u << 20, 2), "-lh0-"},
      {"text at the end.bin", random_then_text(500000, 60000, 3), "-lh5-"},
      {"large, text at the end.bin", random_then_text(9u << 20, 1u << 20, 5), "-lh5-"},
      {"large, run in the middle.bin",
       zubo_test::random_bytes(3u << 20, 7) + std::string(2u << 20, 'x') + zubo_test::random_bytes(3u << 20, 8),
       "-lh5-"},
  };
  for (const auto& c : cases) write_file(d / ("src/" + std::string(c.name)), c.data);
  const std::string arc = d / "x.lzh";
  ASSERT_TRUE(add(fs, {"a", arc, d / "src/", ""}).ok());
  const auto got = methods(arc);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(got.count(c.name), 1u);
    EXPECT_EQ(got.at(c.name).first, c.method);
    if (std::string(c.method) == "-lh5-") {
      EXPECT_LT(got.at(c.name).second, c.data.size());
    }
    EXPECT_TRUE(member_text(arc, c.name) == c.data);
  }
}

TEST(Update, LargeAndIncompressibleMembersRoundTrip) {
  TempDir d;
  PosixFileSystem fs;
  zubo_test::make_dirs(d / "src");
  const std::map<std::string, std::string> files = {
      {"big.txt", zubo_test::text_bytes(6u << 20, 7)},    // compressed through a spill file
      {"big.bin", zubo_test::random_bytes(5u << 20, 8)},  // ... and stored after all
      {"big2.txt", zubo_test::text_bytes(5u << 20, 10)},  // a third large one, waiting its turn
      {"small.bin", zubo_test::random_bytes(1000, 9)},    // stored
      {"empty", ""},
  };
  for (const auto& f : files) write_file(d / ("src/" + f.first), f.second);
  for (const char* z : {"-z2", "-z6", "-z7", "-z0"}) {
    SCOPED_TRACE(z);
    std::string arc = d / (std::string("m") + z + ".lzh");
    ASSERT_TRUE(add(fs, {"a", z, arc, d / "src/", ""}).ok());
    std::string out;
    ASSERT_TRUE(test_archive(fs, arc, out).ok()) << out;
    ASSERT_TRUE(list_archive(fs, arc, out).ok());
    for (const auto& f : files) EXPECT_EQ(member_text(arc, f.first), f.second) << f.first;
  }
}

// A POSIX file system that damages data on its way into the archive where a test
// tells it to: a source changed after the worker read it, a spill file or the new
// archive with one byte flipped.
class MeddlingFs : public PosixFileSystem {
 public:
  std::string change_source;     // the second open_read of a path ending in this flips a byte of it first
  bool flip_spill = false;       // spill files read back with one byte flipped
  int64_t flip_archive_at = -1;  // the byte of the new archive at this offset is written flipped

  FsStatus open_read(const std::string& path, std::unique_ptr<InputFile>& f) override {
    if (!change_source.empty() && zubo_test::ends_with(path, change_source) && ++source_opens_ == 2) {
      std::string bytes = read_file(path);
      bytes[bytes.size() / 2] ^= 0x55;
      write_file(path, bytes);
    }
    return PosixFileSystem::open_read(path, f);
  }
  FsStatus create_work_file(const std::string& beside, WorkKind kind, std::unique_ptr<WorkFile>& f) override {
    std::unique_ptr<WorkFile> real;
    FsStatus st = PosixFileSystem::create_work_file(beside, kind, real);
    if (st == FsStatus::ok) {
      f.reset(new Meddled(std::move(real), kind == WorkKind::spill && flip_spill,
                          kind == WorkKind::new_archive ? flip_archive_at : -1));
    }
    return st;
  }

 private:
  class FlippedInput : public InputFile {
   public:
    explicit FlippedInput(std::unique_ptr<InputFile> in) : in_(std::move(in)) {}
    FsStatus read(uint8_t* buf, size_t n, size_t& got) override {
      FsStatus st = in_->read(buf, n, got);
      if (st == FsStatus::ok && pos_ <= kAt && kAt < pos_ + got) buf[kAt - pos_] ^= 0x20;
      pos_ += got;
      return st;
    }
    FsStatus seek(uint64_t pos) override {
      pos_ = pos;
      return in_->seek(pos);
    }
    uint64_t size() const override { return in_->size(); }

   private:
    static constexpr uint64_t kAt = 1000;
    std::unique_ptr<InputFile> in_;
    uint64_t pos_ = 0;
  };
  class Meddled : public zubo_test::WorkFileRelay {
   public:
    Meddled(std::unique_ptr<WorkFile> f, bool flip_read, int64_t flip_at)
        : WorkFileRelay(std::move(f)), flip_read_(flip_read), flip_at_(flip_at) {}
    FsStatus write(const uint8_t* d, size_t n) override {
      if (flip_at_ >= written_ && flip_at_ < written_ + static_cast<int64_t>(n)) {
        std::vector<uint8_t> copy(d, d + n);
        copy[static_cast<size_t>(flip_at_ - written_)] ^= 0x20;
        written_ += static_cast<int64_t>(n);
        return WorkFileRelay::write(copy.data(), n);
      }
      written_ += static_cast<int64_t>(n);
      return WorkFileRelay::write(d, n);
    }
    FsStatus read_back(std::unique_ptr<InputFile>& in) override {
      FsStatus st = WorkFileRelay::read_back(in);
      if (st == FsStatus::ok && flip_read_) in.reset(new FlippedInput(std::move(in)));
      return st;
    }

   private:
    bool flip_read_;
    int64_t flip_at_;
    int64_t written_ = 0;
  };
  int source_opens_ = 0;
};

// Data damaged between its source and the finished archive is caught by the checks
// after compression: the update fails and the old archive stays byte for byte.
TEST(Update, DamageOnTheWayIntoTheArchiveIsCaught) {
  const struct {
    const char* what;
    std::function<void(MeddlingFs&)> meddle;
    const char* file;
    int code;
    const char* detail;  // part of the message
  } cases[] = {
      {"a large stored source changed after the worker read it", [](MeddlingFs& fs) { fs.change_source = "/big.bin"; },
       "big.bin", kErrCannotRead, "changed while being read"},
      {"a spill file damaged before it is copied in", [](MeddlingFs& fs) { fs.flip_spill = true; }, "big.txt",
       kErrVerifyFailed, "big.txt"},
      {"a large member damaged on its way to the disk", [](MeddlingFs& fs) { fs.flip_archive_at = 5000; }, "big.txt",
       kErrVerifyFailed, "big.txt"},
      {"nothing damaged", [](MeddlingFs&) {}, "big.txt", kOk, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    zubo_test::make_dirs(d / "src");
    write_file(d / "src/a.txt", "a");
    write_file(d / "src/big.txt", zubo_test::text_bytes(5u << 20, 4));    // compressed through a spill file
    write_file(d / "src/big.bin", zubo_test::random_bytes(5u << 20, 5));  // stored from the source itself
    PosixFileSystem plain;
    ASSERT_TRUE(add(plain, {"a", d / "arc.lzh", d / "src/", "a.txt"}).ok());
    const std::string before = read_file(d / "arc.lzh");
    MeddlingFs fs;
    c.meddle(fs);
    std::string out;
    Status s = run_command_words(fs, {"a", d / "arc.lzh", d / "src/", c.file}, nullptr, out);
    EXPECT_EQ(s.code, c.code) << s.message();
    EXPECT_NE(s.message().find(c.detail), std::string::npos) << s.message();
    if (c.code != kOk) {
      EXPECT_EQ(read_file(d / "arc.lzh"), before);
    } else {
      EXPECT_EQ(listing(d / "arc.lzh"), (std::vector<std::string>{"a.txt", c.file}));
    }
    EXPECT_EQ(zubo_test::tree(d.path()),
              (std::vector<std::string>{"arc.lzh", "src/", "src/a.txt", "src/big.bin", "src/big.txt"}));
  }
}

// One byte flipped inside a member's data makes `t` report the archive damaged,
// whether the codec notices or only the CRC can (a stored member).
TEST(Update, AFlippedDataByteIsDamage) {
  for (const char* z : {"-z0", "-z2"}) {
    SCOPED_TRACE(z);
    TempDir d;
    PosixFileSystem fs;
    zubo_test::make_dirs(d / "src");
    write_file(d / "src/a.txt", zubo_test::text_bytes(20000, 3));
    ASSERT_TRUE(add(fs, {"a", z, d / "arc.lzh", d / "src/", "a.txt"}).ok());
    std::string bytes = read_file(d / "arc.lzh");
    zubo_test::ReadArchive a = zubo_test::read_archive(d / "arc.lzh");
    ASSERT_TRUE(a.status.ok()) << a.status.message();
    ASSERT_EQ(a.index.members.size(), 1u);
    a.in.reset();
    const HeaderAt& m = a.index.members[0];
    bytes[static_cast<size_t>(m.data_offset + m.h.comp_size / 2)] ^= 0x04;
    write_file(d / "bad.lzh", bytes);
    std::string out;
    EXPECT_EQ(test_archive(fs, d / "bad.lzh", out).code, kErrDamagedArchive);
    EXPECT_TRUE(test_archive(fs, d / "arc.lzh", out).ok());
    std::string log;
    EXPECT_EQ(zubo_test::run(zubo_test::sh_quote(ZUBO_UNLHA) + " t " + zubo_test::sh_quote(d / "bad.lzh"), &log), 1);
    EXPECT_NE(log.find("error 0x8011"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace zubo
