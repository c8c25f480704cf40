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

namespace {

// A message for the terminal: the names in it (a source's path, as the file system
// gave it) may hold control characters, which are escaped as \xNN: C0 and 0x7F in
// every locale, and in a UTF-8 one also the C1 range U+0080-U+009F and bytes that
// are no UTF-8.
std::string terminal_safe(const std::string& text, bool utf8) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  auto escape = [&](unsigned c) {
    out += "\\x";
    out += hex[(c >> 4) & 15];
    out += hex[c & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c < 0x80 || !utf8) {
      out += text[i];
    } else {
      // One UTF-8 character: its length from the first byte, then continuation bytes.
      const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      bool ok = n != 0 && c < 0xF5 && i + n <= text.size();
      for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (!ok) {
        escape(c);
      } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        escape(static_cast<unsigned char>(text[i + 1]));  // a C1 control
        ++i;
      } else {
        out.append(text, i, n);
        i += n - 1;
      }
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  zubo::PosixFileSystem fs;
  // File names are in the locale's encoding (UTF-8 on most systems); member names are CP932.
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "")) {
    const std::string codeset = nl_langinfo(CODESET);
    fs.set_name_encoding(codeset);
    utf8 = codeset == "UTF-8" || codeset == "utf8";
  }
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
    std::fprintf(stderr, "unlha: %s\n", terminal_safe(s.message(), utf8).c_str());
    if (s.code == zubo::kErrBadCommand) {
      std::fprintf(stderr,
                   "usage: unlha a [-r2] [-x1] [-a1] [-d1] [-z2|-z6|-z7|-z0] [-jso1|-jso0] ARCHIVE BASE/ NAME...\n"
                   "       unlha t ARCHIVE | unlha l ARCHIVE | unlha x [-n1] ARCHIVE DIR\n");
    }
    return 1;
  }
  return 0;
}
