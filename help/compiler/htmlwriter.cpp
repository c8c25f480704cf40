/*
 * Builds the HTML page as one UTF-8 string in a single pass over the parsed source: a fixed style
 * sheet, a header that links every topic and then the index, one section per topic, and the
 * keyword index last. Every source text goes through Html, which converts it from CP932 and
 * escapes it, while context ids go into id and href attributes as they are.
 */
#include "htmlwriter.h"

#include "cp932.h"

namespace hlpc {
namespace {

// A CP932 text of the source as HTML text.
std::string Html(const std::string& cp932) {
  // Escaping byte by byte after the conversion works because every byte of a multi-byte UTF-8
  // sequence is 0x80 or above, so none can be taken for one of the four ASCII characters below.
  const std::string utf8 = Cp932ToUtf8(cp932);
  std::string out;
  for (char c : utf8) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The page's own words; this file is UTF-8 like the page.
const char kIndexTitle[] = "索引";
const char kColon[] = "：";
const char kComma[] = "、";

// The id is not escaped: ids the parser accepts hold only letters, digits, '_' and '.', and
// kIndexId holds only letters and '-'.
std::string Link(const std::string& id, const std::string& cp932Text) {
  return "<a href=\"#" + id + "\">" + Html(cp932Text) + "</a>";
}

}  // namespace

std::string WriteHtmlPage(const HelpSource& help) {
  const std::string title = Html(help.title);
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>" + title + "</title>\n<style>\n";
  // The page text is set two points above the source's @font size, so @font 9 gives 11pt.
  page +=
      "body { font-family: \"" + Html(help.fontFace) +
      "\", sans-serif; font-size: " + std::to_string(help.fontPoints + 2) +
      "pt; line-height: 1.6; max-width: 48em; margin: 0 auto; padding: 0 1em 2em; color: #000; background: #fff; }\n";
  page += "header { border-bottom: 2px solid #668; padding: 0.5em 0; }\n";
  page += "h1 { font-size: 1.5em; margin: 0.3em 0; }\n";
  page += "nav a { margin-right: 1em; white-space: nowrap; }\n";
  page += "section { border-bottom: 1px solid #bbc; padding: 0.5em 0 1em; }\n";
  page += "h2 { font-size: 1.3em; margin: 0.6em 0 0.3em; }\n";
  page += "h3 { font-size: 1.05em; margin: 0.8em 0 0.1em; }\n";
  page += "p { margin: 0; }\n";
  page += ".gap { height: 0.8em; }\n";
  page += "a { color: #060; }\n";
  page += "</style>\n</head>\n<body>\n";

  page += "<header>\n<h1>" + title + "</h1>\n<nav>";
  for (const Topic& topic : help.topics) page += Link(topic.id, topic.title) + "\n";
  page += "<a href=\"#" + std::string(kIndexId) + "\">" + kIndexTitle + "</a></nav>\n</header>\n";

  for (const Topic& topic : help.topics) {
    page += "<section id=\"" + topic.id + "\">\n";
    bool afterBody = false;  // titles and headings keep their own space; a gap only follows text
    for (const Paragraph& paragraph : topic.paragraphs) {
      // Take a topic whose paragraphs are Title, empty, Body, empty, Heading. The title clears
      // afterBody, so the first empty paragraph adds nothing. The body sets it, so the second
      // empty paragraph adds a gap and clears it again.
      if (paragraph.spans.empty()) {
        if (afterBody) page += "<div class=\"gap\"></div>\n";
        afterBody = false;
        continue;
      }
      afterBody = paragraph.style == Paragraph::Style::Body;
      std::string text;
      for (const Span& span : paragraph.spans)
        text += span.target.empty() ? Html(span.text) : Link(span.target, span.text);
      switch (paragraph.style) {
        case Paragraph::Style::Title:
          page += "<h2>" + text + "</h2>\n";
          break;
        case Paragraph::Style::Heading:
          page += "<h3>" + text + "</h3>\n";
          break;
        case Paragraph::Style::Body:
          page += "<p>" + text + "</p>\n";
          break;
      }
    }
    page += "</section>\n";
  }

  page += "<section id=\"" + std::string(kIndexId) + "\">\n<h2>" + kIndexTitle + "</h2>\n<ul>\n";
  // Entries arrive grouped and sorted, and their topics are indexes into help.topics.
  for (const IndexEntry& entry : KeywordIndexOrder(help)) {
    page += "<li>" + Html(entry.word) + kColon;
    for (std::size_t i = 0; i < entry.topics.size(); ++i) {
      const Topic& topic = help.topics[entry.topics[i]];
      page += (i ? kComma : "") + Link(topic.id, topic.title);
    }
    page += "</li>\n";
  }
  page += "</ul>\n</section>\n</body>\n</html>\n";
  return page;
}

}  // namespace hlpc
