// unlha: the archiver's command-line front end on POSIX systems.
//
//   unlha a [-r2] [-x1] [-a1] [-d1] [-z2] [-jso1] ARCHIVE BASE/ NAME...
//   unlha t ARCHIVE          decode every member and check its CRC
//   unlha l ARCHIVE          list the members
//   unlha x [-n1] ARCHIVE DIR  extract every member below DIR, never outside it
//
// Every command runs exactly what Unlha() in UNLHA32.DLL runs for the same command:
// the command's text goes to stdout (for `a`, only its message), the result's
// message to stderr.
#include <errno.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine.h"
#include "posix_filesystem.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  zubo::PosixFileSystem fs;
  // File names are in the locale's encoding (UTF-8 on most systems); member names are CP932.
  if (std::setlocale(LC_CTYPE, "")) fs.set_name_encoding(nl_langinfo(CODESET));
  if (std::getenv("UNLHA_NAMED_WORK_FILES")) fs.unnamed_work_files = false;  // for tests
  std::string out;
  zubo::Status s = zubo::run_command_words(fs, words, nullptr, out);
  // `a` says nothing but its message, and a text that is only the message is not said twice.
  if (words.empty() || words[0] == "a" || out == s.message() + "\n") out.clear();
  // A listing that did not reach its reader (a full disk, a closed pipe) is a failure.
  if ((!out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) || std::fflush(stdout) != 0) {
    if (s.ok()) s = zubo::Status::fail(errno == ENOSPC ? zubo::kErrDiskFull : zubo::kErrCannotWrite, "standard output");
  }
  if (!s.ok()) {
    std::fprintf(stderr, "unlha: %s\n", s.message().c_str());
    if (s.code == zubo::kErrBadCommand) {
      std::fprintf(stderr,
                   "usage: unlha a [-r2] [-x1] [-a1] [-d1] [-z2|-z6|-z7|-z0] [-jso1|-jso0] ARCHIVE BASE/ NAME...\n"
                   "       unlha t ARCHIVE | unlha l ARCHIVE | unlha x [-n1] ARCHIVE DIR\n");
    }
    return 1;
  }
  return 0;
}
