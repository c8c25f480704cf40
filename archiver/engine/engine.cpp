// The one entry of the engine: every command, from the DLL and from the tool, is
// parsed into a Command here and run by the same code.
#include "engine.h"

#include "archive.h"
#include "command.h"
#include "extract.h"
#include "update.h"

namespace zubo {

namespace {

Status run(FileSystem& fs, Status parsed, const Command& cmd, Progress* progress, std::string& out_text) {
  if (!parsed.ok()) {
    out_text += parsed.message() + "\n";
    return parsed;
  }
  switch (cmd.command) {
    case 'l':
      return list_archive(fs, cmd.archive, out_text);
    case 't':
      return test_archive(fs, cmd.archive, out_text, progress);
    case 'x':
      return extract_archive(fs, cmd, progress, out_text);
    default:
      return add_files(fs, cmd, progress, out_text);
  }
}

}  // namespace

Status run_command_line(FileSystem& fs, const std::string& line, Progress* progress, std::string& out_text) {
  Command cmd;
  Status s = parse_command_line(line, cmd);
  return run(fs, s, cmd, progress, out_text);
}

Status run_command_words(FileSystem& fs, const std::vector<std::string>& words, Progress* progress,
                         std::string& out_text) {
  Command cmd;
  Status s = parse_command_words(words, cmd);
  return run(fs, s, cmd, progress, out_text);
}

}  // namespace zubo
