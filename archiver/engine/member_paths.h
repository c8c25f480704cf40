// How the names a file system lists become member paths, how member paths are told
// apart, and how they come back out as names of the file system.
//
// Every name is stored, none refused for its characters: a name with an exact CP932
// form is stored in it; any other name is stored exactly in UTF-16 (unicode_names.h)
// beside a CP932 form for readers that know only that, in which each character CP932
// has no form for is replaced by '_' (kept unique within the archive by the update,
// see assign_fallback_paths in sources.h). Only names that are no text at all in
// their file system's encoding, and names holding a '\' or '/' (possible on POSIX),
// are refused.
//
// Two member paths are the same path when they compare equal as Windows compares file
// names: ASCII letters without regard to case, every other character as it is. A
// component with an exact CP932 form is compared by those bytes (so names read from
// old archives, which only have them, compare with new ones), any other by its
// characters.
#pragma once
#include <cstdint>
#include <string>

#include "errors.h"
#include "filesystem.h"
#include "header.h"
#include "names.h"

namespace zubo {

// The replacement, in a CP932 form, of a character CP932 has no form for.
constexpr char kFallbackChar = '_';

// One name as stored.
struct MemberName {
  std::string cp932;    // its exact CP932 form, or (exact false) a form with replacements
  std::string unicode;  // its characters as UTF-8; empty where names are CP932 bytes already
  bool exact = true;
};

// The stored form of one native name (a single component). False when it cannot be
// stored: no text in the file system's encoding, a '\', '/' or NUL inside, or (where
// names are CP932 bytes) not valid CP932.
bool member_name(FileSystem& fs, const std::string& native, MemberName& out);

// True when a component given in UTF-8 has an exact CP932 form, which is set.
bool exact_cp932(FileSystem& fs, const std::string& unicode, std::string& cp932);

// The CP932 form of a UTF-8 name with every character that has none replaced.
std::string fallback_name(FileSystem& fs, const std::string& unicode);

// `name` with "~n" before its extension (n >= 2): another form of a replaced name.
std::string numbered_name(const std::string& name, unsigned n);

// The key under which two member paths are the same path (see above). unicode_path is
// the member's UTF-16 path, or empty.
std::string member_key(FileSystem& fs, const PathParts& path, const PathParts& unicode_path);

// The components of a member's UTF-8 path split as extraction splits: '/' and '\'
// separate, "." parts go; false for a path that would leave the folder it is extracted
// to (a ".." part, a leading separator, a drive as the first component, a NUL).
bool unicode_extraction_parts(const PathParts& stored, PathParts& out);

// False when split components would leave the folder they are extracted to: a ".."
// part, or a drive ("C:") as the first, an absolute path on the systems that wrote it.
// A ':' elsewhere is an ordinary character on POSIX (Windows' rules refuse it anyway).
bool parts_stay_below(const PathParts& parts);

// ---- names read from an archive -----------------------------------------------------
// A member read from an archive may name itself up to three ways: CP932 bytes (0x01/
// 0x02), UTF-16 (0x44/0x45) and the code page those bytes are in (0x46). The UTF-16
// path is its name wherever it exists; bytes declared in a code page other than 932
// are read in it and become the UTF-16 path. Our writer's CP932 form of a UTF-16 name
// is its exact form, or the replaced one (fallback_name), numbered or not; a CP932
// path that is none of these (another name entirely) is a disagreement: the member is
// still listed and extracted under its UTF-16 path, and its texts mark it.

// True when cp932 is a form our writer gives the UTF-8 component: exact, or replaced,
// with or without "~n" before its extension.
bool is_cp932_form_of(FileSystem& fs, const std::string& cp932, const std::string& unicode);

// Settles what a header's names say, with the file system's converters: the code page's
// bytes converted (code_page_unread when they cannot be), path_not_cp932_form and
// names_disagree set.
void resolve_names(FileSystem& fs, MemberHeader& h);

// The member's path in CP932 as texts in CP932 show it and as `x` writes it where the
// file system cannot name the UTF-16 path: the stored one, or the replaced form of the
// UTF-16 path when the stored one is not a form of it. `unicode` is the UTF-16 path to
// take (split for extraction, or as stored).
PathParts cp932_written_path(FileSystem& fs, const MemberHeader& h, const PathParts& cp932, const PathParts& unicode);

// The names `x` gives a member's components in the file system's encoding, from its
// path split for extraction (cp932, unicode: empty when it has none): the UTF-16 path
// where the file system can name all of it, else cp932_written_path. False (with the
// parts done so far) when a CP932 name has no form in the file system.
bool written_member_parts(FileSystem& fs, const MemberHeader& h, const PathParts& cp932, const PathParts& unicode,
                          PathParts& out);

// ---- the member list's memory --------------------------------------------------------
// The member list of one archive may take at most this much memory; the reader refuses
// an archive whose list would take more (kErrOutOfMemory), and an update refuses, while
// it collects its sources, more files than a list may hold (kErrTooManyFiles).
constexpr uint64_t kMemberListBudget = 64ull << 20;
// What one member takes in the list: its record, its share of the list's blocks and
// the heap its path components hold (a string longer than 15 bytes keeps its own).
uint64_t member_list_cost(const MemberHeader& h);
uint64_t path_parts_cost(const PathParts& parts);

}  // namespace zubo
