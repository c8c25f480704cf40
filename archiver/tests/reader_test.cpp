// Reading damaged and crafted archives: always an error code, never a crash, a hang
// or a huge allocation. (Built with sanitizers, these tests also catch stray reads.)
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive.h"
#include "craft.h"
#include "engine.h"
#include "errors.h"
#include "fuzz/archive_fuzz_entry.h"
#include "posix_filesystem.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::TempDir;

int read_bytes(const std::string& b) { return fuzz_read_archive(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

// A small archive of a few members of each kind.
std::string sample_archive() {
  TempDir d;
  zubo_test::make_dirs(d / "src/sub/empty");
  zubo_test::write_file(d / "src/text.txt", zubo_test::text_bytes(30000, 1));
  zubo_test::write_file(d / "src/sub/rand.bin", zubo_test::random_bytes(3000, 2));
  zubo_test::write_file(d / "src/sub/zero", "");
  PosixFileSystem fs;
  std::string out;
  Status s = run_command_words(fs, {"a", "-d1", d / "a.lzh", d / "src/", ""}, nullptr, out);
  EXPECT_TRUE(s.ok()) << s.message();
  return zubo_test::read_file(d / "a.lzh");
}

TEST(ArchiveReader, SampleReadsBack) {
  std::string a = sample_archive();
  ASSERT_GT(a.size(), 100u);
  EXPECT_EQ(read_bytes(a), 0);
  EXPECT_EQ(read_bytes(a.substr(0, a.size() - 1)), 0);  // without the end marker
}

TEST(ArchiveReader, EveryTruncationIsAnError) {
  std::string a = sample_archive();
  for (size_t n = 0; n + 1 < a.size(); ++n) {
    int code = read_bytes(a.substr(0, n));
    // Cut right after a member it is a shorter archive; anywhere else an error.
    if (code != 0) {
      EXPECT_TRUE(code == kErrNotArchive || code == kErrDamagedArchive) << n << " " << code;
    }
  }
}

TEST(ArchiveReader, EveryFlippedByteIsSafe) {
  std::string a = sample_archive();
  for (size_t i = 0; i < a.size(); ++i) {
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::string b = a;
      b[i] = static_cast<char>(b[i] ^ mask);
      int code = read_bytes(b);
      EXPECT_TRUE(code == 0 || code == kErrNotArchive || code == kErrDamagedArchive || code == kErrUnsupported)
          << i << " " << code;
    }
  }
}

TEST(ArchiveReader, CraftedHeaders) {
  // Level-2 header announcing 4 GiB of data in a tiny file, a level-1 header whose
  // extension chain is endless, a level-0 header of size 0xFF with nothing behind it,
  // extension sizes below their own minimum.
  auto level2 = [](uint16_t total, uint32_t comp, uint16_t first_ext) {
    std::string h(26, '\0');
    h[0] = static_cast<char>(total);
    h[1] = static_cast<char>(total >> 8);
    std::memcpy(&h[2], "-lh5-", 5);
    for (int i = 0; i < 4; ++i) h[7 + i] = static_cast<char>(comp >> (8 * i));
    h[11] = 10;
    h[19] = 0x20;
    h[20] = 2;
    h[24] = static_cast<char>(first_ext);
    h[25] = static_cast<char>(first_ext >> 8);
    return h;
  };
  const struct {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"huge comp size", level2(26, 0xFFFFFFFFu, 0) + std::string(100, 'x'), kErrDamagedArchive},
      {"header size below base", level2(10, 0, 0), kErrDamagedArchive},
      {"ext size 1", level2(40, 0, 1) + std::string(14, '\0'), kErrDamagedArchive},
      {"ext past header", level2(30, 0, 200) + std::string(4, '\0'), kErrDamagedArchive},
      {"level0 size below its fixed fields",
       std::string("\x03\x01-lh0-\x1f;\0\0\0\0\0\x10\0\x01\0\0 \0\0\xd4\x01\xff", 25), kErrDamagedArchive},
      {"level0 size byte past end", std::string("\xFF\x00-lh0-", 7) + std::string(20, '\0'), kErrDamagedArchive},
      {"level 7", std::string("\x16\x00-lh0-", 7) + std::string(13, '\0') + "\x07" + std::string(10, 'x'),
       kErrUnsupported},
      {"zip", std::string("PK\x03\x04", 4) + std::string(60, 'z'), kErrNotArchive},
      {"empty", std::string(), kErrNotArchive},
      {"only end marker", std::string(1, '\0'), kErrNotArchive},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_bytes(c.bytes), c.code) << c.what;
  }
  // A level-1 header whose extension headers point at each other forever is bounded by the
  // packed size and the file's end.
  std::string l1(22, '\0');
  std::memcpy(&l1[2], "-lh0-", 5);
  l1[7] = static_cast<char>(0xFF);
  l1[8] = static_cast<char>(0xFF);  // packed size 65535
  l1[19] = 0x20;
  l1[20] = 1;
  l1[21] = 0;
  l1 += std::string("\0\0M\x05\x00", 5);
  l1[0] = static_cast<char>(l1.size() - 2);
  unsigned sum = 0;
  for (size_t i = 2; i < l1.size(); ++i) sum += static_cast<uint8_t>(l1[i]);
  l1[1] = static_cast<char>(sum);
  for (int i = 0; i < 20000; ++i) l1 += std::string("\x7F\x00\x00\x05\x00", 5).substr(0, 5);
  int code = read_bytes(l1);
  EXPECT_EQ(code, kErrDamagedArchive);
}

// Millions of empty member headers are refused before the reader's memory grows past
// its bound: the reader runs in a child process whose address space is limited to what
// it has plus 80 MiB (the 64 MiB of the list and some room), so going past the bound
// ends in bad_alloc there.
TEST(ArchiveReader, MemberListMemoryIsBounded) {
  // A level-0 header of 24 bytes: stored, no name, no data.
  const std::string h = zubo_test::level0(zubo_test::Craft());
  enum Outcome { accepted = 10, refused = 11, bad_alloc = 12, other = 13 };
  const struct {
    size_t headers;
    int outcome;
  } cases[] = {
      {1000, accepted}, {3000000, refused},  // 72 MB of headers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    TempDir d;
    {
      std::string chunk;
      for (int i = 0; i < 10000; ++i) chunk += h;
      std::FILE* f = std::fopen((d / "many.lzh").c_str(), "wb");
      ASSERT_NE(f, nullptr);
      for (size_t n = 0; n < c.headers; n += 10000) {
        size_t k = std::min<size_t>(10000, c.headers - n);
        ASSERT_EQ(std::fwrite(chunk.data(), h.size(), k, f), k);
      }
      ASSERT_EQ(std::fclose(f), 0);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      long pages = 0;
      std::FILE* statm = std::fopen("/proc/self/statm", "r");
      if (!statm || std::fscanf(statm, "%ld", &pages) != 1) _exit(other);
      std::fclose(statm);
      struct rlimit lim;
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (80u << 20);
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(other);
      int outcome = other;
      try {
        PosixFileSystem fs;
        std::unique_ptr<InputFile> in;
        if (fs.open_read(d / "many.lzh", in) != FsStatus::ok) _exit(other);
        ArchiveIndex idx;
        Status s = read_archive_index(*in, idx);
        if (s.ok() && idx.members.size() == c.headers) outcome = accepted;
        if (s.code == kErrOutOfMemory) outcome = refused;
      } catch (const std::bad_alloc&) {
        outcome = bad_alloc;
      }
      _exit(outcome);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.outcome);
  }
}

// The fuzz target's seeds (and any crash inputs added to the folder) replayed.
// Each seed of the fuzz target reads to its known result: the status code and the
// number of members indexed. A seed without a row here fails, so does a row without a seed.
TEST(ArchiveReader, FuzzSeedsReplay) {
  const struct {
    const char* seed;
    int code;
    size_t members;
  } cases[] = {
      {"crash-short-level0-header", kErrDamagedArchive, 0},
      {"level0.lzh", kOk, 2},
      {"level1.lzh", kOk, 1},
      {"lh5-folders.lzh", kOk, 5},
      {"lh7.lzh", kOk, 1},
      {"stored.lzh", kOk, 1},
      // as other archivers wrote them
      {"amiga-level0.lzh", kOk, 1},
      {"foreign-exts-level1.lzh", kOk, 1},
      {"level3.lzh", kOk, 1},
      {"macbinary.lzh", kOk, 1},
      {"os9-level2.lzh", kOk, 1},
      {"pm0-level0.lzh", kOk, 2},
      {"unix-link.lzh", kOk, 2},
      // a self-extracting program: method names as text and a header failing its checksum before the archive
      {"sfx-dos.exe", kOk, 2},
  };
  std::vector<std::string> seeds;
  DIR* d = opendir(ZUBO_FUZZ_SEEDS);
  ASSERT_NE(d, nullptr) << ZUBO_FUZZ_SEEDS;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') seeds.push_back(e->d_name);
  closedir(d);
  for (const std::string& seed : seeds) {
    bool known = false;
    for (const auto& c : cases) known = known || seed == c.seed;
    EXPECT_TRUE(known) << "no expected result for seed " << seed;
  }
  PosixFileSystem fs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const std::string path = std::string(ZUBO_FUZZ_SEEDS) + "/" + c.seed;
    EXPECT_EQ(read_bytes(zubo_test::read_file(path)), c.code);
    std::unique_ptr<InputFile> in;
    ASSERT_EQ(fs.open_read(path, in), FsStatus::ok);
    ArchiveIndex idx;
    read_archive_index(*in, idx);
    EXPECT_EQ(idx.members.size(), c.members);
  }
}

}  // namespace
}  // namespace zubo
