// Reads the help file that hlpc wrote, with the tests' own reader, and checks
// what the viewer and the program rely on.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "hlp_reader.h"

namespace {

using hlpread::HelpFile;
using hlpread::Topic;

// Converts test text to CP932 with iconv. A buffer of twice the input plus one is enough, because
// no character takes more bytes in CP932 than in UTF-8. Text that cannot be converted adds a
// non-fatal failure and returns only the part converted before it.
std::string Cp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  std::string out(utf8.size() * 2 + 1, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* o = out.data();
  std::size_t inLeft = utf8.size(), outLeft = out.size();
  const std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) ADD_FAILURE() << "test text not in CP932: " << utf8;
  out.resize(out.size() - outLeft);
  return out;
}

// Null means no topic starts at the offset.
const Topic* TopicAt(const std::vector<Topic>& topics, std::uint32_t offset) {
  for (const Topic& t : topics)
    if (t.offset == offset) return &t;
  return nullptr;
}

// Checks shared by every generated file: all B-trees, the topic chain, and
// that every jump and every keyword lands on the start of a topic.
void CheckWholeFile(const HelpFile& help) {
  // ReadBTree throws on a malformed tree, so each of the three B-trees is read here only to check
  // its shape.
  for (const auto& [name, shape] :
       {std::pair{"|CONTEXT", hlpread::ContextShape()}, std::pair{"|KWBTREE", hlpread::KeywordShape()},
        std::pair{"|TTLBTREE", hlpread::TitleShape()}}) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(hlpread::ReadBTree(help.File(name), shape));
  }
  const std::vector<Topic> topics = help.ReadTopics();
  const auto context = help.ReadContext();
  // ReadContext is keyed by hash, so ids sharing a hash would also leave fewer entries than
  // topics.
  EXPECT_EQ(context.size(), topics.size()) << "one context id per topic";
  for (const auto& entry : context) EXPECT_NE(TopicAt(topics, entry.second), nullptr) << "context hash " << entry.first;
  for (const Topic& t : topics)
    for (const auto& p : t.paragraphs)
      for (const auto& jump : p.jumps)
        EXPECT_TRUE(context.count(jump.hash)) << "jump \"" << jump.text << "\" in " << t.title;
  for (const auto& [word, offsets] : help.ReadKeywords())
    for (std::uint32_t offset : offsets) EXPECT_NE(TopicAt(topics, offset), nullptr) << "keyword " << word;

  // |KWMAP: for each leaf page of |KWBTREE, the number of its first keyword and the page.
  const auto keywordLeaves = hlpread::ReadBTree(help.File("|KWBTREE"), hlpread::KeywordShape()).leaves;
  // Each leaf takes six bytes: a little-endian 32-bit value matched against the leaf pair's second
  // member, then a 16-bit value matched against its first. A pair (3, 120) must appear as 78 00 00
  // 00 03 00.
  const hlpread::Bytes map = help.File("|KWMAP");
  ASSERT_EQ(map.size(), keywordLeaves.size() * 6);
  for (std::size_t i = 0; i < keywordLeaves.size(); ++i) {
    const std::size_t at = i * 6;
    EXPECT_EQ(static_cast<std::size_t>(map[at] | map[at + 1] << 8 | map[at + 2] << 16 | map[at + 3] << 24),
              keywordLeaves[i].second);
    EXPECT_EQ(static_cast<unsigned>(map[at + 4] | map[at + 5] << 8), keywordLeaves[i].first);
  }

  // |TTLBTREE lists every topic's title under its offset, in order.
  const auto titles = hlpread::ReadBTree(help.File("|TTLBTREE"), hlpread::TitleShape()).entries;
  ASSERT_EQ(titles.size(), topics.size());
  // Each title entry is a 4-byte little-endian topic offset followed by the title up to its
  // terminating zero, and entries must follow topic order.
  for (std::size_t i = 0; i < titles.size(); ++i) {
    EXPECT_EQ(titles[i][0] | titles[i][1] << 8 | titles[i][2] << 16 | titles[i][3] << 24,
              static_cast<int>(topics[i].offset));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(titles[i].data() + 4)), topics[i].title);
  }
}

// Runs hlpc; returns its exit status and puts what it wrote to stderr in `messages`.
// A folder of this process's own, removed when it ends: ctest runs the cases of
// this file side by side, each in its own process, and they must not read each
// other's files.
struct WorkFolder {
  std::string path = ::testing::TempDir() + "hlpc-test-" + std::to_string(getpid()) + "/";
  // The single quotes let the shell take a path that holds spaces.
  WorkFolder() { std::system(("mkdir -p '" + path + "'").c_str()); }
  ~WorkFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// The folder is created on first use and, as a function-local static, destroyed at process exit,
// which removes it with everything the tests wrote.
const std::string& WorkDir() {
  static const WorkFolder folder;
  return folder.path;
}

// The status is std::system's raw value, so callers only compare it with zero. The log is
// overwritten on each run, so messages hold only this run's output.
int RunHlpc(const std::string& source, const std::string& output, std::string& messages) {
  const std::string log = WorkDir() + "hlpc-messages.txt";
  const std::string command = std::string("'") + HLPC_PATH + "' '" + source + "' -o '" + output + "' 2>'" + log + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  messages = text.str();
  return status;
}

class ZuboHelp : public ::testing::Test {
 protected:
  // The file is read once for the whole suite and shared by its tests.
  static void SetUpTestSuite() { help_ = new HelpFile(hlpread::ReadWholeFile(ZUBO_HLP_PATH)); }
  static void TearDownTestSuite() {
    delete help_;
    help_ = nullptr;
  }
  static HelpFile* help_;
};
HelpFile* ZuboHelp::help_ = nullptr;

TEST_F(ZuboHelp, InternalDirectoryListsTheFilesInOrder) {
  // The directory must hold exactly these eight names, in this sorted order.
  const std::vector<std::string> expected = {"|CONTEXT", "|FONT",   "|KWBTREE", "|KWDATA",
                                             "|KWMAP",   "|SYSTEM", "|TOPIC",   "|TTLBTREE"};
  EXPECT_EQ(help_->Names(), expected);
  EXPECT_EQ(help_->Directory().pageSize, 1024u);
  EXPECT_EQ(help_->Directory().structure, "z4");
}

TEST_F(ZuboHelp, EveryPartIsWellFormed) { CheckWholeFile(*help_); }

TEST_F(ZuboHelp, SystemDescribesAnUncompressedJapaneseFile) {
  const hlpread::System system = help_->ReadSystem();
  EXPECT_EQ(system.minor, 33u);
  EXPECT_EQ(system.major, 1u);
  EXPECT_EQ(system.flags, 0u) << "topic blocks must be uncompressed";
  ASSERT_TRUE(system.records.count(11));
  EXPECT_EQ(system.records.at(11), (hlpread::Bytes{128, 0})) << "charset: Shift-JIS";
  ASSERT_TRUE(system.records.count(1));
  // Record 1 must hold the title as a zero-terminated CP932 string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(system.records.at(1).data())), Cp932("Zubo ヘルプ"));
  const hlpread::Bytes font = help_->File("|FONT");
  // The font face name starts 8 bytes into |FONT and runs to its terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(font.data() + 8)), Cp932("ＭＳ ゴシック"));
}

TEST_F(ZuboHelp, ContentsTopicComesFirst) {
  const std::vector<Topic> topics = help_->ReadTopics();
  ASSERT_FALSE(topics.empty());
  const hlpread::Bytes contents = help_->ReadSystem().records.at(3);
  // Record 3 begins with the contents topic's offset as a 4-byte little-endian value, which must
  // be the first topic's.
  const std::uint32_t offset = contents[0] | contents[1] << 8 | contents[2] << 16 | contents[3] << 24;
  EXPECT_EQ(offset, topics.front().offset);
  EXPECT_EQ(topics.front().title, Cp932("目次"));
  // The contents lead to every other topic.
  const auto context = help_->ReadContext();
  std::vector<std::uint32_t> reached;
  for (const auto& p : topics.front().paragraphs)
    for (const auto& jump : p.jumps) reached.push_back(context.at(jump.hash));
  // Topic 0 is the contents itself, so the search starts at 1.
  for (std::size_t i = 1; i < topics.size(); ++i)
    EXPECT_NE(std::find(reached.begin(), reached.end(), topics[i].offset), reached.end()) << "no jump to topic " << i;
}

TEST_F(ZuboHelp, KeywordsLeadToTheirTopics) {
  struct Case {
    const char* keyword;
    const char* title;
  };
  // Each keyword must lead to exactly one topic; "-lhd-" shows that a keyword, unlike a context
  // id, may hold '-'.
  const Case cases[] = {
      {"インストール", "UNLHA32.DLL のインストール"},
      {"UNLHA32.DLL", "UNLHA32.DLL のインストール"},
      {"エラーコード", "圧縮エラーとエラーコード"},
      {"使い方", "使い方"},
      {"キー操作", "メニューとキー操作"},
      {"-lhd-", "使い方"},
  };
  const auto keywords = help_->ReadKeywords();
  const std::vector<Topic> topics = help_->ReadTopics();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    const auto it = keywords.find(Cp932(c.keyword));
    ASSERT_NE(it, keywords.end()) << "keyword missing";
    ASSERT_EQ(it->second.size(), 1u);
    const Topic* topic = TopicAt(topics, it->second.front());
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->title, Cp932(c.title));
  }
}

// A source far larger than Zubo's: many topic blocks and B-trees of several
// pages and levels.
TEST(Hlpc, LargeSourceSpansBlocksAndPages) {
  // Keyword k leads to topic k % 300, so each topic gets 50 keywords. Words alternate between a
  // capital and a small first letter, so sorted by folded bytes they run in number order, while
  // raw byte order would put every capital word first.
  constexpr int kTopics = 300, kKeywords = 15000;
  const std::string source = WorkDir() + "large.hlpsrc", output = WorkDir() + "large.hlp";
  {
    std::ofstream out(source);
    out << "@title 大きなヘルプ\n@font 9 MS UI Gothic\n";
    for (int t = 0; t < kTopics; ++t) {
      out << "@topic topic_" << t << " トピック" << t << "\n";
      out << "第" << t << "トピックの本文です。\n\n";
      // Every topic but the last gets exactly one jump, to the next topic.
      if (t + 1 < kTopics) out << "次は[[topic_" << t + 1 << "|トピック" << t + 1 << "]]です。\n";
      out << "@heading 見出し\n";
    }
    char word[32];
    for (int k = 0; k < kKeywords; ++k) {
      std::snprintf(word, sizeof word, k % 2 ? "Keyword%05d" : "keyword%05d", k);
      out << "@keyword " << word << " -> topic_" << k % kTopics << "\n";
    }
  }
  std::string messages;
  ASSERT_EQ(RunHlpc(source, output, messages), 0) << messages;
  const HelpFile help(hlpread::ReadWholeFile(output));
  CheckWholeFile(help);
  // These bounds show that the output crossed the limits of one topic block and one B-tree page.
  EXPECT_GT(help.TopicBlocks(), 3u);
  EXPECT_EQ(hlpread::ReadBTree(help.File("|KWBTREE"), hlpread::KeywordShape()).levels, 3u);
  EXPECT_GT(hlpread::ReadBTree(help.File("|CONTEXT"), hlpread::ContextShape()).pages, 1u);

  const std::vector<Topic> topics = help.ReadTopics();
  ASSERT_EQ(topics.size(), static_cast<std::size_t>(kTopics));
  const auto context = help.ReadContext();
  for (int t = 0; t + 1 < kTopics; ++t) {
    std::vector<hlpread::Jump> jumps;
    for (const auto& p : topics[t].paragraphs) jumps.insert(jumps.end(), p.jumps.begin(), p.jumps.end());
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(context.at(jumps[0].hash), topics[t + 1].offset) << "jump out of topic " << t;
  }
  const auto keywords = help.ReadKeywords();
  // The count shows that each of the 15000 distinct words survived as its own keyword.
  ASSERT_EQ(keywords.size(), static_cast<std::size_t>(kKeywords));
  char word[32];
  // Every 997th keyword is spot-checked: k = 997 is odd, so the word is Keyword00997, and it must
  // lead only to topic 997 % 300 = 97.
  for (int k = 0; k < kKeywords; k += 997) {
    std::snprintf(word, sizeof word, k % 2 ? "Keyword%05d" : "keyword%05d", k);
    EXPECT_EQ(keywords.at(word), std::vector<std::uint32_t>{topics[k % kTopics].offset}) << word;
  }
}

// Sources saved by Windows editors (CRLF line ends, a byte order mark) give
// the same help file as plain LF text.
TEST(Hlpc, CrlfAndByteOrderMarkReadLikePlainText) {
  const std::string text =
      "@title テスト\n@font 10 ＭＳ ゴシック\n@topic contents 目次\n本文と[[other|飛び先]]。\n\n@topic other "
      "別の話題\n@keyword 別\n";
  std::string windows = "\xEF\xBB\xBF";
  // The Windows copy is the same text with a byte order mark in front and every LF turned into CR
  // LF.
  for (char c : text) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string dir = WorkDir();
  std::ofstream(dir + "lf.hlpsrc", std::ios::binary) << text;
  std::ofstream(dir + "crlf.hlpsrc", std::ios::binary) << windows;
  std::string messages;
  ASSERT_EQ(RunHlpc(dir + "lf.hlpsrc", dir + "lf.hlp", messages), 0) << messages;
  ASSERT_EQ(RunHlpc(dir + "crlf.hlpsrc", dir + "crlf.hlp", messages), 0) << messages;
  EXPECT_EQ(hlpread::ReadWholeFile(dir + "lf.hlp"), hlpread::ReadWholeFile(dir + "crlf.hlp"));
}

TEST(Hlpc, BadSourceStopsTheBuildNamingTheLine) {
  struct Case {
    const char* fixture;
    const char* message;  // expected after "<fixture path>:"
  };
  const Case cases[] = {
      {"unknown-directive.hlpsrc", "5: unknown directive @colour"},
      {"keyword-to-missing-topic.hlpsrc", "7: keyword leads to topic nowhere, which is not defined"},
      {"jump-to-missing-topic.hlpsrc", "6: jump to topic gone, which is not defined"},
      {"not-in-cp932.hlpsrc", "6: character \"한\" (U+D55C) has no CP932 form"},
      {"duplicate-topic.hlpsrc", "7: topic usage is already defined on line 4"},
      {"unclosed-jump.hlpsrc", "5: \"[[\" without a closing \"]]\""},
      {"paragraph-too-long.hlpsrc", "5: paragraph too long for a topic block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string source = std::string(FIXTURE_DIR) + "/" + c.fixture;
    // Removing the output before each case lets the check after the run prove that the failed
    // build left no file, rather than finding one from an earlier case.
    const std::string output = WorkDir() + "bad.hlp";
    std::remove(output.c_str());
    std::string messages;
    EXPECT_NE(RunHlpc(source, output, messages), 0);
    // Each message must follow the fixture's path and a colon, so the line number comes right
    // after the path.
    EXPECT_NE(messages.find(source + ":" + c.message), std::string::npos) << messages;
    EXPECT_FALSE(std::ifstream(output).good()) << "no help file after a failed build";
  }
}

}  // namespace
