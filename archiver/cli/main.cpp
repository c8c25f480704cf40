// unlha: the archiver's command-line front end on POSIX systems.
//
//   unlha a [-r2] [-x1] [-a1] [-d1] [-z2] [-jso1] ARCHIVE BASE/ NAME...
//   unlha t ARCHIVE     decode every member and check its CRC
//   unlha l ARCHIVE     list the members
//   unlha x ARCHIVE DIR extract every member below DIR (names as raw bytes, '\' -> '/')
//
// `a` runs exactly what Unlha() in UNLHA32.DLL runs for the same command.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive.h"
#include "engine.h"
#include "posix_filesystem.h"

namespace {

class FileSink : public lzh::ByteSink {
 public:
  explicit FileSink(std::FILE* f) : f_(f) {}
  bool write(const uint8_t* d, size_t n) override { return std::fwrite(d, 1, n, f_) == n; }

 private:
  std::FILE* f_;
};

// Extracts every member below dest. Member paths never leave dest: ".." parts are
// refused (the archive is then reported damaged), as are names that exist as folders.
zubo::Status extract(zubo::FileSystem& fs, const std::string& archive, const std::string& dest, std::string& out) {
  std::unique_ptr<zubo::InputFile> in;
  if (fs.open_read(archive, in) != zubo::FsStatus::ok) return zubo::Status::fail(zubo::kErrCannotRead, archive);
  zubo::ArchiveIndex idx;
  zubo::Status s = zubo::read_archive_index(*in, idx);
  if (!s.ok()) return s;
  for (const zubo::HeaderAt& m : idx.members) {
    const std::string name = zubo::join_path(m.h.path, '\\');
    std::string path = dest;
    for (size_t i = 0; i < m.h.path.size(); ++i) {
      if (m.h.path[i] == "..") return zubo::Status::fail(zubo::kErrDamagedArchive, name);
      path += "/" + m.h.path[i];
      if (i + 1 < m.h.path.size() || m.h.is_dir) ::mkdir(path.c_str(), 0777);
    }
    if (m.h.is_dir || m.h.path.empty()) continue;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return zubo::Status::fail(zubo::kErrCannotWrite, name);
    FileSink sink(f);
    s = zubo::check_member(*in, m, &sink);
    if (std::fclose(f) != 0 && s.ok()) s = zubo::Status::fail(zubo::kErrCannotWrite, name);
    if (!s.ok()) return s;
    out += name + "\n";
  }
  return zubo::Status::success();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  zubo::PosixFileSystem fs;
  if (std::getenv("UNLHA_NAMED_WORK_FILES")) fs.unnamed_work_files = false;  // for tests
  std::string out;
  zubo::Status s;
  if (words.size() == 2 && words[0] == "t") {
    s = zubo::test_archive(fs, words[1], out);
  } else if (words.size() == 2 && words[0] == "l") {
    s = zubo::list_archive(fs, words[1], out);
  } else if (words.size() == 3 && words[0] == "x") {
    s = extract(fs, words[1], words[2], out);
  } else {
    s = zubo::run_command_words(fs, words, nullptr, out);
    out.clear();  // the message goes to stderr below
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (!s.ok()) {
    std::fprintf(stderr, "unlha: %s\n", s.message().c_str());
    if (s.code == zubo::kErrBadCommand) {
      std::fprintf(stderr,
                   "usage: unlha a [-r2] [-x1] [-a1] [-d1] [-z2|-z6|-z7|-z0] [-jso1|-jso0] ARCHIVE BASE/ NAME...\n"
                   "       unlha t ARCHIVE | unlha l ARCHIVE | unlha x ARCHIVE DIR\n");
    }
    return 1;
  }
  return 0;
}
