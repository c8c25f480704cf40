// B+ trees as the help viewer reads them: a 38-byte header followed by pages
// of a fixed size; leaf pages hold the entries in order and are chained both
// ways, index pages lead from a key to the page whose entries start there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

namespace hlpc {

struct BTreeEntry {
  Bytes key;   // the key as index pages store it
  Bytes leaf;  // the whole leaf entry: key followed by the value
};

struct BTreeLayout {
  std::uint16_t flags;     // 0x0002, plus 0x0400 for the internal directory
  std::uint16_t pageSize;  // 1024 for the directory, 2048 for the others
  std::string structure;   // e.g. "z4": what one entry is made of
};

struct BuiltBTree {
  Bytes bytes;
  // For each leaf page, in order: its page number and the index of its first entry.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> leaves;
};

// Builds the tree over `entries`, which must already be in key order.
BuiltBTree BuildBTree(const std::vector<BTreeEntry>& entries, const BTreeLayout& layout);

}  // namespace hlpc
