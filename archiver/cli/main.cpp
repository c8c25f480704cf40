// unlha: the archiver's command-line front end on POSIX systems.
//
//   unlha a [-r2] [-x1] [-a1] [-d1] [-z2] [-jso1] ARCHIVE BASE/ NAME...
//   unlha t ARCHIVE     decode every member and check its CRC
//   unlha l ARCHIVE     list the members
//   unlha x ARCHIVE DIR extract every member below DIR, never outside it
//
// `a` runs exactly what Unlha() in UNLHA32.DLL runs for the same command.
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive.h"
#include "engine.h"
#include "member_paths.h"
#include "posix_filesystem.h"

namespace {

class FdSink : public lzh::ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool write(const uint8_t* d, size_t n) override {
    while (n) {
      ssize_t w = ::write(fd_, d, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failed = true;
        return false;
      }
      d += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  bool failed = false;

 private:
  int fd_;
};

// Closes a descriptor at the end of its scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Opens (creating it when missing) the folder `name` inside the folder `dir`, never
// through a link. A link on the way leaves the target folder: refused.
zubo::Status open_folder(int dir, const std::string& name, const std::string& member, int& fd) {
  if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
    return zubo::Status::fail(zubo::kErrCannotExtract, member);
  }
  fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return zubo::Status::success();
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return zubo::Status::fail(zubo::kErrUnsafePath, member);
  }
  return zubo::Status::fail(zubo::kErrCannotExtract, member);
}

// Extracts every member below dest. Every path is checked before anything is written:
// none may leave dest (no "..", no absolute path or drive, '/' and '\' both separate).
// Folders are opened one component at a time relative to the last, never through a link,
// and a file that already exists is unlinked first, so a link in dest is never written through.
zubo::Status extract(zubo::FileSystem& fs, const std::string& archive, const std::string& dest, std::string& out) {
  std::unique_ptr<zubo::InputFile> in;
  if (fs.open_read(archive, in) != zubo::FsStatus::ok) return zubo::Status::fail(zubo::kErrCannotRead, archive);
  zubo::ArchiveIndex idx;
  zubo::Status s = zubo::read_archive_index(*in, idx);
  if (!s.ok()) return s;
  std::vector<zubo::PathParts> paths(idx.members.size());
  for (size_t k = 0; k < idx.members.size(); ++k) {
    // Names in the local encoding (the UTF-16 ones where a member has them); a path that
    // has none, or leads outside dest, is refused before anything is written.
    s = zubo::extraction_path(fs, idx.members[k].h, paths[k]);
    if (!s.ok()) return s;
  }
  Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return zubo::Status::fail(zubo::kErrCannotExtract, dest);
  for (size_t k = 0; k < idx.members.size(); ++k) {
    const zubo::HeaderAt& m = idx.members[k];
    const zubo::PathParts& parts = paths[k];
    const std::string name = zubo::join_path(m.h.path, '\\');
    if (parts.empty()) continue;
    const size_t folders = m.h.is_dir ? parts.size() : parts.size() - 1;
    Fd dir(::dup(root.fd));
    for (size_t i = 0; i < folders; ++i) {
      int next = -1;
      s = open_folder(dir.fd, parts[i], name, next);
      if (!s.ok()) return s;
      ::close(dir.fd);
      dir.fd = next;
    }
    if (m.h.is_dir) continue;
    const char* leaf = parts.back().c_str();
    if (::unlinkat(dir.fd, leaf, 0) != 0 && errno != ENOENT) return zubo::Status::fail(zubo::kErrCannotExtract, name);
    Fd f(::openat(dir.fd, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (f.fd < 0) return zubo::Status::fail(zubo::kErrCannotExtract, name);
    FdSink sink(f.fd);
    s = zubo::check_member(*in, m, &sink);
    // A failed write stops the decoder too: report the file, not the archive.
    if (sink.failed) s = zubo::Status::fail(zubo::kErrCannotExtract, name);
    if (!s.ok()) return s;
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) return zubo::Status::fail(zubo::kErrCannotExtract, name);
    out += name + "\n";
  }
  return zubo::Status::success();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  zubo::PosixFileSystem fs;
  // File names are in the locale's encoding (UTF-8 on most systems); member names are CP932.
  if (std::setlocale(LC_CTYPE, "")) fs.set_name_encoding(nl_langinfo(CODESET));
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
