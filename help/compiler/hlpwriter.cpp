#include "hlpwriter.h"

#include <algorithm>
#include <map>

#include "btree.h"

namespace hlpc {
namespace {

// |TOPIC is made of blocks of 4 KiB: a 12-byte header and 4084 bytes of records.
constexpr std::uint32_t kBlockSize = 4096;
constexpr std::uint32_t kBlockHeader = 12;
constexpr std::uint32_t kBlockData = kBlockSize - kBlockHeader;
constexpr std::uint32_t kLinkHeader = 21;  // the fixed part of every record
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

constexpr std::uint8_t kTopicHeader = 0x02;
constexpr std::uint8_t kDisplayText = 0x20;

// Fonts of the |FONT file, by the number that paragraphs use.
enum FontNumber : unsigned { kBodyFont = 0, kTitleFont = 1, kHeadingFont = 2 };

// A record's position in |TOPIC: the block number in units of 16 KiB (the
// size a compressed block expands to; the viewer counts blocks this way for
// uncompressed files too) plus the record's offset in the block, header included.
constexpr std::uint32_t kPosBlockUnit = 0x4000;
std::uint32_t TopicPos(std::uint32_t block, std::uint32_t offset) {
  return block * kPosBlockUnit + kBlockHeader + offset;
}

// A position for jumps and indexes: block number and the count of text
// characters in that block before it.
std::uint32_t TopicOffset(std::uint32_t block, std::uint32_t characters) { return block * 0x8000u + characters; }

// Numbers in paragraph records are packed: small values take half the bytes.
void PutPackedWord(Bytes& b, unsigned v) {
  if (v < 0x80) {
    Put8(b, v * 2);
  } else {
    Put8(b, ((v & 0x7F) << 1) | 1);
    Put8(b, v >> 7);
  }
}

void PutPackedLong(Bytes& b, std::uint32_t v) {
  if (v < 0x8000) {
    Put16(b, v * 2);
  } else {
    Put16(b, ((v & 0x7FFF) << 1) | 1);
    Put16(b, v >> 15);
  }
}

struct Record {
  std::uint8_t type = kDisplayText;
  Bytes data1;  // behind the fixed 21 bytes
  std::string data2;
  std::size_t topic = 0;
  int line = 0;
  std::vector<std::pair<std::size_t, std::string>> jumps;  // where in data1 a jump's target goes, and the target
  std::uint32_t block = 0;
  std::uint32_t pos = 0;
  std::uint32_t characters = 0;  // text characters in the block before this record
};

Record TopicHeaderRecord(const Topic& topic, std::size_t index) {
  Record r;
  r.type = kTopicHeader;
  r.data1.assign(28, 0);  // filled in once the layout is known
  r.data2 = topic.title;
  r.data2.push_back('\0');
  r.topic = index;
  r.line = topic.line;
  return r;
}

Record ParagraphRecord(const Paragraph& paragraph, std::size_t index) {
  // Text and formatting alternate: one string of data2 before each command.
  Bytes commands;
  std::string strings;
  std::string pending;
  std::vector<std::pair<std::size_t, std::string>> jumps;
  auto command = [&](std::initializer_list<unsigned> bytes) {
    strings += pending;
    strings.push_back('\0');
    pending.clear();
    for (unsigned b : bytes) Put8(commands, b);
  };
  const unsigned font = paragraph.style == Paragraph::Style::Title     ? kTitleFont
                        : paragraph.style == Paragraph::Style::Heading ? kHeadingFont
                                                                       : kBodyFont;
  command({0x80, font & 0xFF, font >> 8});
  for (const Span& span : paragraph.spans) {
    if (span.target.empty()) {
      pending += span.text;
      continue;
    }
    command({0xE3});  // jump to a topic; the hash of its context id follows
    jumps.push_back({commands.size(), span.target});
    Put32(commands, 0);
    pending += span.text;
    command({0x89});  // end of the jump's text
  }
  command({0x82});  // end of paragraph
  command({0xFF});  // end of formatting

  Record r;
  r.type = kDisplayText;
  r.topic = index;
  r.line = paragraph.line;
  r.data2 = strings;
  PutPackedLong(r.data1, static_cast<std::uint32_t>(strings.size()));  // size of the text
  PutPackedWord(r.data1, static_cast<unsigned>(strings.size()));       // characters it counts for
  Put8(r.data1, 0x00);
  Put8(r.data1, 0x80);
  Put16(r.data1, 0);  // paragraph id
  Put16(r.data1, 0);  // paragraph format: nothing beyond the defaults follows
  const std::size_t shift = r.data1.size();
  for (auto& jump : jumps) r.jumps.push_back({jump.first + shift, jump.second});
  PutBytes(r.data1, commands);
  return r;
}

std::uint32_t RecordSize(const Record& r) {
  return kLinkHeader + static_cast<std::uint32_t>(r.data1.size() + r.data2.size());
}

struct TopicLayout {
  Bytes file;                          // |TOPIC
  std::vector<std::uint32_t> offsets;  // each topic's TOPICOFFSET
};

TopicLayout LayOutTopics(const HelpSource& help) {
  std::vector<Record> records;
  std::vector<std::size_t> headers;
  for (std::size_t t = 0; t < help.topics.size(); ++t) {
    headers.push_back(records.size());
    records.push_back(TopicHeaderRecord(help.topics[t], t));
    for (const Paragraph& p : help.topics[t].paragraphs) records.push_back(ParagraphRecord(p, t));
  }
  // The last record carries no data: it only ends the chain.
  Record end;
  end.type = kTopicHeader;
  end.data1.assign(28, 0xFF);
  Set32(end.data1, 0, 0);
  end.topic = help.topics.size();
  records.push_back(end);

  // Records never straddle two blocks: one that does not fit starts the next block.
  std::uint32_t block = 0, used = 0, characters = 0;
  for (Record& r : records) {
    const std::uint32_t size = RecordSize(r);
    if (size > kBlockData)
      throw WriteError(r.line, "paragraph too long for a topic block (" + std::to_string(size) + " bytes, at most " +
                                   std::to_string(kBlockData) + ")");
    if (used + size > kBlockData) {
      ++block;
      used = 0;
      characters = 0;
    }
    r.block = block;
    r.pos = TopicPos(block, used);
    r.characters = characters;
    used += size;
    if (r.type == kDisplayText) characters += static_cast<std::uint32_t>(r.data2.size());
  }

  TopicLayout layout;
  for (std::size_t t = 0; t < help.topics.size(); ++t) {
    const Record& h = records[headers[t]];
    layout.offsets.push_back(TopicOffset(h.block, h.characters));
  }

  for (std::size_t i = 0; i < records.size(); ++i) {
    Record& r = records[i];
    for (const auto& jump : r.jumps) Set32(r.data1, jump.first, ContextHash(jump.second));
    if (r.type != kTopicHeader || r.topic == help.topics.size()) continue;
    const std::size_t first = headers[r.topic];
    const std::size_t last = r.topic + 1 < headers.size() ? headers[r.topic + 1] : records.size() - 1;
    std::uint32_t size = 0;
    for (std::size_t k = first; k < last; ++k) size += RecordSize(records[k]);
    Set32(r.data1, 0, size);   // bytes of the whole topic
    Set32(r.data1, 4, kNone);  // no browse sequence
    Set32(r.data1, 8, kNone);
    Set32(r.data1, 12, static_cast<std::uint32_t>(r.topic));                // topic number
    Set32(r.data1, 16, kNone);                                              // no non-scrolling region
    Set32(r.data1, 20, first + 1 < last ? records[first + 1].pos : kNone);  // scrolling region
    Set32(r.data1, 24, r.topic + 1 < headers.size() ? records[headers[r.topic + 1]].pos : kNone);
  }

  const std::uint32_t blocks = records.back().block + 1;
  Bytes& out = layout.file;
  out.assign(static_cast<std::size_t>(blocks) * kBlockSize, 0);
  std::uint32_t lastHeader = kNone;
  std::size_t next = 0;
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::size_t base = static_cast<std::size_t>(b) * kBlockSize;
    Set32(out, base, next == 0 ? kNone : records[next - 1].pos);  // last record of the previous block
    Set32(out, base + 4, records[next].pos);                      // first record of this block
    Set32(out, base + 8, lastHeader);                             // last topic header before this block
    for (; next < records.size() && records[next].block == b; ++next) {
      const Record& r = records[next];
      Bytes link;
      Put32(link, RecordSize(r));
      Put32(link, static_cast<std::uint32_t>(r.data2.size()));
      Put32(link, next == 0 ? kNone : records[next - 1].pos);
      Put32(link, next + 1 < records.size() ? records[next + 1].pos : kNone);
      Put32(link, kLinkHeader + static_cast<std::uint32_t>(r.data1.size()));
      Put8(link, r.type);
      PutBytes(link, r.data1);
      link.insert(link.end(), r.data2.begin(), r.data2.end());
      std::copy(link.begin(), link.end(), out.begin() + base + kBlockHeader + (r.pos - TopicPos(b, 0)));
      if (r.type == kTopicHeader && r.topic < help.topics.size()) lastHeader = r.pos;
    }
  }
  return layout;
}

Bytes SystemFile(const HelpSource& help, std::uint32_t contents) {
  Bytes b;
  Put16(b, 0x036C);  // magic
  Put16(b, 33);      // minor version: Windows 95 era viewer
  Put16(b, 1);       // major version
  Put32(b, 0);       // build date: left out, so that builds are reproducible
  Put16(b, 0);       // topic blocks are not compressed
  auto record = [&b](unsigned type, const Bytes& data) {
    Put16(b, type);
    Put16(b, static_cast<unsigned>(data.size()));
    PutBytes(b, data);
  };
  Bytes title;
  PutZ(title, help.title);
  record(1, title);
  Bytes start;
  Put32(start, contents);
  record(3, start);
  Bytes charset;
  Put16(charset, 128);  // SHIFTJIS_CHARSET: the texts are in code page 932
  record(11, charset);
  return b;
}

Bytes FontFile(const HelpSource& help) {
  constexpr unsigned kFaceLength = 32;
  struct Descriptor {
    unsigned attributes;  // bit 0: bold
    unsigned points;
  };
  const Descriptor fonts[] = {
      {0, static_cast<unsigned>(help.fontPoints)},      // kBodyFont
      {1, static_cast<unsigned>(help.fontPoints + 4)},  // kTitleFont
      {1, static_cast<unsigned>(help.fontPoints + 1)},  // kHeadingFont
  };
  if (help.fontFace.size() >= kFaceLength) throw WriteError(0, "font face name longer than 31 bytes");
  Bytes b;
  Put16(b, 1);                               // face names
  Put16(b, sizeof fonts / sizeof fonts[0]);  // descriptors
  Put16(b, 8);                               // where the face names start
  Put16(b, 8 + kFaceLength);                 // where the descriptors start
  std::string face = help.fontFace;
  face.resize(kFaceLength, '\0');
  b.insert(b.end(), face.begin(), face.end());
  for (const Descriptor& f : fonts) {
    Put8(b, f.attributes);
    Put8(b, f.points * 2);                     // half points
    Put8(b, 1);                                // family: modern (fixed pitch, like the Gothic faces)
    Put16(b, 0);                               // face name 0
    Put8(b, 0), Put8(b, 0), Put8(b, 0);        // text colour: black
    Put8(b, 255), Put8(b, 255), Put8(b, 255);  // background: white
  }
  return b;
}

const BTreeLayout kIndexTree{0x0002, 2048, ""};

Bytes ContextFile(const HelpSource& help, const std::vector<std::uint32_t>& offsets) {
  std::vector<std::pair<std::int32_t, std::size_t>> hashes;
  for (std::size_t t = 0; t < help.topics.size(); ++t)
    hashes.push_back({static_cast<std::int32_t>(ContextHash(help.topics[t].id)), t});
  std::sort(hashes.begin(), hashes.end());
  std::vector<BTreeEntry> entries;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (i > 0 && hashes[i].first == hashes[i - 1].first)
      throw WriteError(help.topics[hashes[i].second].line, "context ids " + help.topics[hashes[i - 1].second].id +
                                                               " and " + help.topics[hashes[i].second].id +
                                                               " have the same hash; rename one");
    BTreeEntry e;
    Put32(e.key, static_cast<std::uint32_t>(hashes[i].first));
    e.leaf = e.key;
    Put32(e.leaf, offsets[hashes[i].second]);
    entries.push_back(e);
  }
  BTreeLayout layout = kIndexTree;
  layout.structure = "L4";
  return BuildBTree(entries, layout).bytes;
}

struct KeywordFiles {
  Bytes tree, data, map;
};

KeywordFiles KeywordIndex(const HelpSource& help, const std::vector<std::uint32_t>& offsets) {
  KeywordFiles files;
  std::vector<BTreeEntry> entries;
  // Topics lie in the file in source order, so their offsets come out sorted.
  for (const IndexEntry& word : KeywordIndexOrder(help)) {
    BTreeEntry e;
    PutZ(e.key, word.word);
    e.leaf = e.key;
    Put16(e.leaf, static_cast<unsigned>(word.topics.size()));
    Put32(e.leaf, static_cast<std::uint32_t>(files.data.size()));
    for (std::size_t topic : word.topics) Put32(files.data, offsets[topic]);
    entries.push_back(e);
  }
  BTreeLayout layout = kIndexTree;
  layout.structure = "F24";
  const BuiltBTree built = BuildBTree(entries, layout);
  files.tree = built.bytes;
  for (const auto& leaf : built.leaves) {
    Put32(files.map, leaf.second);  // number of the first keyword on the page
    Put16(files.map, leaf.first);   // the page
  }
  return files;
}

Bytes TitleFile(const HelpSource& help, const std::vector<std::uint32_t>& offsets) {
  std::vector<BTreeEntry> entries;
  for (std::size_t t = 0; t < help.topics.size(); ++t) {
    BTreeEntry e;
    Put32(e.key, offsets[t]);
    e.leaf = e.key;
    PutZ(e.leaf, help.topics[t].title);
    entries.push_back(e);
  }
  BTreeLayout layout = kIndexTree;
  layout.structure = "Lz";
  return BuildBTree(entries, layout).bytes;
}

}  // namespace

std::uint32_t ContextHash(const std::string& id) {
  // Each character has a weight; letters weigh the same in either case.
  std::uint32_t hash = 0;
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    std::uint32_t weight;
    if (c >= '1' && c <= '9')
      weight = c - '0';
    else if (c == '0')
      weight = 10;
    else if (c >= 'A' && c <= 'Z')
      weight = c - 'A' + 0x11;
    else if (c >= 'a' && c <= 'z')
      weight = c - 'a' + 0x11;
    else if (c == '.')
      weight = 0x0C;
    else if (c == '_')
      weight = 0x0D;
    else
      throw WriteError(0, std::string("context id ") + id + " has a character other than A-Z, a-z, 0-9, '_' and '.'");
    hash = hash * 43u + weight;
  }
  return hash;
}

Bytes WriteHelpFile(const HelpSource& help) {
  const TopicLayout topics = LayOutTopics(help);
  const KeywordFiles keywords = KeywordIndex(help, topics.offsets);
  // The internal files, in the order of the internal directory (byte order of the names).
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"|CONTEXT", ContextFile(help, topics.offsets)},
      {"|FONT", FontFile(help)},
      {"|KWBTREE", keywords.tree},
      {"|KWDATA", keywords.data},
      {"|KWMAP", keywords.map},
      {"|SYSTEM", SystemFile(help, topics.offsets.front())},
      {"|TOPIC", topics.file},
      {"|TTLBTREE", TitleFile(help, topics.offsets)},
  };

  Bytes out(16, 0);
  auto internalFile = [&out](const Bytes& content) {
    const auto at = static_cast<std::uint32_t>(out.size());
    Put32(out, static_cast<std::uint32_t>(content.size() + 9));  // space reserved, header included
    Put32(out, static_cast<std::uint32_t>(content.size()));      // space used
    Put8(out, 4);                                                // flags: a normal file
    PutBytes(out, content);
    return at;
  };
  std::vector<BTreeEntry> directory;
  for (const auto& file : files) {
    const std::uint32_t at = internalFile(file.second);
    BTreeEntry e;
    PutZ(e.key, file.first);
    e.leaf = e.key;
    Put32(e.leaf, at);
    directory.push_back(e);
  }
  const std::uint32_t directoryAt = internalFile(BuildBTree(directory, {0x0402, 1024, "z4"}).bytes);
  Set32(out, 0, 0x00035F3F);  // magic
  Set32(out, 4, directoryAt);
  Set32(out, 8, kNone);  // no free blocks
  Set32(out, 12, static_cast<std::uint32_t>(out.size()));
  return out;
}

}  // namespace hlpc
