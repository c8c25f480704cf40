/*
 * Lays out key-ordered entries as a paged B+ tree in one byte buffer. Leaf pages are filled in
 * entry order and chained both ways. Each pass above them builds one level of index pages from the
 * first keys of the level below, until a single page, the root, remains. The header and then every
 * page, padded to the page size, are written last, so page n starts at 38 + n times the page size.
 */
#include "btree.h"

#include <stdexcept>

namespace hlpc {
namespace {

constexpr std::size_t kLeafHeader = 8;   // unused bytes, entries, previous page, next page
constexpr std::size_t kIndexHeader = 6;  // unused bytes, entries, first child page
constexpr unsigned kNoPage = 0xFFFF;

struct Page {
  Bytes body;  // entries only
  unsigned entries = 0;
  bool leaf = true;
  unsigned previous = kNoPage;  // leaf: previous leaf; index: first child
  unsigned next = kNoPage;      // leaf only
};

struct Child {
  unsigned page;
  Bytes firstKey;
};

}  // namespace

BuiltBTree BuildBTree(const std::vector<BTreeEntry>& entries, const BTreeLayout& layout) {
  const std::size_t size = layout.pageSize;
  std::vector<Page> pages;
  std::vector<Child> level;
  BuiltBTree built;

  // Leaves, filled in order.
  pages.emplace_back();
  // An empty entry list still gets one empty leaf page, which becomes the root of a one-level
  // tree.
  level.push_back({0, entries.empty() ? Bytes{} : entries.front().key});
  built.leaves.push_back({0, 0});
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Bytes& leaf = entries[i].leaf;
    if (kLeafHeader + leaf.size() > size) throw std::runtime_error("a B-tree entry is larger than a page");
    // An entry that would overflow the current leaf starts the next page, numbered by its position
    // in pages; e.g. with 2048-byte pages, a leaf holding 2030 bytes takes no 20-byte entry, since
    // 8 + 2030 + 20 exceeds 2048.
    if (kLeafHeader + pages.back().body.size() + leaf.size() > size) {
      const unsigned number = static_cast<unsigned>(pages.size());
      pages.back().next = number;
      Page fresh;
      fresh.previous = number - 1;
      pages.push_back(fresh);
      level.push_back({number, entries[i].key});
      built.leaves.push_back({static_cast<std::uint16_t>(number), static_cast<std::uint32_t>(i)});
    }
    PutBytes(pages.back().body, leaf);
    ++pages.back().entries;
  }

  // Index levels above the leaves until one page remains: the root.
  unsigned levels = 1;
  while (level.size() > 1) {
    std::vector<Child> upper;
    Page index;
    index.leaf = false;
    index.previous = level.front().page;
    // The index page under construction is pushed next, so its number is the current page count;
    // each index page's first child needs no key entry and goes into previous.
    upper.push_back({static_cast<unsigned>(pages.size()), level.front().firstKey});
    for (std::size_t i = 1; i < level.size(); ++i) {
      Bytes entry = level[i].firstKey;
      Put16(entry, level[i].page);
      if (kIndexHeader + index.body.size() + entry.size() > size) {
        pages.push_back(index);
        index = Page{};
        index.leaf = false;
        index.previous = level[i].page;
        upper.push_back({static_cast<unsigned>(pages.size()), level[i].firstKey});
        continue;
      }
      PutBytes(index.body, entry);
      ++index.entries;
    }
    pages.push_back(index);
    level = upper;
    ++levels;
  }
  // Page numbers are written in 16 bits and 0xFFFF means no page, so at most 0xFFFE pages can be
  // addressed.
  if (pages.size() > 0xFFFE) throw std::runtime_error("a B-tree has too many pages");

  Bytes& out = built.bytes;
  Put16(out, 0x293B);
  Put16(out, layout.flags);
  Put16(out, layout.pageSize);
  std::string structure = layout.structure;
  structure.resize(16, '\0');
  out.insert(out.end(), structure.begin(), structure.end());
  Put16(out, 0);                                        // must be zero
  Put16(out, static_cast<unsigned>(pages.size() - 1));  // page splits
  Put16(out, level.front().page);                       // root page
  Put16(out, kNoPage);                                  // must be -1
  Put16(out, static_cast<unsigned>(pages.size()));      // total pages
  Put16(out, levels);
  Put32(out, static_cast<std::uint32_t>(entries.size()));

  for (const Page& page : pages) {
    const std::size_t header = page.leaf ? kLeafHeader : kIndexHeader;
    Put16(out, static_cast<unsigned>(size - header - page.body.size()));
    Put16(out, page.entries);
    Put16(out, page.previous);
    if (page.leaf) Put16(out, page.next);
    PutBytes(out, page.body);
    out.resize(out.size() + size - header - page.body.size(), 0);
  }
  return built;
}

}  // namespace hlpc
