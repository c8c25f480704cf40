// Result codes of the archiver: 0 is success, every other value is one of these.
// The same numbers come back from Unlha() and from the unlha tool's message.
#pragma once
#include <string>

namespace zubo {

enum ErrorCode : int {
  kOk = 0,
  kErrBadCommand = 0x8001,      // unknown command or empty command line
  kErrBadSwitch = 0x8002,       // unknown or malformed switch
  kErrBadArguments = 0x8003,    // missing archive/base/name, unbalanced quote, stray text
  kErrNotArchive = 0x8010,      // the archive file exists but is not an LZH archive
  kErrDamagedArchive = 0x8011,  // an LZH archive whose headers or data are damaged
  kErrUnsupported = 0x8012,     // a member uses a header level or method we do not handle
  kErrUnsafePath = 0x8013,      // extracting a member would leave the target folder
  kErrCannotRead = 0x8020,      // a source file or folder cannot be found or read
  kErrNothingToAdd = 0x8021,    // the names matched no file at all
  kErrNameTooLong = 0x8022,     // a member path does not fit in a header
  kErrTooDeep = 0x8023,         // folders nested deeper than the walk goes
  kErrBadName = 0x8024,         // a name that is no text in its file system's encoding, or holds a backslash
  kErrTooManyFiles = 0x8025,    // more files than the member list of one archive may hold
  kErrCannotWrite = 0x8030,     // the new archive cannot be created or written
  kErrDiskFull = 0x8031,        // no space left while writing the new archive
  kErrCannotReplace = 0x8032,   // the finished archive could not take the old one's place
  kErrVerifyFailed = 0x8033,    // the written archive did not read back correctly
  kErrCannotExtract = 0x8034,   // an extracted file cannot be created or written
  kErrBusy = 0x8040,            // another call of the library is still running
  kErrCancelled = 0x8041,       // the user pressed Cancel
  kErrInUse = 0x8042,           // another update of the same archive is running (or created it meanwhile)
  kErrArchiveLocked = 0x8043,   // another program holds the archive open without sharing it
  kErrOutOfMemory = 0x8050,     // memory ran out
  kErrInternal = 0x8051,        // anything else that should not happen
};

// A short English description of a code, for output texts and the tool's stderr.
const char* error_text(int code);

// The outcome of one operation: a code and, when there is one, the name it concerns.
struct Status {
  int code = kOk;
  std::string detail;
  bool ok() const { return code == kOk; }
  static Status success() { return Status(); }
  static Status fail(int c, std::string d = std::string()) {
    Status s;
    s.code = c;
    s.detail = std::move(d);
    return s;
  }
  // "error 0x8020: cannot read a source file: photos\a.txt"
  std::string message() const;
};

}  // namespace zubo
