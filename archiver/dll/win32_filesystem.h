// The file system of UNLHA32.DLL: Win32 wide calls on \\?\ paths, path strings held
// as UTF-8 inside the engine. The command line's paths are the caller's ANSI bytes and
// become UTF-8 through command_path(); messages stay in the caller's code page.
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
  FsStatus identity(const std::string& path, FileId& id) override;
  // The caller's ANSI bytes (code page 932 on the systems Zubo is made for) as UTF-8.
  std::string command_path(const std::string& arg) override;
  // The absolute \\?\ form, in which no name is changed: a final dot or space stays,
  // and a name such as AUX or con.txt is a file, not a device.
  std::string exact_path(const std::string& path) override;
  // Names are UTF-16 to the system and UTF-8 here; CP932 forms come from
  // WideCharToMultiByte(932) without best fit, checked by converting them back.
  bool native_to_unicode(const std::string& native, std::string& utf8) override;
  bool unicode_to_native(const std::string& utf8, std::string& native) override;
  bool unicode_to_cp932(const std::string& utf8, std::string& cp932) override;
  bool cp932_to_unicode(const std::string& cp932, std::string& utf8) override;
  // MultiByteToWideChar in the code page a 0x46 header declares.
  bool code_page_to_unicode(uint32_t code_page, const std::string& bytes, std::string& utf8) override;
  Processors processors() override;  // in win32_processors.cpp
  FsStatus open_extract_root(const std::string& dir,
                             std::unique_ptr<ExtractFolder>& out) override;  // win32_extract.cpp
  // By the system's upper-case table (win32_extract.cpp).
  std::string same_name_key(const std::string& name) override;
};

}  // namespace zubo
