// The `x` command: extracting an archive below a target folder, never outside it and
// never destroying a file that was there (see the extraction part of filesystem.h).
#pragma once
#include <string>

#include "command.h"
#include "errors.h"
#include "filesystem.h"
#include "header.h"

namespace zubo {

// Runs a parsed `x` command. Every member that can be extracted is, whatever happens
// to the others; each member that is not gets a line with its name and the reason,
// and the result is the first such failure (success when there was none). Symbolic
// links are listed as not created and do not fail the command; with skip_existing,
// neither do members whose file already exists.
Status extract_archive(FileSystem& fs, const Command& cmd, Progress* progress, std::string& out_text);

// The folders and file name a member is extracted to, in the file system's encoding
// (from its UTF-16 names where it has them and the file system can name them all), or
// why it may not be, in either of its forms: a path with a ".." part, a drive (as the
// first component, "C:"), a NUL, no name at all, more than kMaxDepth components or
// kMaxMemberPathBytes bytes, a name with no form in the file system's encoding, a
// component named as our work files (~unlha*.tmp, which a later run would remove); and
// where windows_names() holds, a component Windows would take for a device (CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9, COM and LPT with a superscript 1-3,
// in any case, with any extension and blanks before it) or that holds ':' or a
// character Windows forbids, or ends in a dot or a blank. A path stored from the root
// is taken below the target (h.absolute tells it).
Status extraction_target(FileSystem& fs, const MemberHeader& h, PathParts& parts);

// True when Windows cannot hold `component` (CP932 bytes, or UTF-8 when cp932 is false)
// as an ordinary file or folder name.
bool windows_unsafe_component(const std::string& component, bool cp932 = true);

}  // namespace zubo
