// The Wine half of the names' end-to-end case (names_e2e.sh, which runs it and then
// the decoders on the host): a folder of names outside code page 932 packed by the DLL
// with Zubo's own command line. With ZUBO_NAMES_E2E_DIR (a Windows path) set, the
// folder src\ and the archive x.lzh are left there for the host.
#include <cstdlib>

#include "names_fixture.h"

namespace dll_test {
namespace {

TEST_F(NamesDll, EndToEndWineHalf) {
  if (const char* handoff = std::getenv("ZUBO_NAMES_E2E_DIR")) {
    std::wstring folder;
    for (const char* p = handoff; *p; ++p) folder += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    if (folder.back() != L'\\') folder += L'\\';
    work_in(folder);
  }
  write(L"src\\caf\x00E9.txt", "accented Latin");
  write(L"src\\caf_.txt", "its CP932 form's twin");
  write(L"src\\\x00DCn\x00EF\x0063\x00F6\x0064\x00E9\\\x62A5\x544A.txt", "simplified Chinese");  // Ünïcödé\报告.txt
  write(L"src\\\x00DCn\x00EF\x0063\x00F6\x0064\x00E9\\\x8868\x30BD.txt", "Shift-JIS, 0x5C second bytes");  // 表ソ.txt
  write(L"src\\\x6587\x4EF6\x5939\\\x5B50\x76EE\x5F55\\\xD83D\xDE00.txt", "an emoji");  // 文件夹\子目录\😀.txt
  write(L"src\\\x301C.txt", "the wave dash");                                           // 〜.txt
  write(L"src\\\x65E5\x672C\x8A9E\\\x80FD.txt", "CP932 only");                          // 日本語\能.txt
  make_dir(L"src\\\x7A7A\x6587\x4EF6\x5939");                                           // 空文件夹, empty
  std::string out;
  ASSERT_EQ(run("-d1 -z2 -jso1", path(L"x.lzh"), path(L"src\\"), L"", &out), 0) << out;
  ASSERT_EQ(members(L"x.lzh").size(), 12u);  // seven files, five folders
}

}  // namespace
}  // namespace dll_test
