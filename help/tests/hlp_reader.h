// A reader of WinHelp files, written for the tests apart from hlpc's writer:
// it parses what hlpc wrote and checks the structure as it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace hlpread {

using Bytes = std::vector<std::uint8_t>;

struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A B+ tree whose pages have been walked and checked; entries in leaf order.
struct BTree {
  unsigned pageSize = 0;
  unsigned levels = 0;
  unsigned pages = 0;
  std::string structure;
  std::vector<Bytes> entries;
  std::vector<std::pair<unsigned, std::size_t>> leaves;  // leaf pages in order: page number, index of its first entry
};

// How to read one tree's entries: sizes of a leaf entry and of an index key
// starting at `p` (with `left` bytes left in the page), and the key order.
struct TreeShape {
  std::function<std::size_t(const std::uint8_t* p, std::size_t left)> leafSize;
  std::function<std::size_t(const std::uint8_t* p, std::size_t left)> keySize;
  std::function<bool(const Bytes& a, const Bytes& b)> less;  // on keys
};

// Reads and checks a B+ tree: header, every page reached from the root at the
// right depth, the leaf chain in both directions, free-byte counts, entry
// count, key order, and index keys equal to the first key below them.
BTree ReadBTree(const Bytes& file, const TreeShape& shape);

TreeShape DirectoryShape();  // "z4": name, offset
TreeShape ContextShape();    // "L4": hash, topic offset
TreeShape KeywordShape();    // "F24": keyword, count, offset into |KWDATA
TreeShape TitleShape();      // "Lz": topic offset, title

struct Jump {
  std::uint32_t hash;
  std::string text;
};

struct Paragraph {
  std::string text;  // all strings joined
  unsigned font = 0;
  std::vector<Jump> jumps;
};

struct Topic {
  std::string title;
  std::uint32_t offset = 0;  // TOPICOFFSET of the topic header
  std::uint32_t pos = 0;     // TOPICPOS of the topic header
  std::vector<Paragraph> paragraphs;
};

struct System {
  unsigned minor = 0, major = 0, flags = 0;
  std::map<unsigned, Bytes> records;
};

class HelpFile {
 public:
  explicit HelpFile(Bytes bytes);  // reads and checks the header and the internal directory

  const std::vector<std::string>& Names() const { return names_; }  // in directory order
  const BTree& Directory() const { return directory_; }
  bool Has(const std::string& name) const;
  Bytes File(const std::string& name) const;

  System ReadSystem() const;
  // Walks |TOPIC from its first record along the chain, checking the links
  // back and forth and the block headers.
  std::vector<Topic> ReadTopics() const;
  std::size_t TopicBlocks() const;
  // Keyword -> topic offsets, from |KWBTREE and |KWDATA.
  std::map<std::string, std::vector<std::uint32_t>> ReadKeywords() const;
  // Hash -> topic offset, from |CONTEXT.
  std::map<std::uint32_t, std::uint32_t> ReadContext() const;

 private:
  Bytes bytes_;
  BTree directory_;
  std::vector<std::string> names_;
  std::map<std::string, std::uint32_t> offsets_;
};

Bytes ReadWholeFile(const std::string& path);

}  // namespace hlpread
