// The command line that Unlha() receives, and the same command as the unlha tool's
// argument words. Both forms end up in one Command.
//
//   a [switches] "ARCHIVE" "BASE\" "NAME" ...   add
//   l "ARCHIVE"                                 list
//   t "ARCHIVE"                                 test every member
//   x [-n1] "ARCHIVE" "DIR\"                    extract below DIR
#pragma once
#include <string>
#include <vector>

#include "errors.h"
#include "limits.h"  // the limits `a` and `x` share

namespace zubo {

enum class CodecChoice { lh5, lh6, lh7, stored };

struct Command {
  char command = 'a';                    // 'a', 'l', 't' or 'x'
  bool skip_existing = false;            // x -n1: a file that exists is left alone, the member skipped
  bool recurse = false;                  // -r2
  bool keep_paths = false;               // -x1
  bool hidden_system = false;            // -a1
  bool store_folders = false;            // -d1
  CodecChoice codec = CodecChoice::lh5;  // -z
  bool times = true;                     // -jso1 / -jso0
  std::string archive;                   // as given, with ".lzh" added when it had no extension
  std::string base;                      // as given (a)
  std::string target;                    // the folder extracted to (x), as given
  std::vector<std::string> names;        // as given; an empty name stands for everything in base
};

// Parses `a -r2 -x1 -a1 -z2 -jso1 "ARCHIVE" "BASE\" "NAME" ...`: the command, then
// switches, then the quoted archive, base directory and names; `l "ARCHIVE"`,
// `t "ARCHIVE"`, `x -n1 "ARCHIVE" "DIR\"` likewise. Inside quotes every byte up to the
// next double quote belongs to the argument (a backslash included). Archive names
// get ".lzh" when they have no extension only for `a`, which may create the file.
Status parse_command_line(const std::string& line, Command& cmd);

// The same from separate words, as a shell passes them: no quoting.
Status parse_command_words(const std::vector<std::string>& words, Command& cmd);

}  // namespace zubo
