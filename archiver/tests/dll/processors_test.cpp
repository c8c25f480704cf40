// The processors the DLL's file system reports (the process's affinity and
// UNLHA_THREADS as the process's environment holds it now), and the library
// refusing a bad UNLHA_THREADS set after it was loaded, under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "archiver/dll/unlha32.h"
#include "archiver/dll/win32_filesystem.h"
#include "archiver/engine/errors.h"

namespace {

// Sets the process's affinity mask and UNLHA_THREADS for a scope, and puts both back.
class ProcessorScope {
 public:
  ProcessorScope(DWORD_PTR mask, const char* setting) {
    DWORD_PTR system_mask = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &saved_, &system_mask);
    if (mask) {
      EXPECT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), mask & system_mask));
    }
    SetEnvironmentVariableA("UNLHA_THREADS", setting);
  }
  ~ProcessorScope() {
    SetProcessAffinityMask(GetCurrentProcess(), saved_);
    SetEnvironmentVariableA("UNLHA_THREADS", nullptr);
  }

 private:
  DWORD_PTR saved_ = 0;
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
  HMODULE lib = LoadLibraryA("UNLHA32.DLL");
  ASSERT_NE(lib, nullptr);
  auto unlha = reinterpret_cast<UnlhaProc>(reinterpret_cast<void*>(GetProcAddress(lib, "Unlha")));
  ASSERT_NE(unlha, nullptr);
  char tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  const std::string dir = std::string(tmp) + "unlha-threads-" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string source = dir + "a.txt", archive = dir + "x.lzh";
  HANDLE h = CreateFileA(source.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, "abc", 3, &written, nullptr);
  CloseHandle(h);
  const std::string line = "a \"" + archive + "\" \"" + dir + "\" \"a.txt\"";
  char out[256] = {0};
  {
    ProcessorScope scope(0, "two");
    EXPECT_EQ(unlha(nullptr, line.c_str(), out, sizeof out), zubo::kErrBadSwitch);
    EXPECT_NE(std::string(out).find("UNLHA_THREADS=two"), std::string::npos) << out;
    EXPECT_EQ(GetFileAttributesA(archive.c_str()), INVALID_FILE_ATTRIBUTES) << "no archive written";
  }
  {
    ProcessorScope scope(1, "3");
    EXPECT_EQ(unlha(nullptr, line.c_str(), out, sizeof out), 0) << out;
  }
  DeleteFileA(archive.c_str());
  DeleteFileA(source.c_str());
  RemoveDirectoryA(dir.c_str());
  FreeLibrary(lib);
}

}  // namespace
