/*
 * Parses an in-memory WinHelp image and checks its structure as it reads, throwing FormatError at
 * the first broken rule. HelpFile's constructor checks the file header and reads the internal
 * directory through ReadBTree with DirectoryShape, recording each internal file's offset. File
 * then slices an internal file out by name, and the Read methods decode |SYSTEM, |TOPIC, |KWBTREE
 * with |KWDATA, and |CONTEXT from those slices. ReadBTree walks pages depth-first through Walk,
 * with a TreeShape supplying entry sizes and key order, so one walker serves each tree layout. All
 * multi-byte numbers are little-endian.
 */
#include "hlp_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace hlpread {
namespace {

// Reads a little-endian 16-bit value, so bytes 3B 29 give 0x293B. The bounds check makes
// fixed-offset reads throw FormatError instead of reading past the buffer.
unsigned U16(const Bytes& b, std::size_t at) {
  if (at + 2 > b.size()) throw FormatError("read past the end (16 bits at " + std::to_string(at) + ")");
  return b[at] | (b[at + 1] << 8);
}

// Built from two U16 reads, so it inherits their bounds check; bytes 3F 5F 03 00 give 0x00035F3F.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return U16(b, at) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

// Returns the string's length including its NUL, searching no further than left bytes; "ab"
// followed by a NUL gives 3.
std::size_t StringSize(const std::uint8_t* p, std::size_t left) {
  const void* nul = std::memchr(p, 0, left);
  if (!nul) throw FormatError("string without its NUL in a B-tree page");
  return static_cast<const std::uint8_t*>(nul) - p + 1;
}

void Require(bool ok, const std::string& what) {
  if (!ok) throw FormatError(what);
}

// Page n of a tree starts at 38 + n * pageSize.
constexpr std::size_t kTreeHeader = 38;
// Ends the leaf chain in either direction.
constexpr unsigned kNoPage = 0xFFFF;

// State for one depth-first walk. seen rejects cycles and pages shared by two parents, leaves
// keeps leaf pages in visit order so the chain can be checked afterwards, and entries and leaf
// starts go straight into tree.
struct Walk {
  const Bytes& file;
  const TreeShape& shape;
  unsigned pageSize, pageCount, levels;
  std::vector<unsigned> leaves;  // in the order the index reaches them
  std::vector<bool> seen;
  BTree* tree;

  std::size_t PageAt(unsigned page) const { return kTreeHeader + static_cast<std::size_t>(page) * pageSize; }

  // Returns the first key of the subtree.
  Bytes Visit(unsigned page, unsigned depth) {
    Require(page < pageCount, "page " + std::to_string(page) + " out of range");
    Require(!seen[page], "page " + std::to_string(page) + " reached twice");
    seen[page] = true;
    const std::size_t at = PageAt(page);
    // Every page starts with its free-byte count and its entry count.
    const unsigned unused = U16(file, at), entries = U16(file, at + 2);
    // Depth counts from 1 at the root, so pages at depth levels are leaves; a one-level tree's
    // root is its only leaf.
    if (depth == levels) {
      leaves.push_back(page);
      // Pairs the page with the index its first entry will have in tree->entries.
      tree->leaves.push_back({page, tree->entries.size()});
      // Leaf entries follow an 8-byte header: free bytes, entry count, previous leaf, next leaf.
      std::size_t p = at + 8;
      Bytes first;
      for (unsigned i = 0; i < entries; ++i) {
        const std::size_t left = at + pageSize - p;
        const std::size_t size = shape.leafSize(&file[p], left);
        Require(size <= left, "leaf entry runs over its page");
        Bytes entry(file.begin() + p, file.begin() + p + size);
        // Only the first key is kept, because the parent compares it with the key that points to
        // this page.
        if (i == 0) first = Bytes(entry.begin(), entry.begin() + shape.keySize(entry.data(), entry.size()));
        tree->entries.push_back(entry);
        p += size;
      }
      // The free-byte count must equal exactly the bytes after the last entry: with a page size of
      // 1024 and entries filling 1000 bytes after the 8-byte header, it must be 16.
      Require(unused == at + pageSize - p, "leaf page " + std::to_string(page) + " miscounts its free bytes");
      return first;
    }
    // Index page: first child, then (key, child) pairs.
    std::size_t p = at + 6;
    // Index entries follow a 6-byte header whose last word is the leftmost child; each entry is a
    // key and then a 16-bit child page. All keys are read before descending, so this page's
    // free-byte check comes first.
    std::vector<std::pair<Bytes, unsigned>> children;
    for (unsigned i = 0; i < entries; ++i) {
      const std::size_t key = shape.keySize(&file[p], at + pageSize - p);
      Bytes k(file.begin() + p, file.begin() + p + key);
      children.push_back({k, U16(file, p + key)});
      p += key + 2;
    }
    Require(unused == at + pageSize - p, "index page " + std::to_string(page) + " miscounts its free bytes");
    // The leftmost child's first key becomes this page's first key, which its own parent checks in
    // turn.
    Bytes first = Visit(U16(file, at + 4), depth + 1);
    for (const auto& child : children) {
      const Bytes below = Visit(child.second, depth + 1);
      Require(below == child.first, "index key differs from the first key of its page");
    }
    return first;
  }
};

Bytes KeyOf(const TreeShape& shape, const Bytes& entry) {
  return Bytes(entry.begin(), entry.begin() + shape.keySize(entry.data(), entry.size()));
}

// Packed numbers of paragraph records.
unsigned PackedWord(const Bytes& b, std::size_t& p) {
  // One byte when its low bit is 0, two otherwise, with the low bit dropped. 0x0A gives 5; 0x03
  // 0x02 gives 1 | (2 << 7) = 257.
  const unsigned first = b.at(p++);
  if (!(first & 1)) return first >> 1;
  return (first >> 1) | (b.at(p++) << 7);
}

// Same scheme on 16-bit halves: an even first half gives first >> 1, and an odd one adds the next
// half shifted left by 15. 0x0004 gives 2; 0x0001 0x0001 gives 0x8000.
std::uint32_t PackedLong(const Bytes& b, std::size_t& p) {
  const std::uint32_t first = U16(b, p);
  p += 2;
  if (!(first & 1)) return first >> 1;
  const std::uint32_t more = U16(b, p);
  p += 2;
  return (first >> 1) | (more << 15);
}

// |TOPIC is read as 4096-byte blocks, each beginning with a 12-byte header.
constexpr std::uint32_t kBlockSize = 4096;
constexpr std::uint32_t kBlockHeader = 12;
// A TOPICPOS counts blocks in units of 0x4000, so 0x4010 means block 1, offset 16.
constexpr std::uint32_t kPosUnit = 0x4000;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

// Header fields by offset: magic at 0, page size at 4, structure string at 6, root page at 26,
// page count at 30, levels at 32, entry count at 34.
BTree ReadBTree(const Bytes& file, const TreeShape& shape) {
  Require(file.size() >= kTreeHeader, "B-tree shorter than its header");
  Require(U16(file, 0) == 0x293B, "B-tree magic");
  BTree tree;
  tree.pageSize = U16(file, 4);
  // strnlen stops at 16, so a structure string that fills all 16 bytes needs no NUL.
  tree.structure.assign(reinterpret_cast<const char*>(&file[6]), strnlen(reinterpret_cast<const char*>(&file[6]), 16));
  Require(U16(file, 22) == 0, "B-tree: the word that must be zero");
  // 24: page splits, of no use to a reader
  const unsigned root = U16(file, 26);
  Require(U16(file, 28) == 0xFFFF, "B-tree: the word that must be -1");
  tree.pages = U16(file, 30);
  tree.levels = U16(file, 32);
  const std::uint32_t total = U32(file, 34);
  Require(tree.pageSize >= 64, "B-tree page size");
  Require(tree.levels >= 1, "B-tree levels");
  // The pages must fill the rest of the buffer exactly, with no bytes left over.
  Require(file.size() == kTreeHeader + static_cast<std::size_t>(tree.pages) * tree.pageSize,
          "B-tree size is not header + pages");

  // Aggregate initialisation follows Walk's member order; seen starts all false.
  Walk walk{file, shape, tree.pageSize, tree.pages, tree.levels, {}, std::vector<bool>(tree.pages, false), &tree};
  walk.Visit(root, 1);
  // The walk must reach every page, so an orphan page is an error.
  for (unsigned page = 0; page < tree.pages; ++page)
    Require(walk.seen[page], "page " + std::to_string(page) + " is not reachable");
  Require(tree.entries.size() == total, "B-tree entry count");

  // The leaf chain, both ways, is the order in which the index reaches the leaves.
  for (std::size_t i = 0; i < walk.leaves.size(); ++i) {
    // A leaf's words at 4 and 6 hold its previous and next leaf. If leaves are visited as 5, 2, 7,
    // page 2 must link back to 5 and forward to 7.
    const std::size_t at = walk.PageAt(walk.leaves[i]);
    const unsigned previous = U16(file, at + 4), next = U16(file, at + 6);
    Require(previous == (i == 0 ? kNoPage : walk.leaves[i - 1]), "leaf chain: previous page");
    Require(next == (i + 1 == walk.leaves.size() ? kNoPage : walk.leaves[i + 1]), "leaf chain: next page");
  }
  // Strict less, so equal neighbouring keys fail as well as reversed ones.
  for (std::size_t i = 1; i < tree.entries.size(); ++i)
    Require(shape.less(KeyOf(shape, tree.entries[i - 1]), KeyOf(shape, tree.entries[i])),
            "B-tree keys out of order at entry " + std::to_string(i));
  return tree;
}

namespace {
// Compares only up to the first NUL, so the bytes after an entry's name never take part.
bool StringLess(const Bytes& a, const Bytes& b) {
  return std::strcmp(reinterpret_cast<const char*>(a.data()), reinterpret_cast<const char*>(b.data())) < 0;
}
// The key is the entry's first four bytes.
std::uint32_t Key32(const Bytes& k) { return U32(k, 0); }
std::size_t Four(const std::uint8_t*, std::size_t) { return 4; }

// Keyword order: ASCII letters without case; bytes of double-byte characters as they are.
std::string FoldKeyword(const Bytes& k) {
  // The lead bytes 0x81-0x9F and 0xE0-0xFC open a two-byte character, so its trail byte is skipped
  // and never lower-cased, even when it falls in 'A'-'Z'.
  std::string s(reinterpret_cast<const char*>(k.data()));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC))
      ++i;
    else if (c >= 'A' && c <= 'Z')
      s[i] = static_cast<char>(c + 32);
  }
  return s;
}
}  // namespace

// A directory entry is a NUL-terminated name and a 4-byte offset, so "|TOPIC" takes 7 + 4 = 11
// bytes. Keys are the name alone, in byte order.
TreeShape DirectoryShape() {
  return {[](const std::uint8_t* p, std::size_t left) { return StringSize(p, left) + 4; }, StringSize, StringLess};
}

// Entries are 8 bytes, a hash and an offset. Keys compare as signed, so hash 0xFFFFFFFF (-1) sorts
// before 0.
TreeShape ContextShape() {
  return {[](const std::uint8_t*, std::size_t) { return std::size_t{8}; }, Four,
          [](const Bytes& a, const Bytes& b) {
            return static_cast<std::int32_t>(Key32(a)) < static_cast<std::int32_t>(Key32(b));
          }};
}

// An entry is a NUL-terminated word, a 2-byte count and a 4-byte offset. The order ignores ASCII
// case, and ties fall back to raw bytes, so "Abc" comes before "abc".
TreeShape KeywordShape() {
  return {[](const std::uint8_t* p, std::size_t left) { return StringSize(p, left) + 6; }, StringSize,
          [](const Bytes& a, const Bytes& b) {
            return FoldKeyword(a) < FoldKeyword(b) || (FoldKeyword(a) == FoldKeyword(b) && StringLess(a, b));
          }};
}

// An entry is a 4-byte offset and then a NUL-terminated title; the keys are the offsets, compared
// unsigned.
TreeShape TitleShape() {
  return {[](const std::uint8_t* p, std::size_t left) { return 4 + StringSize(p + 4, left - 4); }, Four,
          [](const Bytes& a, const Bytes& b) { return Key32(a) < Key32(b); }};
}

// File header: magic at 0, directory offset at 4, free list at 8 (must be kNone), total size at
// 12.
HelpFile::HelpFile(Bytes bytes) : bytes_(std::move(bytes)) {
  Require(bytes_.size() >= 16, "shorter than the file header");
  Require(U32(bytes_, 0) == 0x00035F3F, "file magic");
  Require(U32(bytes_, 12) == bytes_.size(), "file size in the header");
  Require(U32(bytes_, 8) == kNone, "free list");
  const std::uint32_t at = U32(bytes_, 4);
  // Each internal file starts with a 9-byte header whose first two words are its reserved and used
  // sizes; its contents follow.
  Require(at + 9 <= bytes_.size(), "directory offset");
  const std::uint32_t used = U32(bytes_, at + 4);
  Require(U32(bytes_, at) >= used + 9 && at + 9 + used <= bytes_.size(), "directory size");
  directory_ = ReadBTree(Bytes(bytes_.begin() + at + 9, bytes_.begin() + at + 9 + used), DirectoryShape());
  // The directory tree's flags word, at offset 2 of its own header, must have bit 0x0400 set.
  Require((U16(Bytes(bytes_.begin() + at + 9, bytes_.begin() + at + 13), 2) & 0x0400) != 0, "directory flag");
  for (const Bytes& e : directory_.entries) {
    const std::string name(reinterpret_cast<const char*>(e.data()));
    // The offset starts right after the name's NUL.
    const std::uint32_t offset = U32(e, name.size() + 1);
    Require(offset + 9 <= bytes_.size(), name + ": offset out of the file");
    Require(offset + 9 + U32(bytes_, offset + 4) <= bytes_.size(), name + ": runs past the file's end");
    Require(U32(bytes_, offset) >= U32(bytes_, offset + 4) + 9, name + ": uses more than it reserves");
    names_.push_back(name);
    offsets_[name] = offset;
  }
}

bool HelpFile::Has(const std::string& name) const { return offsets_.count(name) != 0; }

// Returns only the used bytes after the 9-byte header; the constructor has already checked that
// they lie within the file.
Bytes HelpFile::File(const std::string& name) const {
  const auto it = offsets_.find(name);
  Require(it != offsets_.end(), name + " is missing");
  const std::uint32_t used = U32(bytes_, it->second + 4);
  return Bytes(bytes_.begin() + it->second + 9, bytes_.begin() + it->second + 9 + used);
}

// |SYSTEM has its magic at 0, minor and major versions at 2 and 4, flags at 10, and then
// type-size-data records until the end. A later record of the same type replaces an earlier one.
System HelpFile::ReadSystem() const {
  const Bytes b = File("|SYSTEM");
  Require(U16(b, 0) == 0x036C, "|SYSTEM magic");
  System s;
  s.minor = U16(b, 2);
  s.major = U16(b, 4);
  s.flags = U16(b, 10);
  for (std::size_t p = 12; p < b.size();) {
    const unsigned type = U16(b, p), size = U16(b, p + 2);
    Require(p + 4 + size <= b.size(), "|SYSTEM record runs past the end");
    s.records[type] = Bytes(b.begin() + p + 4, b.begin() + p + 4 + size);
    p += 4 + size;
  }
  return s;
}

// Rounds up, so 4097 bytes count as 2 blocks.
std::size_t HelpFile::TopicBlocks() const { return (File("|TOPIC").size() + kBlockSize - 1) / kBlockSize; }

std::vector<Topic> HelpFile::ReadTopics() const {
  const Bytes t = File("|TOPIC");
  Require(t.size() % kBlockSize == 0, "|TOPIC is not whole blocks");
  const std::size_t blocks = t.size() / kBlockSize;
  // Maps a TOPICPOS to a byte index in t. It rejects offsets inside a block header or beyond the
  // last block.
  auto locate = [&](std::uint32_t pos, std::uint32_t& block) {
    block = pos / kPosUnit;
    const std::uint32_t offset = pos % kPosUnit;
    Require(block < blocks && offset >= kBlockHeader && offset < kBlockSize,
            "TOPICPOS " + std::to_string(pos) + " out of range");
    return static_cast<std::size_t>(block) * kBlockSize + offset;
  };

  std::vector<Topic> topics;
  // Per-block facts gathered along the chain and checked against the block headers at the end.
  std::vector<std::uint32_t> firstInBlock(blocks, kNone), lastInBlock(blocks, kNone), lastHeaderBefore(blocks, kNone);
  // The chain's first record comes from the second word of block 0's header.
  std::uint32_t previous = kNone, pos = U32(t, 4), lastHeader = kNone, characters = 0, currentBlock = 0;
  bool ended = false;
  while (pos != kNone) {
    std::uint32_t block = 0;
    const std::size_t at = locate(pos, block);
    // The chain may only move forward. Every block it enters or skips records the last topic
    // header seen before it, and the character count restarts.
    if (block != currentBlock) {
      Require(block > currentBlock, "the chain goes back to an earlier block");
      for (std::uint32_t b = currentBlock + 1; b <= block; ++b) lastHeaderBefore[b] = lastHeader;
      currentBlock = block;
      characters = 0;
    }
    if (firstInBlock[block] == kNone) firstInBlock[block] = pos;
    lastInBlock[block] = pos;
    // Record header: total size at 0, part-two size at 4, previous at 8, next at 12, end of part
    // one at 16, type byte at 20. Part one runs from 21 to data1, and part two from data1 to size.
    const std::uint32_t size = U32(t, at), data2 = U32(t, at + 4), prev = U32(t, at + 8), next = U32(t, at + 12),
                        data1 = U32(t, at + 16);
    const unsigned type = t.at(at + 20);
    Require(prev == previous, "record at " + std::to_string(pos) + " links back wrongly");
    Require(data1 >= 21 && size >= data1 && (at % kBlockSize) + size <= kBlockSize,
            "record at " + std::to_string(pos) + " has bad sizes");
    Require(size - data1 == data2, "record text is stored uncompressed, so its two sizes agree");
    const Bytes one(t.begin() + at + 21, t.begin() + at + data1);
    const Bytes two(t.begin() + at + data1, t.begin() + at + size);
    if (type == 0x02) {
      if (next == kNone) {
        // A topic header with no next record closes the chain and is not a topic.
        ended = true;  // the closing record
      } else {
        Topic topic;
        topic.title = std::string(reinterpret_cast<const char*>(two.data()),
                                  strnlen(reinterpret_cast<const char*>(two.data()), two.size()));
        // TOPICOFFSET is block * 0x8000 plus the characters counted so far in this block; a header
        // in block 1 after 120 characters gives 32768 + 120 = 32888.
        topic.offset = block * 0x8000u + characters;
        topic.pos = pos;
        // A topic header's part one holds its topic number at 12; numbering starts at 0.
        Require(U32(one, 12) == topics.size(), "topic number");
        std::uint32_t ignored = 0;
        if (!topics.empty())
          Require(U32(t, locate(topics.back().pos, ignored) + 21 + 24) == pos, "previous topic's next-topic field");
        topics.push_back(topic);
        lastHeader = pos;
      }
    } else if (type == 0x20) {
      Require(!topics.empty(), "text before the first topic");
      std::size_t p = 0;
      // Part one opens with a packed text size and a character count, and both must equal part
      // two's size.
      Require(PackedLong(one, p) == two.size(), "text size field");
      const unsigned length = PackedWord(one, p);
      Require(length == two.size(), "character count field");
      p += 4;  // two bytes of unknown use, paragraph id
      Require(U16(one, p) == 0, "paragraph format bits (none expected)");
      p += 2;
      Paragraph paragraph;
      std::size_t s = 0;  // position in the strings
      // Reads the next NUL-terminated string of part two; its NUL must lie inside part two.
      auto nextString = [&]() {
        const auto* start = reinterpret_cast<const char*>(two.data() + s);
        const std::size_t n = strnlen(start, two.size() - s);
        Require(s + n < two.size(), "fewer strings than formatting commands");
        std::string text(start, n);
        s += n + 1;
        return text;
      };
      // Strings and commands alternate until 0xFF. 0x80 sets the font from the next word, and 0xE3
      // opens a jump with a 4-byte hash, its text as the next string, closed by 0x89. 0x82 takes
      // no operand.
      for (;;) {
        paragraph.text += nextString();
        const unsigned command = one.at(p++);
        if (command == 0xFF) break;
        if (command == 0x80) {
          paragraph.font = U16(one, p);
          p += 2;
        } else if (command == 0xE3) {
          const std::uint32_t hash = U32(one, p);
          p += 4;
          const std::string text = nextString();
          paragraph.text += text;
          Require(one.at(p++) == 0x89, "a jump's text is not closed");
          paragraph.jumps.push_back({hash, text});
        } else {
          Require(command == 0x82, "unexpected formatting command " + std::to_string(command));
        }
      }
      // Both parts must be used up exactly, with no stray commands or strings left.
      Require(p == one.size(), "bytes after the end of formatting");
      Require(s == two.size(), "strings left over after the end of formatting");
      topics.back().paragraphs.push_back(paragraph);
      // Feeds the TOPICOFFSET of later headers in the same block.
      characters += length;
    } else {
      throw FormatError("unknown record type " + std::to_string(type));
    }
    previous = pos;
    pos = next;
  }
  Require(ended, "|TOPIC does not end with the closing record");
  // Block header words: the last record of the previous block, the first record here, and the last
  // topic header before this block. A block the chain never entered must hold kNone as its first
  // record.
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t at = b * kBlockSize;
    Require(U32(t, at) == (b == 0 ? kNone : lastInBlock[b - 1]),
            "block " + std::to_string(b) + ": last record of the previous block");
    Require(U32(t, at + 4) == firstInBlock[b], "block " + std::to_string(b) + ": first record");
    Require(U32(t, at + 8) == lastHeaderBefore[b], "block " + std::to_string(b) + ": last topic header before it");
  }
  return topics;
}

std::map<std::string, std::vector<std::uint32_t>> HelpFile::ReadKeywords() const {
  const BTree tree = ReadBTree(File("|KWBTREE"), KeywordShape());
  const Bytes data = File("|KWDATA");
  std::map<std::string, std::vector<std::uint32_t>> result;
  for (const Bytes& e : tree.entries) {
    const std::string word(reinterpret_cast<const char*>(e.data()));
    // The count follows the word's NUL and the |KWDATA offset follows the count; |KWDATA holds
    // count 4-byte topic offsets from there.
    const unsigned count = U16(e, word.size() + 1);
    const std::uint32_t at = U32(e, word.size() + 3);
    Require(at + 4 * count <= data.size(), word + ": offsets run past |KWDATA");
    for (unsigned i = 0; i < count; ++i) result[word].push_back(U32(data, at + 4 * i));
  }
  return result;
}

std::map<std::uint32_t, std::uint32_t> HelpFile::ReadContext() const {
  std::map<std::uint32_t, std::uint32_t> result;
  // Each 8-byte entry maps its hash to its topic offset.
  for (const Bytes& e : ReadBTree(File("|CONTEXT"), ContextShape()).entries) result[U32(e, 0)] = U32(e, 4);
  return result;
}

// Reads in binary mode; an empty file yields empty Bytes.
Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FormatError(path + " cannot be read");
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace hlpread
