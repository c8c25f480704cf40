// The one entry the DLL and the unlha tool share: run a command (a, l, t or x), get a
// code, and the command's text (listing, verdicts, messages naming their members).
#pragma once
#include <string>
#include <vector>

#include "errors.h"
#include "filesystem.h"

namespace zubo {

// A command line as Unlha() receives it (quoted arguments).
Status run_command_line(FileSystem& fs, const std::string& line, Progress* progress, std::string& out_text);

// The same command as separate words, as the unlha tool receives it.
Status run_command_words(FileSystem& fs, const std::vector<std::string>& words, Progress* progress,
                         std::string& out_text);

}  // namespace zubo
