// The file system of the unlha tool and the native tests: POSIX calls, '/' paths,
// names passed through as raw bytes.
#pragma once
#include "filesystem.h"

namespace zubo {

class PosixFileSystem : public FileSystem {
 public:
  // False: work files are named, as where O_TMPFILE is missing (for tests; the unlha
  // tool takes it from UNLHA_NAMED_WORK_FILES in the environment).
  bool unnamed_work_files = true;

  char separator() const override { return '/'; }
  FsStatus stat(const std::string& path, FileInfo& info) override;
  FsStatus list_dir(const std::string& dir, std::vector<FileInfo>& entries) override;
  FsStatus open_read(const std::string& path, std::unique_ptr<InputFile>& file) override;
  FsStatus create_work_file(const std::string& beside, WorkKind kind, std::unique_ptr<WorkFile>& file) override;
  FsStatus lock_archive(const std::string& archive, std::unique_ptr<ArchiveLock>& lock) override;
  void remove_stale_work_files(const std::string& beside) override;
  std::string update_target(const std::string& archive) override;
  std::string full_path(const std::string& path) override;
  bool same_path(const std::string& a, const std::string& b) override { return a == b; }
  Processors processors() override;  // in posix_processors.cpp

  // File names are taken as raw bytes (CP932 already) unless an encoding is set: the
  // locale's codeset (nl_langinfo(CODESET)), for example "UTF-8". Names are then
  // converted to CP932 for the archive and back, and refused when they have no CP932
  // form that converts back to the same name. ASCII and the Shift-JIS codesets keep
  // the raw bytes.
  void set_name_encoding(const std::string& codeset);
  bool to_archive_name(const std::string& native, std::string& archive_name) override;
  bool from_archive_name(const std::string& archive_name, std::string& native) override;

 private:
  std::string codeset_;  // empty: raw bytes
};

}  // namespace zubo
