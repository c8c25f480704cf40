// What the archiver needs from the file system. The engine never calls the
// platform itself: the DLL passes a Win32 implementation (wide calls, paths held
// as UTF-8), the unlha tool and the tests a POSIX one (paths in the locale's
// encoding).
//
// Path strings are the file system's own: a path from the command line passes
// through command_path() once, and names that list_dir() gives are appended to
// paths as they are, so that a source is always opened under the very name it
// was listed by.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processors.h"

namespace zubo {

// in_use: a name that must be new is taken: another update holds the archive or
// created it while this one worked, or a file appeared where `x` publishes a member
// without replacing. locked: another program holds the file open without sharing it.
// name_changed: `x` asked for a name that the file system holds under another one
// (shortened, truncated, an alias of another file).
enum class FsStatus { ok, not_found, access_denied, disk_full, io_error, in_use, locked, name_changed };

// MS-DOS attribute bits, as stored in the 0x40 header.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// Times as Windows FILETIME values: 100 ns units since 1601-01-01 UTC.
constexpr uint64_t kFiletimeUnitsPerSecond = 10000000ULL;
constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;  // 1970-01-01 00:00 UTC
struct FileTimes {
  uint64_t creation = 0;
  uint64_t last_write = 0;
  uint64_t last_access = 0;
};

// Which file a path reaches, whatever its spelling: device and inode on POSIX, volume
// serial number and file index on Windows.
struct FileId {
  bool known = false;
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileId& o) const { return known && o.known && volume == o.volume && file == o.file; }
  bool operator!=(const FileId& o) const { return !(*this == o); }
};

struct FileInfo {
  std::string name;  // last component only (for list_dir) or as asked (for stat)
  FileId id;         // where the listing gives it (links followed); else identity() tells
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

// ---- extraction -----------------------------------------------------------------
//
// `x` writes only below one target folder, through these objects. A folder is held
// open (a descriptor or handle), and the folders below it are reached one component
// at a time from it, never through a symbolic link or junction, so no path in the
// archive or link in the target can lead outside. Each member is decoded into a
// private work file in its own folder, named as the update's are
// (~unlhaPPPPPPPP-*.tmp, PPPPPPPP the owner's process id), and renamed onto its name
// in one step only when it is complete and correct: a file that was there stays
// untouched until then, and a failed or killed extraction leaves at most a work file
// of that shape, which the next run removes (remove_stale_work_files).

// What a finished member carries onto its file.
struct ExtractedMeta {
  FileTimes times;          // last_write always set; creation and last_access when known (else 0)
  uint32_t attributes = 0;  // MS-DOS attributes from the header (kAttrReadOnly, ...)
  // The times a file gets: one the header does not give is its last write.
  uint64_t creation() const { return times.creation ? times.creation : times.last_write; }
  uint64_t last_access() const { return times.last_access ? times.last_access : times.last_write; }
};

// The work file of one member. Dropping it without publishing removes it.
class ExtractedFile {
 public:
  virtual ~ExtractedFile() = default;
  virtual FsStatus write(const uint8_t* buf, size_t n) = 0;
  // Gives the file its times (and, where the system keeps them, attributes), makes
  // it durable when it replaces a file, closes it and renames it onto `name` in its
  // folder. Without replace_existing nothing of that name may exist (in_use when
  // something does, and the work file is then removed). The name the file system
  // then holds is read back: when it is not `name` (in any letter case), nothing
  // is replaced and nothing is left (name_changed). `published` is the identity of
  // the file, once it has its name.
  virtual FsStatus publish(const std::string& name, bool replace_existing, const ExtractedMeta& meta,
                           FileId& published) = 0;
};

class ExtractFolder {
 public:
  virtual ~ExtractFolder() = default;
  // The folder `name` (one component) inside this one, made when missing. It must be
  // proven to lie inside this one by what it is, not only by what the system reports
  // of it: a link or junction in its place, or a folder that the system reaches
  // elsewhere (a link it does not report as one), is not entered: is_link is set and
  // access_denied returned. A folder the system holds under another name than `name`
  // is name_changed.
  virtual FsStatus open_folder(const std::string& name, std::unique_ptr<ExtractFolder>& out, bool& is_link) = 0;
  // Whether anything (a file, a folder, a link) has this name in the folder.
  virtual bool has_entry(const std::string& name) = 0;
  // The identity of what `name` reaches in this folder, a link not followed, however
  // the system spells it (another letter case, a short name); not known when nothing
  // answers to it.
  virtual FileId entry_identity(const std::string& name) = 0;
  // A new private work file in this folder.
  virtual FsStatus create_work_file(std::unique_ptr<ExtractedFile>& out) = 0;
  // Removes the work files here whose owners are provably gone, as for an update.
  virtual void remove_stale_work_files() = 0;
};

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
  // The file a path reaches (links followed), for telling files apart by identity.
  virtual FsStatus identity(const std::string& path, FileId& id) = 0;
  // A path or name as the command line gives it (the caller's ANSI bytes for the DLL),
  // in the file system's own form.
  virtual std::string command_path(const std::string& arg) { return arg; }
  // The same path in a form below which every name appended is taken exactly as it is
  // (on Windows the absolute \\?\ form, which keeps a final dot or space).
  virtual std::string exact_path(const std::string& path) { return path; }

  // ---- names ----------------------------------------------------------------------
  // Member names are CP932 in the 0x01/0x02 headers and, where CP932 has no exact form
  // for a name, UTF-16 in 0x44/0x45 beside them; the engine holds those as UTF-8. A
  // file system converts one name (no separators) between its own encoding, UTF-8 and
  // CP932. Every conversion is exact or fails: a CP932 form that reads back as another
  // character (the wave dash U+301C becomes U+FF5E) is no form at all.
  //
  // True when the file system's names are CP932 bytes themselves (a POSIX system in the
  // C or a Shift-JIS locale): they are stored as they are, or refused.
  virtual bool names_are_cp932() const { return false; }
  virtual bool native_to_unicode(const std::string& native, std::string& utf8) = 0;
  virtual bool unicode_to_native(const std::string& utf8, std::string& native) = 0;
  virtual bool unicode_to_cp932(const std::string& utf8, std::string& cp932) = 0;
  virtual bool cp932_to_unicode(const std::string& cp932, std::string& utf8) = 0;
  // A native name's exact CP932 form, and back.
  bool to_archive_name(const std::string& native, std::string& archive_name) {
    if (names_are_cp932()) {
      archive_name = native;
      return true;
    }
    std::string u;
    return native_to_unicode(native, u) && unicode_to_cp932(u, archive_name);
  }
  bool from_archive_name(const std::string& archive_name, std::string& native) {
    if (names_are_cp932()) {
      native = archive_name;
      return true;
    }
    std::string u;
    return cp932_to_unicode(archive_name, u) && unicode_to_native(u, native);
  }
  // Name bytes in the Windows code page a 0x46 header declares (65001, 1252, 936, ...)
  // as UTF-8, through the platform's converters; false for bytes that are no text in
  // it and for a code page the platform cannot convert.
  virtual bool code_page_to_unicode(uint32_t code_page, const std::string& bytes, std::string& utf8) {
    (void)code_page, (void)bytes, (void)utf8;
    return false;
  }
  // True when the command's texts (listings, verdicts, messages) are written in the
  // file system's own encoding (unlha in a UTF-8 or any locale that is not CP932);
  // false when they are CP932 (the DLL's ANSI text, the C and Shift-JIS locales).
  virtual bool texts_in_native_names() const { return false; }
  // The folder `x` extracts to, made when it is missing (its parent must exist).
  // Platforms without extraction say io_error.
  virtual FsStatus open_extract_root(const std::string& dir, std::unique_ptr<ExtractFolder>& out) {
    (void)dir;
    out.reset();
    return FsStatus::io_error;
  }
  // True where names follow Windows' rules (device names, no ':' and no trailing dot
  // or blank): `x` then skips members whose names break them.
  virtual bool windows_names() const { return separator() == '\\'; }
  // Where windows_names() holds, two names with the same key are one file to the
  // system: the key of one name (a component) by the system's own upper-case table.
  // Here the ASCII letters only.
  virtual std::string same_name_key(const std::string& name) {
    std::string key = name;
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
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
