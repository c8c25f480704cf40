// test_encoders.cpp - see test_encoders.h. Written from the format's description,
// independently of the decoders: the adaptive code and the position code of lh1
// are built here again, and the block methods go through the codec's block writer
// (proven on its own by the lh5 interop tests) with the tokens given.
#include "test_encoders.h"

#include <cassert>
#include <cstring>
#include <memory>

#include "codec/bit_writer.h"
#include "codec/block_writer.h"
#include "codec/format.h"

namespace codec_test {
namespace {

// lz5's ring before the first byte, by ring position: 0 x 13, 1 x 13, ... 255 x 13,
// then 0 up to 255, 255 down to 0, 128 zeros, 110 spaces, and zeros to the end.
Bytes lz5_ring() {
  Bytes r;
  for (int v = 0; v < 256; ++v) r.insert(r.end(), 13, static_cast<uint8_t>(v));
  for (int v = 0; v < 256; ++v) r.push_back(static_cast<uint8_t>(v));
  for (int v = 255; v >= 0; --v) r.push_back(static_cast<uint8_t>(v));
  r.insert(r.end(), 128, 0);
  r.insert(r.end(), 110, 0x20);
  r.resize(4096, 0);
  return r;
}

// The ring by position, turned to oldest first for a first write at start.
Bytes oldest_first(const Bytes& ring, uint32_t start) {
  Bytes b(ring.begin() + start, ring.end());
  b.insert(b.end(), ring.begin(), ring.begin() + start);
  return b;
}

// lh1's adaptive code of 314 symbols, kept as the decoder must keep it: nodes in
// order of count, each internal node's children side by side.
class Lh1Code {
 public:
  static constexpr int kSyms = 314, kNodes = 2 * kSyms - 1, kRoot = kNodes - 1;

  Lh1Code() {
    for (int s = 0; s < kSyms; ++s) {
      node_[s] = {1, kNodes + s};
      up_[kNodes + s] = s;
    }
    for (int n = kSyms; n < kNodes; ++n) {
      int a = 2 * (n - kSyms);
      node_[n] = {node_[a].count + node_[a + 1].count, a};
      up_[a] = up_[a + 1] = n;
    }
    node_[kNodes] = {0xFFFF, 0};
  }

  void put(int sym, lzh::BitWriter& bw) {
    std::vector<uint32_t> path;  // leaf to root; 1 = the second child
    for (int n = up_[kNodes + sym]; n != kRoot; n = up_[n])
      path.push_back(static_cast<uint32_t>(n - node_[up_[n]].child));
    for (size_t k = path.size(); k-- > 0;) bw.put(path[k], 1);
    count(sym);
  }

 private:
  struct Node {
    uint32_t count;
    int child;  // the first of two children, or kNodes + a leaf's symbol
  };

  void relink(int n) {
    int c = node_[n].child;
    up_[c] = n;
    if (c < kNodes) up_[c + 1] = n;
  }

  void count(int sym) {
    if (node_[kRoot].count == 0x8000) halve();
    for (int n = up_[kNodes + sym];; n = up_[n]) {
      uint32_t c = ++node_[n].count;
      int last = n;  // the last node still at n's old count
      while (node_[last + 1].count < c) ++last;
      if (last != n) {
        std::swap(node_[n].child, node_[last].child);
        node_[n].count = node_[last].count;
        node_[last].count = c;
        relink(n);
        relink(last);
        n = last;
      }
      if (n == kRoot) break;
    }
  }

  void halve() {
    Node leaves[kSyms];
    int k = 0;
    for (int n = 0; n < kNodes; ++n) {
      if (node_[n].child >= kNodes) leaves[k++] = {(node_[n].count + 1) / 2, node_[n].child};
    }
    // Merge the leaves (in order) with the new nodes, each placed after every node
    // of no larger count.
    std::vector<Node> order(leaves, leaves + kSyms);
    for (int a = 0; order.size() < static_cast<size_t>(kNodes); a += 2) {
      Node parent{order[a].count + order[a + 1].count, a};
      size_t at = order.size();
      while (order[at - 1].count > parent.count) --at;
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), parent);
    }
    for (int n = 0; n < kNodes; ++n) node_[n] = order[n];
    for (int n = 0; n < kNodes; ++n) relink(n);
  }

  Node node_[kNodes + 1];   // the last is a sentinel above every count
  int up_[kNodes + kSyms];  // parent of node n, and of leaf s at kNodes + s
};

void put_lh1_distance(lzh::BitWriter& bw, uint32_t distance) {
  // Upper six bits of distance - 1: values 0 | 1-3 | 4-11 | 12-23 | 24-47 | 48-63
  // get codes of 3 | 4 | 5 | 6 | 7 | 8 bits, canonical in order of value.
  static const int kLast[] = {0, 3, 11, 23, 47, 63};
  uint32_t v = (distance - 1) >> 6, code = 0, first = 0;
  int nbits = 3;
  for (int group = 0;; ++group, ++nbits) {
    if (v <= static_cast<uint32_t>(kLast[group])) {
      code += v - first;
      break;
    }
    code = (code + static_cast<uint32_t>(kLast[group]) - first + 1) << 1;
    first = static_cast<uint32_t>(kLast[group]) + 1;
  }
  bw.put(code, nbits);
  bw.put((distance - 1) & 63, 6);
}

Bytes finish(lzh::BitWriter& bw) {
  bw.flush_final();
  return Bytes(bw.data(), bw.data() + bw.size());
}

}  // namespace

std::vector<Token> literals(const Bytes& data) {
  std::vector<Token> t;
  for (uint8_t b : data) t.push_back(lit(b));
  return t;
}

LzssModel model_of(lzh::Method m) {
  switch (m) {
    case lzh::Method::lh1:
      return {4096, 3, 60, 4096 - 60, Bytes(4096, 0x20)};
    case lzh::Method::lzs:
      return {2048, 2, 17, 2048 - 17, Bytes(2048, 0x20)};
    case lzh::Method::lz5:
      return {4096, 3, 18, 4096 - 18, oldest_first(lz5_ring(), 4096 - 18)};
    case lzh::Method::lh4:
      return {4096, 3, 256, 0, Bytes(4096, 0x20)};
    default:
      return {8192, 3, 256, 0, Bytes(8192, 0x20)};
  }
}

std::vector<Token> greedy_parse(const LzssModel& model, const Bytes& data) {
  Bytes h = model.initial;
  h.insert(h.end(), data.begin(), data.end());
  std::vector<int64_t> head(1 << 16, -1), prev(h.size(), -1);
  auto hash = [&](size_t i) { return ((h[i] * 2654435761u) ^ (h[i + 1] * 40503u) ^ h[i + 2]) & 0xFFFF; };
  auto insert = [&](size_t i) {
    if (i + 2 >= h.size()) return;
    uint32_t k = hash(i);
    prev[i] = head[k];
    head[k] = static_cast<int64_t>(i);
  };
  for (size_t i = 0; i < model.initial.size(); ++i) insert(i);
  std::vector<Token> out;
  for (size_t i = model.initial.size(); i < h.size();) {
    size_t best = 0, best_distance = 0;
    size_t max_len = std::min<size_t>(model.max_len, h.size() - i);
    if (i + 2 < h.size()) {
      int chain = 512;
      for (int64_t j = head[hash(i)]; j >= 0 && chain-- > 0; j = prev[j]) {
        size_t distance = i - static_cast<size_t>(j);
        if (distance > model.ring_nbytes) break;
        size_t len = 0;
        while (len < max_len && h[static_cast<size_t>(j) + len] == h[i + len]) ++len;
        if (len > best) best = len, best_distance = distance;
      }
    }
    if (best >= model.min_len) {
      out.push_back(match(static_cast<uint32_t>(best), static_cast<uint32_t>(best_distance)));
      for (size_t k = 0; k < best; ++k) insert(i + k);
      i += best;
    } else {
      out.push_back(lit(h[i]));
      insert(i);
      ++i;
    }
  }
  return out;
}

Bytes expand(const LzssModel& model, const std::vector<Token>& tokens) {
  Bytes h = model.initial;
  for (const Token& t : tokens) {
    if (t.len == 0) {
      h.push_back(t.byte);
      continue;
    }
    assert(t.distance >= 1 && t.distance <= model.ring_nbytes);
    size_t from = h.size() - t.distance;
    for (size_t k = 0; k < t.len; ++k) h.push_back(h[from + k]);
  }
  return Bytes(h.begin() + static_cast<std::ptrdiff_t>(model.initial.size()), h.end());
}

uint32_t distance_to(const LzssModel& model, uint64_t out_pos, uint32_t ring_pos) {
  uint32_t n = model.ring_nbytes;
  uint32_t d = static_cast<uint32_t>((model.start + out_pos + n - ring_pos) % n);
  return d == 0 ? n : d;
}

Bytes encode_tokens(lzh::Method m, const std::vector<Token>& tokens, size_t block_codes) {
  const LzssModel model = model_of(m);
  lzh::BitWriter bw;
  uint64_t out_pos = 0;
  auto ring_pos = [&](const Token& t) { return (model.start + out_pos - t.distance) & (model.ring_nbytes - 1); };
  switch (m) {
    case lzh::Method::lh1: {
      auto code = std::make_unique<Lh1Code>();
      for (const Token& t : tokens) {
        if (t.len == 0) {
          code->put(t.byte, bw);
        } else {
          assert(t.len >= 3 && t.len <= 60);
          code->put(static_cast<int>(256 + t.len - 3), bw);
          put_lh1_distance(bw, t.distance);
        }
      }
      return finish(bw);
    }
    case lzh::Method::lzs:
      for (const Token& t : tokens) {
        if (t.len == 0) {
          bw.put(1, 1);
          bw.put(t.byte, 8);
          ++out_pos;
        } else {
          assert(t.len >= 2 && t.len <= 17);
          bw.put(0, 1);
          bw.put(static_cast<uint32_t>(ring_pos(t)), 11);
          bw.put(t.len - 2, 4);
          out_pos += t.len;
        }
      }
      return finish(bw);
    case lzh::Method::lz5: {
      Bytes out;
      for (size_t i = 0; i < tokens.size(); i += 8) {
        size_t flag_at = out.size();
        out.push_back(0);
        for (size_t k = 0; k < 8 && i + k < tokens.size(); ++k) {
          const Token& t = tokens[i + k];
          if (t.len == 0) {
            out[flag_at] |= static_cast<uint8_t>(1 << k);
            out.push_back(t.byte);
            ++out_pos;
          } else {
            assert(t.len >= 3 && t.len <= 18);
            uint64_t pos = ring_pos(t);
            out.push_back(static_cast<uint8_t>(pos));
            out.push_back(static_cast<uint8_t>(((pos >> 4) & 0xF0) | (t.len - 3)));
            out_pos += t.len;
          }
        }
      }
      return out;
    }
    default: {
      const lzh::MethodParams mp = lzh::method_params(m);
      std::vector<lzh::Item> items;
      lzh::BlockStats stats;
      for (size_t i = 0; i < tokens.size(); i += block_codes) {
        items.clear();
        stats.clear();
        for (size_t k = i; k < tokens.size() && k < i + block_codes; ++k) {
          const Token& t = tokens[k];
          lzh::Item it;
          if (t.len == 0) {
            it = {t.byte, 0};
          } else {
            assert(t.len >= 3 && t.len <= 256 && t.distance <= (1u << mp.window_bits));
            it = {static_cast<uint16_t>(t.len + 253), static_cast<uint16_t>(t.distance - 1)};
            ++stats.p[lzh::offset_p_symbol(it.offset)];
          }
          ++stats.c[it.csym];
          items.push_back(it);
        }
        lzh::write_block(bw, mp, items.data(), items.size(), stats, nullptr);
      }
      return finish(bw);
    }
  }
}

}  // namespace codec_test
