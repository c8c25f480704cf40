// The file system of UNLHA32.DLL: Win32 ANSI calls, paths as the caller's CP932 bytes.
#pragma once
#include "filesystem.h"

namespace zubo {

class Win32FileSystem : public FileSystem {
 public:
  char separator() const override { return '\\'; }
  FsStatus stat(const std::string& path, FileInfo& info) override;
  FsStatus list_dir(const std::string& dir, std::vector<FileInfo>& entries) override;
  FsStatus open_read(const std::string& path, std::unique_ptr<InputFile>& file) override;
  FsStatus create_work_file(const std::string& beside, WorkKind kind, std::unique_ptr<WorkFile>& file) override;
  FsStatus lock_archive(const std::string& archive, std::unique_ptr<ArchiveLock>& lock) override;
  void remove_stale_work_files(const std::string& beside) override;
  std::string update_target(const std::string& archive) override;
  std::string full_path(const std::string& path) override;
  bool same_path(const std::string& a, const std::string& b) override;
  Processors processors() override;  // in win32_processors.cpp
  // Names are CP932 already; a character outside code page 932 comes back from the
  // ANSI functions as '?', which no real name contains: such a name is refused.
  bool to_archive_name(const std::string& native, std::string& archive_name) override;
};

}  // namespace zubo
