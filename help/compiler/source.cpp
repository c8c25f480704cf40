/*
 * Turns the UTF-8 help source into a HelpSource whose texts are all CP932, and orders its keyword
 * index. Run feeds each line to Line, which skips '#' comments, passes blank and plain lines to
 * BlankLine and Text, and handles '@' directives; texts attach to the last topic pushed. Problems
 * are appended to the shared error list, not thrown, so one run reports them all. After the last
 * line, FinishTopic trims the final topic and Check applies the rules that need every topic known.
 */
#include "source.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "cp932.h"
#include "names.h"

namespace hlpc {
namespace {

class Parser {
 public:
  Parser(const std::string& fileName, std::vector<std::string>& errors) : file_(fileName), errors_(errors) {}

  HelpSource Run(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      // Dropping a trailing CR, and on the first line only the three-byte UTF-8 byte order mark,
      // makes a CRLF file with a mark parse exactly like plain LF text.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
      Line(line, number);
    }
    // Only @topic finishes the topic before it, so the last topic needs this call.
    FinishTopic();
    Check();
    // The result is returned even when errors were reported; the caller must check the error list
    // first.
    return std::move(help_);
  }

 private:
  void Error(int line, const std::string& message) {
    errors_.push_back(file_ + ":" + std::to_string(line) + ": " + message);
  }

  // Converts a text of line `line` to CP932; reports and returns false on failure.
  bool Convert(const std::string& utf8, std::string& out, int line) {
    std::string why;
    if (Utf8ToCp932(utf8, out, why)) return true;
    Error(line, why);
    return false;
  }

  static std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    // For "  ab " first is 2 and the last non-blank is 3, giving length 2 and "ab".
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
  }

  // Only ASCII letters, digits, '_' and '.' are allowed, never '-', which keeps ids apart from
  // kIndexId on the HTML page.
  static bool ValidId(const std::string& id) {
    if (id.empty()) return false;
    for (char c : id) {
      const bool ok =
          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
      if (!ok) return false;
    }
    return true;
  }

  Topic* Current(int line, const std::string& what) {
    if (help_.topics.empty()) {
      Error(line, what + " before the first @topic");
      return nullptr;
    }
    return &help_.topics.back();
  }

  void Line(const std::string& line, int number) {
    if (!line.empty() && line[0] == '#') return;  // comment
    if (line.empty() || line[0] != '@') {
      if (Trim(line).empty())
        BlankLine(number);
      else
        Text(line, Paragraph::Style::Body, number);
      return;
    }
    const auto space = line.find_first_of(" \t");
    // For "@topic usage Usage" the first blank is at 6, so name is "topic" and rest is "usage
    // Usage"; a bare "@p" gives name "p" and an empty rest.
    const std::string name = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
    const std::string rest = space == std::string::npos ? "" : Trim(line.substr(space));
    if (name == "title") {
      if (rest.empty()) return Error(number, "@title needs a text");
      Convert(rest, help_.title, number);
    } else if (name == "font") {
      // @font <points> <face name>
      const auto gap = rest.find_first_of(" \t");
      int points = 0;
      try {
        // stoi reads only a leading number and throws when there is none; that becomes 0, which
        // fails the range check.
        points = std::stoi(rest.substr(0, gap));
      } catch (const std::exception&) {
        points = 0;
      }
      if (gap == std::string::npos || points < 4 || points > 72)
        return Error(number, "@font needs a size in points (4 to 72) and a face name");
      help_.fontPoints = points;
      Convert(Trim(rest.substr(gap)), help_.fontFace, number);
    } else if (name == "topic") {
      // @topic <context id> <title>
      FinishTopic();
      const auto gap = rest.find_first_of(" \t");
      Topic topic;
      topic.line = number;
      topic.id = rest.substr(0, gap);
      const std::string title = gap == std::string::npos ? "" : Trim(rest.substr(gap));
      // The topic is pushed even with a bad id or no title, so the lines after it attach to it
      // instead of each reporting text before the first topic.
      if (!ValidId(topic.id))
        Error(number, "@topic needs a context id made of A-Z, a-z, 0-9, '_' and '.', then a title");
      else if (title.empty())
        Error(number, "@topic " + topic.id + " has no title");
      Convert(title, topic.title, number);
      help_.topics.push_back(topic);
      // Each topic opens with a Title paragraph holding its title, then one empty paragraph; a
      // blank source line right after adds nothing, since BlankLine collapses runs.
      Paragraph heading;
      heading.style = Paragraph::Style::Title;
      heading.line = number;
      heading.spans.push_back({help_.topics.back().title, ""});
      help_.topics.back().paragraphs.push_back(heading);
      BlankLine(number);
    } else if (name == "keyword") {
      // @keyword <word>  or  @keyword <word> -> <context id>
      Keyword keyword;
      keyword.line = number;
      std::string word = rest;
      const auto arrow = rest.find("->");
      if (arrow != std::string::npos) {
        // With an arrow the keyword may name any topic, earlier or later; that the topic exists is
        // checked only in Check.
        word = Trim(rest.substr(0, arrow));
        keyword.topicId = Trim(rest.substr(arrow + 2));
      } else if (Topic* topic = Current(number, "@keyword without \"-> topic\"")) {
        keyword.topicId = topic->id;
      } else {
        return;
      }
      if (word.empty()) return Error(number, "@keyword needs a word");
      if (Convert(word, keyword.word, number)) help_.keywords.push_back(keyword);
    } else if (name == "heading") {
      if (rest.empty()) return Error(number, "@heading needs a text");
      Text(rest, Paragraph::Style::Heading, number);
    } else if (name == "p") {
      // With @p a body line may begin with '#' or '@'; its leading blanks are trimmed.
      Text(rest, Paragraph::Style::Body, number);
    } else {
      Error(number, "unknown directive @" + name);
    }
  }

  void BlankLine(int number) {
    if (help_.topics.empty()) return;
    auto& paragraphs = help_.topics.back().paragraphs;
    if (!paragraphs.empty() && paragraphs.back().spans.empty()) return;  // one empty line is enough
    Paragraph empty;
    empty.line = number;
    paragraphs.push_back(empty);
  }

  // A paragraph; "[[id|text]]" inside it is a jump to the topic `id`.
  void Text(const std::string& line, Paragraph::Style style, int number) {
    Topic* topic = Current(number, "text");
    if (!topic) return;
    Paragraph paragraph;
    paragraph.style = style;
    paragraph.line = number;
    // "see [[usage|Usage]] now" gives plain "see ", a jump to usage showing "Usage", then plain "
    // now". Empty plain text is not stored, so a line starting with "[[" opens with the jump.
    std::size_t pos = 0;
    while (pos < line.size()) {
      const auto open = line.find("[[", pos);
      Span plain;
      // A failed conversion or a malformed jump drops the whole paragraph, after its error is
      // recorded.
      if (!Convert(line.substr(pos, open == std::string::npos ? std::string::npos : open - pos), plain.text, number))
        return;
      if (!plain.text.empty()) paragraph.spans.push_back(plain);
      if (open == std::string::npos) break;
      const auto close = line.find("]]", open);
      if (close == std::string::npos) return Error(number, "\"[[\" without a closing \"]]\"");
      const std::string link = line.substr(open + 2, close - open - 2);
      const auto bar = link.find('|');
      Span jump;
      jump.target = Trim(link.substr(0, bar));
      if (bar == std::string::npos || !ValidId(jump.target) || Trim(link.substr(bar + 1)).empty())
        return Error(number, "a jump is written [[context-id|text]]");
      if (!Convert(Trim(link.substr(bar + 1)), jump.text, number)) return;
      paragraph.spans.push_back(jump);
      pos = close + 2;
    }
    topic->paragraphs.push_back(paragraph);
  }

  void FinishTopic() {
    if (help_.topics.empty()) return;
    // Trailing empty paragraphs are removed, so a topic never ends with an empty line.
    auto& paragraphs = help_.topics.back().paragraphs;
    while (!paragraphs.empty() && paragraphs.back().spans.empty()) paragraphs.pop_back();
  }

  void Check() {
    if (help_.topics.empty()) errors_.push_back(file_ + ": no @topic at all; the first topic is the contents");
    if (help_.title.empty()) errors_.push_back(file_ + ": no @title");
    if (help_.fontFace.empty()) errors_.push_back(file_ + ": no @font");
    std::map<std::string, int> ids;
    for (const Topic& topic : help_.topics) {
      // The map keeps the first line each id was defined on, so a duplicate is reported at its own
      // line, naming the first.
      const auto [it, fresh] = ids.emplace(topic.id, topic.line);
      if (!fresh) Error(topic.line, "topic " + topic.id + " is already defined on line " + std::to_string(it->second));
    }
    for (const Topic& topic : help_.topics)
      for (const Paragraph& paragraph : topic.paragraphs)
        for (const Span& span : paragraph.spans)
          if (!span.target.empty() && !ids.count(span.target))
            Error(paragraph.line, "jump to topic " + span.target + ", which is not defined");
    for (const Keyword& keyword : help_.keywords)
      if (!ids.count(keyword.topicId))
        Error(keyword.line, "keyword leads to topic " + keyword.topicId + ", which is not defined");
  }

  std::string file_;
  std::vector<std::string>& errors_;
  HelpSource help_;
};

std::string Folded(const std::string& s) {
  std::string f = s;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const auto c = static_cast<unsigned char>(f[i]);
    // A double-byte character's trail byte can fall between 'A' and 'Z', so it is skipped rather
    // than folded.
    if (zubo::sjis_lead_byte(c)) {
      ++i;  // lead byte: the trail byte is no letter
    } else if (c >= 'A' && c <= 'Z') {
      f[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return f;
}

}  // namespace

// Requires every keyword's topic to exist, as Check ensures; at() throws otherwise. Words are
// grouped in order of first appearance, each topic added once, then sorted by folded bytes with
// ties broken by raw bytes: "Zip" precedes "zip" because 'Z' is 0x5A and 'z' is 0x7A.
std::vector<IndexEntry> KeywordIndexOrder(const HelpSource& help) {
  std::map<std::string, std::size_t> topicIndex;
  for (std::size_t t = 0; t < help.topics.size(); ++t) topicIndex[help.topics[t].id] = t;
  std::vector<IndexEntry> words;
  for (const Keyword& k : help.keywords) {
    auto it = std::find_if(words.begin(), words.end(), [&](const IndexEntry& w) { return w.word == k.word; });
    if (it == words.end()) it = words.insert(words.end(), {k.word, {}});
    const std::size_t topic = topicIndex.at(k.topicId);
    if (std::find(it->topics.begin(), it->topics.end(), topic) == it->topics.end()) it->topics.push_back(topic);
  }
  std::stable_sort(words.begin(), words.end(), [](const IndexEntry& a, const IndexEntry& b) {
    const std::string fa = Folded(a.word), fb = Folded(b.word);
    return fa != fb ? fa < fb : a.word < b.word;
  });
  // Sorting the indexes puts each word's topics in topic order, whatever order the keywords had in
  // the source.
  for (IndexEntry& w : words) std::sort(w.topics.begin(), w.topics.end());
  return words;
}

HelpSource ParseHelpSource(const std::string& text, const std::string& fileName, std::vector<std::string>& errors) {
  return Parser(fileName, errors).Run(text);
}

}  // namespace hlpc
