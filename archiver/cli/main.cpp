// unlha: the archiver's command-line front end on POSIX systems.
//
//   unlha a [-r2] [-x1] [-a1] [-d1] [-z2] [-jso1] ARCHIVE BASE/ NAME...
//   unlha t ARCHIVE     decode every member and check its CRC
//   unlha l ARCHIVE     list the members
//
// `a` runs exactly what Unlha() in UNLHA32.DLL runs for the same command.
#include <cstdio>
#include <string>
#include <vector>

#include "archive.h"
#include "engine.h"
#include "posix_filesystem.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  zubo::PosixFileSystem fs;
  std::string out;
  zubo::Status s;
  if (words.size() == 2 && words[0] == "t") {
    s = zubo::test_archive(fs, words[1], out);
  } else if (words.size() == 2 && words[0] == "l") {
    s = zubo::list_archive(fs, words[1], out);
  } else {
    s = zubo::run_command_words(fs, words, nullptr, out);
    out.clear();  // the message goes to stderr below
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (!s.ok()) {
    std::fprintf(stderr, "unlha: %s\n", s.message().c_str());
    return 1;
  }
  return 0;
}
