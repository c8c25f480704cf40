#include "engine.h"

#include "archive.h"
#include "update.h"
#include "command.h"

namespace zubo {

namespace {

Status run(FileSystem& fs, Status parsed, const Command& cmd, Progress* progress, std::string& out_text) {
  if (!parsed.ok()) {
    out_text += parsed.message() + "\n";
    return parsed;
  }
  return add_files(fs, cmd, progress, out_text);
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
