#include "errors.h"

#include <cstdio>

namespace zubo {

const char* error_text(int code) {
  switch (code) {
    case kOk:
      return "success";
    case kErrBadCommand:
      return "unknown command";
    case kErrBadSwitch:
      return "unknown switch";
    case kErrBadArguments:
      return "bad arguments";
    case kErrNotArchive:
      return "not an LZH archive";
    case kErrDamagedArchive:
      return "damaged archive";
    case kErrUnsupported:
      return "unsupported header level or method";
    case kErrUnsafePath:
      return "member path leads outside the target folder";
    case kErrCannotRead:
      return "cannot read a source file";
    case kErrNothingToAdd:
      return "no file matches";
    case kErrNameTooLong:
      return "name too long for a header";
    case kErrTooDeep:
      return "folders nested too deeply";
    case kErrBadName:
      return "a name the archive cannot hold";
    case kErrTooManyFiles:
      return "more files than one archive can list";
    case kErrCannotWrite:
      return "cannot write the archive";
    case kErrDiskFull:
      return "disk full";
    case kErrCannotReplace:
      return "cannot replace the old archive";
    case kErrVerifyFailed:
      return "the new archive failed its check";
    case kErrCannotExtract:
      return "cannot write an extracted file";
    case kErrBusy:
      return "the archiver is busy";
    case kErrCancelled:
      return "cancelled";
    case kErrInUse:
      return "the archive is being updated by another program";
    case kErrArchiveLocked:
      return "the archive is open in another program";
    case kErrOutOfMemory:
      return "out of memory";
    default:
      return "internal error";
  }
}

std::string Status::message() const {
  char head[64];
  std::snprintf(head, sizeof head, "error 0x%04X: ", static_cast<unsigned>(code));
  std::string s = head;
  s += error_text(code);
  if (!detail.empty()) {
    s += ": ";
    s += detail;
  }
  return s;
}

}  // namespace zubo
