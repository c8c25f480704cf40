// The file system of the unlha tool and the native tests: POSIX calls, '/' paths,
// names in the locale's encoding (or raw CP932 bytes in the C and Shift-JIS locales).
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
  FsStatus identity(const std::string& path, FileId& id) override;
  Processors processors() override;  // in posix_processors.cpp

  // File names are taken as raw bytes (CP932 already) unless an encoding is set: the
  // locale's codeset (nl_langinfo(CODESET)), for example "UTF-8". Names are then
  // converted exactly, and a name with no exact CP932 form is stored in UTF-16 beside
  // a replaced CP932 form. ASCII and the Shift-JIS codesets keep the raw bytes.
  void set_name_encoding(const std::string& codeset);
  bool names_are_cp932() const override { return codeset_.empty(); }
  bool native_to_unicode(const std::string& native, std::string& utf8) override;
  bool unicode_to_native(const std::string& utf8, std::string& native) override;
  bool unicode_to_cp932(const std::string& utf8, std::string& cp932) override;
  bool cp932_to_unicode(const std::string& cp932, std::string& utf8) override;
  // Through iconv: "UTF-8" for 65001, "CP<n>" for any other code page iconv knows.
  bool code_page_to_unicode(uint32_t code_page, const std::string& bytes, std::string& utf8) override;
  bool texts_in_native_names() const override { return !codeset_.empty(); }
  FsStatus open_extract_root(const std::string& dir,
                             std::unique_ptr<ExtractFolder>& out) override;  // posix_extract.cpp

 private:
  std::string codeset_;  // empty: raw bytes
};

}  // namespace zubo
