// Collecting the sources of an `a` command: the files and folders named on the
// command line, walked below the base folder, each with the member path it will
// be stored under.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "command.h"
#include "errors.h"
#include "filesystem.h"
#include "header.h"
#include "names.h"

namespace zubo {

// One file or folder to add.
struct NewItem {
  // The member path in CP932. Where a name has no exact CP932 form this holds a form
  // with replacements, made unique within the archive by assign_fallback_paths.
  PathParts path;
  PathParts unicode_path;  // the exact member path (UTF-8) when a name has no CP932 form, else empty
  std::string source;      // the file system path, built from the very names it listed
  FileInfo info;           // info.name is not kept
};

// Every source the command names, in the order found. One member path (spelt the same)
// named twice keeps the last source, and so does one file reached under two spellings;
// two files whose member paths differ only in case are both kept. The archive itself
// (recognised by file identity, however the command spells it) and work files
// (is_work_file_name) are never among them. Fails with the name concerned when a named
// path or a folder on the way cannot be read, when a name cannot be stored, and with
// kErrTooManyFiles as soon as the files are more than the member list of one archive
// may hold or their collection would take more than kCollectionBudget bytes.
Status collect_sources(FileSystem& fs, const Command& cmd, std::vector<NewItem>& items);

constexpr uint64_t kCollectionBudget = 128ull << 20;

// Which old members the new items replace: the new files of one path (as Windows
// compares names) replace every old member of that path. Each takes the place of the
// old member spelt as it is, if there is one, else of the first one left; old members
// of that path left over go. Result i is the new item that takes old member i's place,
// or kKeepOld (no new file has its path) or kDropOld.
constexpr size_t kKeepOld = SIZE_MAX, kDropOld = SIZE_MAX - 1;
std::vector<size_t> match_old_members(FileSystem& fs, const std::deque<HeaderAt>& old,
                                      const std::vector<NewItem>& items);

// Settles the member paths of the new members, once the update knows which old
// members it keeps as they are (`kept`) and where every new one goes (`fresh`, in
// archive order, which decides the numbers below). The CP932 path of a new member with
// a UTF-16 path is made unique within the archive: a replaced name that would equal
// another member's path, as Windows compares names, gets "~2", "~3", ... before its
// extension, and the same UTF-16 folder gets the same CP932 form throughout (the one
// a kept member gives it, if any). Fails with kErrTooManyFiles when the member list of
// the archive these make would take more than kMemberListBudget.
Status settle_member_paths(FileSystem& fs, const std::vector<const MemberHeader*>& kept,
                           const std::vector<NewItem*>& fresh, const std::string& archive_name);

}  // namespace zubo
