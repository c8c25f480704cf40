// The HTML page that hlpc writes from the same source as zubo.hlp, read back
// and held against the help file: the same topics in the same order, the same
// jumps, the same keyword index, every link landing on a section.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "hlp_reader.h"

namespace {

// A file that cannot be opened yields an empty string, which SetUp turns into a failure.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Leaves room for at most three output bytes per input byte, which covers CP932 to UTF-8. A failed
// conversion is reported as a test failure, and the converted prefix is returned.
std::string Convert(const std::string& text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  std::string out(text.size() * 3 + 1, '\0');
  char* in = const_cast<char*>(text.data());
  char* o = out.data();
  std::size_t inLeft = text.size(), outLeft = out.size();
  const std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) ADD_FAILURE() << "cannot convert " << from << " to " << to << ": " << text;
  out.resize(out.size() - outLeft);
  return out;
}

// &amp; is undone last, so "&amp;lt;" becomes "&lt;" and not "<".
std::string Unescape(std::string text) {
  for (const auto& [entity, c] :
       {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""}, std::pair{"&amp;", "&"}}) {
    // The search resumes one past the replacement, so a replaced "&" is not matched again.
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, std::string(entity).size(), c);
  }
  return text;
}

// What a reader of the page sees: sections with their titles and links, and the index.
struct Link {
  std::string target;
  std::string text;  // CP932, unescaped, to compare with the help file
};
struct Section {
  std::string id;
  std::string title;  // CP932
  std::vector<Link> links;
};
struct Page {
  std::vector<Section> sections;                          // topics, in page order
  std::map<std::string, std::vector<std::string>> index;  // CP932 word -> section ids
  std::vector<std::string> navigation;                    // link targets of the header
};

// Only fragment links are taken. Their text is unescaped and brought to CP932 to match strings
// read from the help file.
std::vector<Link> LinksIn(const std::string& html) {
  std::vector<Link> links;
  static const std::regex link(R"re(<a href="#([^"]*)">([^<]*)</a>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it)
    links.push_back({(*it)[1], Convert(Unescape((*it)[2]), "CP932", "UTF-8")});
  return links;
}

// The section pattern expects the exact layout of an id, a newline and an h2 title. The
// keyword-index section goes into index instead of sections, and its items split at the full-width
// colon into the word and its links.
Page ReadPage(const std::string& html) {
  Page page;
  static const std::regex section(R"re(<section id="([^"]*)">\n<h2>([^<]*)</h2>\n([\s\S]*?)</section>)re");
  static const std::regex nav(R"re(<nav>([\s\S]*?)</nav>)re");
  static const std::regex item(R"re(<li>([^<]*)：([\s\S]*?)</li>)re");
  std::smatch m;
  if (std::regex_search(html, m, nav))
    for (const Link& l : LinksIn(m[1])) page.navigation.push_back(l.target);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), section); it != std::sregex_iterator(); ++it) {
    const std::string id = (*it)[1], body = (*it)[3];
    if (id == "keyword-index") {
      for (auto li = std::sregex_iterator(body.begin(), body.end(), item); li != std::sregex_iterator(); ++li) {
        auto& topics = page.index[Convert(Unescape((*li)[1]), "CP932", "UTF-8")];
        for (const Link& l : LinksIn((*li)[2])) topics.push_back(l.target);
      }
      continue;
    }
    page.sections.push_back({id, Convert(Unescape((*it)[2]), "CP932", "UTF-8"), LinksIn(body)});
  }
  return page;
}

// Quotes each path in single quotes for the shell and returns std::system's status, which is 0 on
// success.
int RunHlpc(const std::string& source, const std::string& output) {
  const std::string command = std::string("'") + HLPC_PATH + "' '" + source + "' -o '" + output + "'";
  return std::system(command.c_str());
}

class ZuboHelpPage : public ::testing::Test {
 protected:
  // ReadTopics throws FormatError on any broken rule, so a malformed help file fails SetUp.
  void SetUp() override {
    html_ = Slurp(ZUBO_HTML_PATH);
    ASSERT_FALSE(html_.empty()) << ZUBO_HTML_PATH;
    page_ = ReadPage(html_);
    help_ = std::make_unique<hlpread::HelpFile>(hlpread::ReadWholeFile(ZUBO_HLP_PATH));
    topics_ = help_->ReadTopics();
  }
  std::string html_;
  Page page_;
  std::unique_ptr<hlpread::HelpFile> help_;
  std::vector<hlpread::Topic> topics_;
};

TEST_F(ZuboHelpPage, IsUtf8DeclaredAsSuch) {
  EXPECT_EQ(html_.rfind("<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">", 0), 0u);
  // Converting to CP932 and back must give the same bytes, so the page holds only characters CP932
  // can hold.
  EXPECT_EQ(Convert(Convert(html_, "CP932", "UTF-8"), "UTF-8", "CP932"), html_) << "not UTF-8 text that CP932 can hold";
  EXPECT_NE(html_.find("<title>Zubo ヘルプ</title>"), std::string::npos);
}

TEST_F(ZuboHelpPage, HasTheTopicsOfTheHelpFileInOrder) {
  ASSERT_EQ(page_.sections.size(), topics_.size());
  for (std::size_t i = 0; i < topics_.size(); ++i) {
    EXPECT_EQ(page_.sections[i].title, topics_[i].title) << "section " << page_.sections[i].id;
    ASSERT_LT(i, page_.navigation.size());
    // The header navigation must list every section in page order.
    EXPECT_EQ(page_.navigation[i], page_.sections[i].id) << "the header leads to every topic";
  }
  EXPECT_EQ(page_.sections.front().id, "contents");
  EXPECT_EQ(page_.navigation.back(), "keyword-index");
}

TEST_F(ZuboHelpPage, HasTheJumpsOfTheHelpFile) {
  const auto context = help_->ReadContext();
  // Sections pair with topics by position, so a jump's hash resolves through |CONTEXT to a topic
  // offset and then to a section id. at() throws if either lookup misses.
  std::map<std::uint32_t, std::string> idAt;  // topic offset -> section id, by position
  for (std::size_t i = 0; i < topics_.size() && i < page_.sections.size(); ++i)
    idAt[topics_[i].offset] = page_.sections[i].id;
  ASSERT_EQ(page_.sections.size(), topics_.size());
  for (std::size_t i = 0; i < topics_.size(); ++i) {
    SCOPED_TRACE(page_.sections[i].id);
    std::vector<hlpread::Jump> jumps;
    for (const auto& p : topics_[i].paragraphs) jumps.insert(jumps.end(), p.jumps.begin(), p.jumps.end());
    const auto& links = page_.sections[i].links;
    // The jumps of all the topic's paragraphs, in order, must match the section's links one for
    // one.
    ASSERT_EQ(links.size(), jumps.size());
    for (std::size_t j = 0; j < jumps.size(); ++j) {
      EXPECT_EQ(links[j].text, jumps[j].text);
      EXPECT_EQ(links[j].target, idAt.at(context.at(jumps[j].hash)));
    }
  }
}

TEST_F(ZuboHelpPage, HasTheKeywordIndexOfTheHelpFile) {
  std::map<std::uint32_t, std::string> idAt;
  ASSERT_EQ(page_.sections.size(), topics_.size());
  // Maps each keyword's topic offsets to section ids, so that both indexes can be compared as one
  // map.
  for (std::size_t i = 0; i < topics_.size(); ++i) idAt[topics_[i].offset] = page_.sections[i].id;
  std::map<std::string, std::vector<std::string>> expected;
  for (const auto& [word, offsets] : help_->ReadKeywords())
    for (std::uint32_t offset : offsets) expected[word].push_back(idAt.at(offset));
  EXPECT_EQ(page_.index, expected);
  ASSERT_TRUE(page_.index.count(Convert("インストール", "CP932", "UTF-8")));
  EXPECT_EQ(page_.index.at(Convert("インストール", "CP932", "UTF-8")), std::vector<std::string>{"install"});
}

// Text of the source is text on the page, never markup; names ending in .htm
// choose the page as well.
TEST(Hlpc, PageEscapesMarkupCharacters) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "markup.hlpsrc", std::ios::binary)
      << "@title A <b> & \"B\"\n@font 10 ＭＳ ゴシック\n@topic contents <i>目次</i>\n@keyword a<b>&c\n"
         "x < y && z > \"w\" [[other|<u>先</u>]]\n@topic other 別\n";
  struct Case {
    const char* output;
  };
  // Runs once with lowercase .html and once with uppercase .HTM, and expects the same escaped page
  // both times.
  for (const Case c : {Case{"markup.html"}, Case{"MARKUP.HTM"}}) {
    SCOPED_TRACE(c.output);
    ASSERT_EQ(RunHlpc(dir + "markup.hlpsrc", dir + c.output), 0);
    const std::string html = Slurp(dir + c.output);
    // The source's markup characters in the title, topic heading, text, jump text and keyword must
    // all appear as entities.
    for (const char* seen :
         {"<title>A &lt;b&gt; &amp; &quot;B&quot;</title>", "<h2>&lt;i&gt;目次&lt;/i&gt;</h2>",
          "<p>x &lt; y &amp;&amp; z &gt; &quot;w&quot; <a href=\"#other\">&lt;u&gt;先&lt;/u&gt;</a></p>",
          "<li>a&lt;b&gt;&amp;c："})
      EXPECT_NE(html.find(seen), std::string::npos) << seen << "\n" << html;
    // No raw tag from the source may appear anywhere in the page.
    for (const char* never : {"<b>", "<i>", "<u>"}) EXPECT_EQ(html.find(never), std::string::npos) << never;
  }
}

}  // namespace
