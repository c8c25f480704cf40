// What the archiver needs from the file system. The engine never calls the
// platform itself: the DLL passes a Win32 implementation (ANSI calls, CP932
// paths), the unlha tool and the tests a POSIX one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zubo {

enum class FsStatus { ok, not_found, access_denied, disk_full, io_error };

// MS-DOS attribute bits, as stored in the 0x40 header.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// Times as Windows FILETIME values: 100 ns units since 1601-01-01 UTC.
struct FileTimes {
  uint64_t creation = 0;
  uint64_t last_write = 0;
  uint64_t last_access = 0;
};

struct FileInfo {
  std::string name;  // last component only (for list_dir) or as asked (for stat)
  bool is_dir = false;
  // Neither a regular file nor a folder (a FIFO, a device, a socket): never opened,
  // since reading one may block or never end.
  bool is_other = false;
  uint32_t attributes = 0;
  uint64_t size = 0;
  FileTimes times;
};

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to n bytes; got = 0 with ok means end of file.
  virtual FsStatus read(uint8_t* buf, size_t n, size_t& got) = 0;
  virtual FsStatus seek(uint64_t pos) = 0;
  virtual uint64_t size() const = 0;
};

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual FsStatus write(const uint8_t* buf, size_t n) = 0;
  // Flushes everything to the disk and closes; the file may not be used afterwards.
  virtual FsStatus close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual char separator() const = 0;
  virtual FsStatus stat(const std::string& path, FileInfo& info) = 0;
  // Entries of a folder, without "." and "..", in a stable (sorted) order.
  virtual FsStatus list_dir(const std::string& dir, std::vector<FileInfo>& entries) = 0;
  virtual FsStatus open_read(const std::string& path, std::unique_ptr<InputFile>& file) = 0;
  // Creates a new empty file in the folder of `beside`, under a fresh name.
  virtual FsStatus create_temp(const std::string& beside, std::string& temp_path,
                               std::unique_ptr<OutputFile>& file) = 0;
  // Puts `from` in the place of `to` in one step (replacing `to` when it exists).
  virtual FsStatus replace(const std::string& from, const std::string& to) = 0;
  virtual FsStatus remove(const std::string& path) = 0;
  // An absolute form of path, for telling whether two paths name the same file.
  virtual std::string full_path(const std::string& path) = 0;
  virtual bool same_path(const std::string& a, const std::string& b) = 0;
  // Member names are CP932. A file system whose own names are in another encoding
  // converts a name (a component, or a relative path with its separators) here, and
  // says false when the name has no CP932 form that converts back to the very same
  // bytes. The defaults keep the bytes: names already are CP932.
  virtual bool to_archive_name(const std::string& native, std::string& archive_name) {
    archive_name = native;
    return true;
  }
  virtual bool from_archive_name(const std::string& archive_name, std::string& native) {
    native = archive_name;
    return true;
  }
};

// Progress of one operation. report() is called from the operation's own thread,
// often; returning false cancels the operation (which then leaves everything as before).
class Progress {
 public:
  virtual ~Progress() = default;
  virtual bool report(const std::string& current_name, uint64_t done_bytes, uint64_t total_bytes) = 0;
};

}  // namespace zubo
