// The unlha tool: exit status, message on stderr, the commands t and l.
#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using zubo_test::run;
using zubo_test::sh_quote;
using zubo_test::TempDir;

TEST(UnlhaTool, ExitStatusAndMessages) {
  TempDir d;
  zubo_test::make_dirs(d / "src/f");
  zubo_test::write_file(d / "src/f/a.txt", zubo_test::text_bytes(10000, 1));
  const std::string unlha = sh_quote(ZUBO_UNLHA);
  const struct {
    std::string args;
    int status;
    const char* output;  // expected part of stdout+stderr
  } cases[] = {
      {"a -r2 -x1 -a1 -z2 -jso1 " + sh_quote(d / "out") + " " + sh_quote(d / "src/") + " ''", 0, ""},
      {"t " + sh_quote(d / "out.lzh"), 0, "ok f\\a.txt"},
      {"l " + sh_quote(d / "out.lzh"), 0, "f\\a.txt"},
      {"a -q " + sh_quote(d / "out") + " " + sh_quote(d / "src/") + " f", 1, "error 0x8002"},
      {"a " + sh_quote(d / "out"), 1, "error 0x8003"},
      {"x " + sh_quote(d / "out.lzh"), 1, "error 0x8001"},
      {"", 1, "error 0x8001"},
      {"a " + sh_quote(d / "out") + " " + sh_quote(d / "src/") + " missing", 1, "error 0x8020: cannot read a source file: missing"},
      {"t " + sh_quote(d / "src/f/a.txt"), 1, "error 0x8010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(run(unlha + " " + c.args, &out), c.status) << out;
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
  }
}

// A file that cannot be written while extracting is named as the file, not as the archive.
TEST(UnlhaTool, ExtractWriteFailuresNameTheFile) {
  TempDir d;
  zubo_test::make_dirs(d / "src/sub");
  zubo_test::write_file(d / "src/sub/big.bin", zubo_test::random_bytes(300000, 2));
  const std::string unlha = sh_quote(ZUBO_UNLHA);
  std::string out;
  ASSERT_EQ(run(unlha + " a -r2 -x1 " + sh_quote(d / "x.lzh") + " " + sh_quote(d / "src/") + " sub", &out), 0) << out;
  const struct {
    const char* what;
    std::string prepare;  // shell commands run before `unlha x`
  } cases[] = {
      // the file size limit makes write() fail (the signal it would raise is ignored)
      {"write fails", "trap '' XFSZ; ulimit -f 16; "},
      {"create fails", "mkdir -p " + sh_quote(d / "out/sub/big.bin/inside") + "; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -rf " + sh_quote(d / "out") + " && mkdir " + sh_quote(d / "out"));
    EXPECT_EQ(run(c.prepare + unlha + " x " + sh_quote(d / "x.lzh") + " " + sh_quote(d / "out"), &out), 1);
    EXPECT_NE(out.find("error 0x8034: cannot write an extracted file: sub\\big.bin"), std::string::npos) << out;
  }
}

TEST(UnlhaTool, RelativePathsFromTheWorkingFolder) {
  TempDir d;
  zubo_test::make_dirs(d / "src");
  zubo_test::write_file(d / "src/a.txt", "a");
  std::string out;
  ASSERT_EQ(run("cd " + sh_quote(d.path()) + " && " + sh_quote(ZUBO_UNLHA) + " a -r2 -x1 rel src/ a.txt", &out), 0)
      << out;
  EXPECT_TRUE(zubo_test::exists(d / "rel.lzh"));
}

}  // namespace
