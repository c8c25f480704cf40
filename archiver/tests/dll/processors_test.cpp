// The processors the DLL's file system reports (the process's affinity and
// UNLHA_THREADS as the process's environment holds it now), and the library
// refusing a bad UNLHA_THREADS set after it was loaded, under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "archiver/dll/win32_filesystem.h"
#include "dll_harness.h"

namespace dll_test {
namespace {

// Sets the process's affinity mask and UNLHA_THREADS for a scope, and puts both back.
class ProcessorScope {
 public:
  ProcessorScope(DWORD_PTR mask, const char* setting) : setting_("UNLHA_THREADS", setting) {
    DWORD_PTR system_mask = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &saved_, &system_mask);
    if (mask) {
      EXPECT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), mask & system_mask));
    }
  }
  ~ProcessorScope() { SetProcessAffinityMask(GetCurrentProcess(), saved_); }

 private:
  DWORD_PTR saved_ = 0;
  ScopedEnv setting_;
};

unsigned bits(DWORD_PTR mask) {
  unsigned n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

TEST(Win32Processors, AreTheAffinityAndTheSetting) {
  DWORD_PTR process_mask = 0, system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  const unsigned all = bits(process_mask);
  const struct {
    DWORD_PTR mask;  // 0: as the test runs
    const char* setting;
    unsigned count;
    const char* fixed_text;  // nullptr: not set
  } cases[] = {
      {1, nullptr, 1, nullptr},
      {0, nullptr, all, nullptr},
      {1, "12", 1, "12"},
      {0, "", all, ""},
      {0, "many threads, a long text past the usual buffer of sixty-four bytes", all,
       "many threads, a long text past the usual buffer of sixty-four bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("mask ") + std::to_string(c.mask) + ", UNLHA_THREADS " +
                 (c.setting ? c.setting : "(not set)"));
    ProcessorScope scope(c.mask, c.setting);
    zubo::Win32FileSystem fs;
    zubo::Processors p = fs.processors();
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.fixed, c.fixed_text != nullptr);
    EXPECT_EQ(p.fixed_text, c.fixed_text ? c.fixed_text : "");
  }
}

// The library reads the setting when a call runs, not when it was loaded.
TEST(Win32Processors, TheLibraryRefusesABadSettingBeforeWritingAnything) {
  Library lib;
  ASSERT_TRUE(lib.loaded());
  TestFolder f("threads");
  f.write("a.txt", "abc");
  const std::string line = "a " + quoted(f.path("x.lzh")) + " " + quoted(f.path("")) + " \"a.txt\"";
  std::string out;
  {
    ProcessorScope scope(0, "two");
    EXPECT_EQ(lib.run(line, &out, 256), kErrBadSwitch);
    EXPECT_NE(text_of(out).find("UNLHA_THREADS=two"), std::string::npos) << text_of(out);
    EXPECT_FALSE(f.exists("x.lzh")) << "no archive written";
  }
  {
    ProcessorScope scope(1, "3");
    EXPECT_EQ(lib.run(line, &out, 256), 0) << text_of(out);
  }
}

}  // namespace
}  // namespace dll_test
