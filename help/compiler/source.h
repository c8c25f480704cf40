// The help source: a UTF-8 text file that a person reads and edits, and the
// help it describes. README.md in the help folder explains the format.
#pragma once

#include <string>
#include <vector>

namespace hlpc {

// All texts below are already in CP932.
struct Span {
  std::string text;
  std::string target;  // context id of the topic this span jumps to; empty for plain text
};

struct Paragraph {
  enum class Style { Title, Heading, Body };
  Style style = Style::Body;
  std::vector<Span> spans;  // none for an empty line
  int line = 0;
};

struct Keyword {
  std::string word;
  std::string topicId;
  int line = 0;
};

struct Topic {
  std::string id;  // context id, ASCII
  std::string title;
  std::vector<Paragraph> paragraphs;
  int line = 0;
};

struct HelpSource {
  std::string title;
  std::string fontFace;
  int fontPoints = 10;
  std::vector<Topic> topics;  // the first one is the contents topic
  std::vector<Keyword> keywords;
};

// One word of the keyword index and the topics it leads to (indexes into
// HelpSource::topics, in topic order, each once).
struct IndexEntry {
  std::string word;
  std::vector<std::size_t> topics;
};

// The keyword index in the order every output shows it: by the CP932 bytes
// with ASCII letters folded to lower case, ties by the bytes themselves.
std::vector<IndexEntry> KeywordIndexOrder(const HelpSource& help);

// Reads and checks the source. Every problem found is appended to `errors`
// as "file:line: message"; the result is usable only when `errors` stays empty.
HelpSource ParseHelpSource(const std::string& text, const std::string& fileName, std::vector<std::string>& errors);

}  // namespace hlpc
