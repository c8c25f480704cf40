// The `a` command: adding files to an archive, creating it when it does not exist.
#pragma once
#include <string>

#include "command.h"
#include "errors.h"
#include "filesystem.h"

namespace zubo {

// Runs a parsed `a` command. The archive named is replaced only by a complete
// archive that has been read back and checked; on any failure it stays exactly as
// it was. Messages go to `out_text`.
Status add_files(FileSystem& fs, const Command& cmd, Progress* progress, std::string& out_text);

}  // namespace zubo
