// Self-extracting archives: an archive after the code of a program (MS-DOS, Windows
// PE, Amiga, X68000, Atari). `l`, `t` and `x` read them as lhasa (or, beyond the part
// lhasa searches, 7-Zip) does; the search stops at its bound and costs work linear in
// the bytes searched, however many false candidates a file holds; `a` refuses them and
// leaves them as they were.
#include <gtest/gtest.h>

#include <functional>

#include "archive.h"
#include "archive_locate.h"
#include "craft.h"
#include "errors.h"
#include "test_util.h"

namespace zubo {
namespace {

using zubo_test::Craft;
using zubo_test::Ext;
using zubo_test::MemoryReader;
using zubo_test::sh_quote;
using zubo_test::TempDir;

int unlha(const std::string& args, std::string& out) {
  out.clear();
  return zubo_test::run(sh_quote(ZUBO_UNLHA) + " " + args, &out);
}

// One of our own archives (level 2, -lh5- and stored members, a folder).
std::string our_archive() {
  TempDir d;
  zubo_test::make_dirs(d / "src/sub");
  zubo_test::write_file(d / "src/text.txt", zubo_test::text_bytes(20000, 3));
  zubo_test::write_file(d / "src/sub/rand.bin", zubo_test::random_bytes(2000, 4));
  Status s = zubo_test::add({"a", "-d1", d / "a.lzh", d / "src/", ""});
  EXPECT_TRUE(s.ok()) << s.message();
  return zubo_test::read_file(d / "a.lzh");
}

// An archive as MS-DOS extracting programs carried them: level-0 and level-1 headers.
std::string dos_archive() {
  Craft one = zubo_test::stored("-lh0-", "readme.txt", zubo_test::text_bytes(3000, 5));
  Craft two = zubo_test::stored("-lh0-", "bin\\tool.dat", zubo_test::random_bytes(700, 6));
  return zubo_test::level0(one) + zubo_test::level1(two) + std::string(1, '\0');
}

// A level-0 header that validates on its own (its checksum holds) but whose sizes lead
// to no next header: what a program's own tables can look like.
std::string lone_header() {
  Craft c = zubo_test::stored("-lh5-", "decoy.txt", "");
  c.data = std::string(40, 'x');
  c.orig_size = 100;
  return zubo_test::level0(c) + "\x01\x02 program code follows";
}

// A level-0 header whose checksum does not hold.
std::string bad_checksum_header() {
  std::string h = zubo_test::level0(zubo_test::stored("-lh0-", "decoy.txt", "abc"));
  h[1] = static_cast<char>(h[1] + 1);
  return h;
}

// The member lines of `l` (everything but the line saying where the archive begins).
std::string member_lines(const std::string& listing) {
  const std::string first = "archive begins at byte ";
  return listing.compare(0, first.size(), first) == 0 ? listing.substr(listing.find('\n') + 1) : listing;
}

// Each program with an archive after it, read by `unlha` and by an independent
// decoder: lhasa where the program holds no method name as text (lhasa takes the
// first one for a header and finds nothing), 7-Zip where it does or where the archive
// lies beyond what lhasa searches. Where a program also holds a header that passes its
// own checksum, 7-Zip takes it and fails: there lhasa reads the archive alone.
TEST(SelfExtracting, ReadLikeTheIndependentDecoders) {
  const std::string ours = our_archive(), dos = dos_archive();
  const std::string lhasa = "lha xq ../a.exe", seven = "7z x -tlzh -y ../a.exe >/dev/null";
  const std::string lhasa_alone = "lha xq ../a.lzh";
  const bool text = true, no_text = false;
  const struct {
    const char* what;
    std::string program;
    const std::string& archive;
    const std::string& oracle;
  } cases[] = {
      {"an MS-DOS .com: no header at all", zubo_test::plain_program("", 3000, 1, no_text), dos, lhasa},
      {"an MS-DOS .exe", zubo_test::plain_program("MZ", 20000, 2, no_text), dos, lhasa},
      {"an Amiga program (its first byte is 0)",
       zubo_test::plain_program(std::string("\0\0\x03\xF3", 4), 5000, 3, no_text), dos, lhasa},
      {"an X68000 program", zubo_test::plain_program("HU", 4000, 4, no_text), ours, lhasa},
      {"an Atari program", zubo_test::plain_program("\x60\x1A", 4000, 5, no_text), ours, lhasa},
      {"a Windows program, the archive in its overlay", zubo_test::pe_program(40960, 6, no_text), ours, lhasa},
      {"an MS-DOS .com holding method names as text", zubo_test::plain_program("", 3000, 7, text), dos, seven},
      {"an MS-DOS .exe holding method names, a header that fails its checksum and one that leads nowhere",
       zubo_test::plain_program("MZ", 6000, 8, text) + bad_checksum_header() + zubo_test::plain_program("", 300, 9) +
           lone_header() + zubo_test::plain_program("", 300, 10),
       ours, lhasa_alone},
      {"a Windows program holding method names", zubo_test::pe_program(40960, 11, text), dos, seven},
      {"a Windows program whose overlay starts past the first MiB", zubo_test::pe_program(3 << 19, 12), ours, seven},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    zubo_test::write_file(d / "a.lzh", c.archive);
    zubo_test::write_file(d / "a.exe", c.program + c.archive);
    std::string plain, out;
    ASSERT_EQ(unlha("l " + sh_quote(d / "a.lzh"), plain), 0) << plain;
    ASSERT_EQ(unlha("l " + sh_quote(d / "a.exe"), out), 0) << out;
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "archive begins at byte " + std::to_string(c.program.size()) + "\n");
    EXPECT_EQ(member_lines(out), plain);
    ASSERT_EQ(unlha("t " + sh_quote(d / "a.exe"), out), 0) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;

    zubo_test::make_dirs(d / "oracle");
    zubo_test::make_dirs(d / "ours");
    ASSERT_EQ(zubo_test::run("cd " + sh_quote(d / "oracle") + " && " + c.oracle, &out), 0) << out;
    ASSERT_EQ(unlha("x " + sh_quote(d / "a.exe") + " " + sh_quote(d / "ours"), out), 0) << out;
    const std::vector<std::string> files = zubo_test::tree(d / "oracle");
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(zubo_test::tree(d / "ours"), files);
    for (const std::string& f : files) {
      if (f.back() == '/') continue;
      EXPECT_EQ(zubo_test::read_file(d / ("ours/" + f)), zubo_test::read_file(d / ("oracle/" + f))) << f;
    }
  }
}

// Where the search looks: the first MiB, and a Windows program's overlay to its end.
TEST(SelfExtracting, TheSearchStopsAtItsBound) {
  const std::string archive = dos_archive();
  const size_t mib = 1 << 20;
  const uint64_t none = 0;
  const std::string inside_section = [&] {
    std::string p = zubo_test::pe_program(4 * mib, 4);
    return p.replace(2 * mib, archive.size(), archive);
  }();
  const struct {
    const char* what;
    std::string file;
    uint64_t offset;  // where the archive is found; none: not found
  } cases[] = {
      {"an archive starting just inside the first MiB", zubo_test::plain_program("MZ", mib - 100, 1) + archive,
       mib - 100},
      {"an archive starting past the first MiB, no PE program", zubo_test::plain_program("MZ", mib + 100, 2) + archive,
       none},
      {"a PE program's overlay far past the first MiB", zubo_test::pe_program(4 * mib, 3) + archive, 0x200 + 4 * mib},
      {"inside a PE program's section, past the first MiB", inside_section, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    zubo_test::write_file(d / "a.exe", c.file);
    zubo_test::ReadArchive r = zubo_test::read_archive(d / "a.exe");
    if (c.offset == none) {
      EXPECT_EQ(r.status.code, kErrNotArchive) << r.status.message();
      continue;
    }
    ASSERT_TRUE(r.status.ok()) << r.status.message();
    EXPECT_EQ(r.index.archive_offset, c.offset);
    ASSERT_EQ(r.index.members.size(), 2u);
    EXPECT_TRUE(check_member(*r.in, r.index.members[1]).ok());
  }
}

// Files crafted to hold nothing but false candidates, each of which costs real work to
// refuse: the work of checking them stays proportional to the bytes searched (here 16
// bytes read per byte searched, plus a floor), and the file is refused. A real archive
// after an ordinary amount of such bytes is still found.
TEST(SelfExtracting, FalseCandidatesCostWorkInProportionToTheFile) {
  const size_t mib = 1 << 20;
  const auto repeat = [](const std::string& unit, size_t nbytes) {
    std::string s;
    while (s.size() + unit.size() <= nbytes) s += unit;
    return s;
  };
  // A level-2 header claiming 64 KiB, a level-3 one claiming 1 MiB, both with a wrong
  // CRC; a level-1 header whose 2,000 extended headers end in an impossible size.
  const auto claiming = [](int level) {
    std::string h = level == 2 ? zubo_test::level2(zubo_test::stored("-lh0-", "x", ""))
                               : zubo_test::level3(zubo_test::stored("-lh0-", "x", ""));
    if (level == 2) {
      h[0] = '\xFF';
      h[1] = '\xFF';
    } else {
      h[24] = 0;
      h[25] = 0;
      h[26] = 0x10;  // 1 MiB
    }
    return h;
  };
  Craft chained = zubo_test::stored("-lh0-", "x", "");
  chained.exts.assign(2000, Ext{0x3F, ""});
  std::string level1_chain = zubo_test::level1(chained);
  level1_chain[level1_chain.size() - 2] = 2;  // the last one names an impossible next size

  const std::string million_methods = repeat("-lh5-", 5 * 1000 * 1000);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"64 MiB of random bytes", zubo_test::random_bytes(64 * mib, 1)},
      {"a PE program followed by 64 MiB of random bytes",
       zubo_test::pe_program(512, 2) + zubo_test::random_bytes(64 * mib, 3)},
      {"a million -lh5- strings", million_methods},
      {"a PE program followed by a million -lh5- strings", zubo_test::pe_program(512, 4) + million_methods},
      {"level-0 headers that lead nowhere", zubo_test::pe_program(512, 5) + repeat(lone_header(), 4 * mib)},
      {"level-2 headers claiming 64 KiB", zubo_test::pe_program(512, 6) + repeat(claiming(2), mib / 4)},
      {"level-3 headers claiming 1 MiB",
       zubo_test::pe_program(512, 7) + repeat(claiming(3) + std::string(16384, 'z'), 3 * mib)},
      {"level-1 headers with 2,000 extended headers each", zubo_test::pe_program(512, 8) + repeat(level1_chain, mib)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryReader in(c.bytes);
    uint64_t at = 0;
    LocateStats stats;
    EXPECT_FALSE(locate_archive(in, c.bytes.size(), at, &stats)) << at;
    EXPECT_LE(stats.work_nbytes, 16 * stats.searched_nbytes + kLocateWorkFloorNbytes)
        << stats.candidates << " candidates";
  }

  // Ordinary programs hold such bytes too, a few hundred times at most.
  const std::string program = zubo_test::pe_program(4096, 9) + repeat(lone_header(), 200 * lone_header().size()) +
                              repeat(claiming(2), 50 * claiming(2).size()) +
                              repeat(claiming(3), 2 * claiming(3).size()) +
                              repeat(bad_checksum_header(), 300 * bad_checksum_header().size());
  const std::string sfx = program + dos_archive();
  MemoryReader in(sfx);
  uint64_t at = 0;
  ASSERT_TRUE(locate_archive(in, sfx.size(), at));
  EXPECT_EQ(at, program.size());
}

// `a` on a self-extracting archive: refused, the file byte for byte as it was, nothing
// left beside it.
TEST(SelfExtracting, AddLeavesItAsItWas) {
  const struct {
    const char* what;
    std::string sfx;
  } cases[] = {
      {"an MS-DOS program with a level-0 archive", zubo_test::plain_program("MZ", 8000, 1) + dos_archive()},
      {"a Windows program with one of our archives", zubo_test::pe_program(8192, 2) + our_archive()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    zubo_test::make_dirs(d / "box");
    zubo_test::make_dirs(d / "src");
    zubo_test::write_file(d / "box/a.exe", c.sfx);
    zubo_test::write_file(d / "src/new.txt", "new\n");
    std::string out;
    EXPECT_EQ(unlha("a " + sh_quote(d / "box/a.exe") + " " + sh_quote(d / "src/") + " new.txt", out), 1);
    EXPECT_NE(out.find("error 0x8030: cannot write the archive: "), std::string::npos) << out;
    EXPECT_NE(out.find("(a self-extracting archive)"), std::string::npos) << out;
    EXPECT_EQ(zubo_test::read_file(d / "box/a.exe"), c.sfx);
    EXPECT_EQ(zubo_test::tree(d / "box"), std::vector<std::string>{"a.exe"});
  }
}

}  // namespace
}  // namespace zubo
