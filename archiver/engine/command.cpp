// Parsing both forms of a command into one Command: the words are split (and, in
// Unlha()'s form, unquoted) first, then read by one function, so the tool and the
// library accept exactly the same commands.
#include "command.h"

#include "names.h"

namespace zubo {

namespace {

struct Word {
  std::string text;
  bool quoted;
};

// The switches of `x`; `l` and `t` take none.
Status apply_extract_switch(const std::string& sw, Command& cmd) {
  if (sw == "-n1") {
    cmd.skip_existing = true;
  } else if (sw == "-n0") {
    cmd.skip_existing = false;
  } else {
    return Status::fail(kErrBadSwitch, sw);
  }
  return Status::success();
}

Status apply_switch(const std::string& sw, Command& cmd) {
  if (cmd.command != 'a') return apply_extract_switch(sw, cmd);
  if (sw == "-r2") {
    cmd.recurse = true;
  } else if (sw == "-x1") {
    cmd.keep_paths = true;
  } else if (sw == "-a1") {
    cmd.hidden_system = true;
  } else if (sw == "-d1") {
    cmd.store_folders = true;
  } else if (sw == "-z0") {
    cmd.codec = CodecChoice::stored;
  } else if (sw == "-z2") {
    cmd.codec = CodecChoice::lh5;
  } else if (sw == "-z6") {
    cmd.codec = CodecChoice::lh6;
  } else if (sw == "-z7") {
    cmd.codec = CodecChoice::lh7;
  } else if (sw == "-jso1") {
    cmd.times = true;
  } else if (sw == "-jso0") {
    cmd.times = false;
  } else {
    return Status::fail(kErrBadSwitch, sw);
  }
  return Status::success();
}

// `l ARCHIVE`, `t ARCHIVE`, `x ARCHIVE DIR`: exactly these arguments.
Status reading_arguments(const std::vector<Word>& words, size_t i, Command& cmd) {
  const size_t want = cmd.command == 'x' ? 2 : 1;
  if (words.size() - i != want) {
    return Status::fail(kErrBadArguments,
                        cmd.command == 'x' ? "an archive and a target folder are needed" : "one archive is needed");
  }
  cmd.archive = words[i].text;
  if (cmd.archive.empty()) return Status::fail(kErrBadArguments, "empty archive name");
  if (want == 2) {
    cmd.target = words[i + 1].text;
    if (cmd.target.empty()) return Status::fail(kErrBadArguments, "empty target folder");
  }
  return Status::success();
}

Status parse_words(const std::vector<Word>& words, Command& cmd) {
  cmd = Command();
  if (words.empty()) return Status::fail(kErrBadCommand, "empty command line");
  const std::string& verb = words[0].text;
  if (words[0].quoted || verb.size() != 1 || std::string("altx").find(verb[0]) == std::string::npos) {
    return Status::fail(kErrBadCommand, verb);
  }
  cmd.command = verb[0];
  size_t i = 1;
  for (; i < words.size() && !words[i].quoted && !words[i].text.empty() && words[i].text[0] == '-'; ++i) {
    if (cmd.command == 'l' || cmd.command == 't') return Status::fail(kErrBadSwitch, words[i].text);
    Status s = apply_switch(words[i].text, cmd);
    if (!s.ok()) return s;
  }
  for (size_t k = i; k < words.size(); ++k) {
    if (!words[k].quoted) return Status::fail(kErrBadArguments, "unquoted argument: " + words[k].text);
  }
  if (cmd.command != 'a') return reading_arguments(words, i, cmd);
  if (words.size() - i < 3)
    return Status::fail(kErrBadArguments, "archive, base folder and at least one name are needed");
  cmd.archive = words[i].text;
  cmd.base = words[i + 1].text;
  if (cmd.archive.empty()) return Status::fail(kErrBadArguments, "empty archive name");
  if (cmd.base.empty()) return Status::fail(kErrBadArguments, "empty base folder");
  // A folder is no archive name: "D:\out\" would otherwise become "D:\out\.lzh".
  if (ends_with_separator(cmd.archive, '\\')) {
    return Status::fail(kErrBadArguments, "the archive name is a folder: " + cmd.archive);
  }
  if (!has_extension(cmd.archive)) cmd.archive += ".lzh";
  for (size_t k = i + 2; k < words.size(); ++k) cmd.names.push_back(words[k].text);
  // Folders are only worth storing with their paths and contents.
  if (cmd.store_folders) {
    cmd.recurse = true;
    cmd.keep_paths = true;
  }
  return Status::success();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Status parse_command_line(const std::string& line, Command& cmd) {
  std::vector<Word> words;
  size_t i = 0;
  const size_t n = line.size();
  while (true) {
    while (i < n && is_space(line[i])) ++i;
    if (i >= n) break;
    Word w;
    if (line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string::npos) return Status::fail(kErrBadArguments, "unbalanced quote");
      w.text = line.substr(i + 1, close - i - 1);
      w.quoted = true;
      i = close + 1;
      if (i < n && !is_space(line[i])) return Status::fail(kErrBadArguments, "text right after a closing quote");
    } else {
      size_t end = i;
      while (end < n && !is_space(line[end])) {
        if (line[end] == '"') return Status::fail(kErrBadArguments, "quote inside a word");
        ++end;
      }
      w.text = line.substr(i, end - i);
      w.quoted = false;
      i = end;
    }
    words.push_back(w);
  }
  return parse_words(words, cmd);
}

Status parse_command_words(const std::vector<std::string>& args, Command& cmd) {
  std::vector<Word> words;
  bool in_paths = false;
  for (size_t k = 0; k < args.size(); ++k) {
    // The command and the switches come first; every word after them is a path.
    bool looks_switch = k > 0 && !in_paths && !args[k].empty() && args[k][0] == '-';
    if (k > 0 && !looks_switch) in_paths = true;
    words.push_back({args[k], in_paths});
  }
  return parse_words(words, cmd);
}

}  // namespace zubo
