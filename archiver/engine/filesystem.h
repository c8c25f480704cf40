// What the archiver needs from the file system. The engine never calls the
// platform itself: the DLL passes a Win32 implementation (ANSI calls, CP932
// paths), the unlha tool and the tests a POSIX one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processors.h"

namespace zubo {

// in_use: another update holds the archive, or created it while this one worked.
enum class FsStatus { ok, not_found, access_denied, disk_full, io_error, in_use };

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

// A file of the archiver's own beside an archive: the new archive while it is written
// and read back, or a spill file. close() makes the written bytes durable but keeps
// the file; read_back() then reads it from its start. Dropping the object removes the
// file unless it was published. Where the platform allows, it has no name (or loses
// it when the process dies, however it dies); a name it does have is a work file name
// (is_work_file_name) carrying the owner's process id.
class WorkFile : public OutputFile {
 public:
  virtual FsStatus read_back(std::unique_ptr<InputFile>& in) = 0;
  // Puts the closed file at `path` in one step. With replace_existing the file there
  // is replaced and its permissions (and on Windows its attributes and security) pass
  // to the new one; without it nothing there may exist (in_use when something does).
  virtual FsStatus publish(const std::string& path, bool replace_existing) = 0;
};

enum class WorkKind {
  new_archive,  // published at the end
  spill         // read back and dropped, never published
};

// Held while an archive is updated; dropping it (or the end of the process, however
// it ends) releases it.
class ArchiveLock {
 public:
  virtual ~ArchiveLock() = default;
};

// Work files are named ~unlha*.tmp (letters in any case): never collected as sources.
// Those of this version are ~unlhaPPPPPPPP-*.tmp, PPPPPPPP the owner's process id in
// hex, then letters, digits and dashes only; work_file_owner gives back PPPPPPPP
// (false for any other name, so no name a user chose by hand is taken for ours).
bool is_work_file_name(const std::string& last_component);
std::string work_file_prefix(unsigned long pid);
bool work_file_owner(const std::string& last_component, unsigned long& pid);

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual char separator() const = 0;
  virtual FsStatus stat(const std::string& path, FileInfo& info) = 0;
  // Entries of a folder, without "." and "..", in a stable (sorted) order.
  virtual FsStatus list_dir(const std::string& dir, std::vector<FileInfo>& entries) = 0;
  virtual FsStatus open_read(const std::string& path, std::unique_ptr<InputFile>& file) = 0;
  // Creates a new empty work file, private to the user (0600 on POSIX), in the folder
  // of `beside`.
  virtual FsStatus create_work_file(const std::string& beside, WorkKind kind, std::unique_ptr<WorkFile>& file) = 0;
  // Takes the update lock of an archive: in_use when another update holds it. A lock
  // may be empty (an archive that does not exist yet: publishing without replacing
  // then finds any archive created meanwhile).
  virtual FsStatus lock_archive(const std::string& archive, std::unique_ptr<ArchiveLock>& lock) = 0;
  // Removes the work files in the folder of `beside` whose owners are provably gone.
  virtual void remove_stale_work_files(const std::string& beside) = 0;
  // The file an update of `archive` replaces: symbolic links followed to their target.
  virtual std::string update_target(const std::string& archive) = 0;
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
  // The processors this process may run on and UNLHA_THREADS (processors.h).
  virtual Processors processors() { return Processors(); }
};

// Progress of one operation. report() is called from the operation's own thread,
// often; returning false cancels the operation (which then leaves everything as before).
class Progress {
 public:
  virtual ~Progress() = default;
  virtual bool report(const std::string& current_name, uint64_t done_bytes, uint64_t total_bytes) = 0;
};

}  // namespace zubo
