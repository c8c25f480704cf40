// Collecting the sources of an `a` command: the files and folders named on the
// command line, walked below the base folder, each with the member path it will
// be stored under.
#pragma once
#include <string>
#include <vector>

#include "command.h"
#include "errors.h"
#include "filesystem.h"
#include "names.h"

namespace zubo {

// One file or folder to add.
struct NewItem {
  PathParts path;      // the member path
  std::string source;  // the file system path
  FileInfo info;
};

// Every source the command names, in the order found, each member path once (the
// same path named twice keeps the last source). The archive itself and work files
// (is_work_file_name) are never among them. Fails with the name concerned when a
// named path or a folder on the way cannot be read.
Status collect_sources(FileSystem& fs, const Command& cmd, std::vector<NewItem>& items);

}  // namespace zubo
