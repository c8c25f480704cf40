// encoder.cpp - the streaming Encoder: buffering, block scheduling, output.
//
// Input is copied into one flat buffer that holds the window (the last 2^window_bits
// bytes already encoded), the segment being parsed and at least kLookahead bytes after
// it, so the match finder always sees full-length matches except at the very end of
// the data. A segment of kSegmentNBytes is parsed as soon as it and the lookahead are
// buffered; finish() parses the rest. When the buffer is full, its contents are moved
// down by a multiple of the match finder's cycle, keeping the window.
//
// Segments hold at most kSegmentNBytes input bytes, hence fewer than 65536 codes.
// Consecutive segments share one block (one set of tables) while that is cheaper than
// separate blocks and the block stays within 65535 codes; the choice compares the
// exact bit costs of tables and codes (block_cost_bits) of both ways.
//
// Memory: buffer (4 windows + 256 KiB, 0.3-0.8 MiB), match finder (two hash tables of
// up to 256 KiB each + 16 bytes per window byte), parser scratch (~60 bytes per
// segment byte, 1 MiB) and block codes (0.3 MiB): about 2 MiB for lh5, 4 MiB for lh7.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bit_writer.h"
#include "block_writer.h"
#include "codec.h"
#include "format.h"
#include "match_finder.h"
#include "parser.h"

namespace lzh {
namespace {

constexpr uint32_t kSegmentNBytes = 16384;    // tried 4..64 KiB: 16 KiB compresses best
constexpr uint32_t kBufferRoom = 256 * 1024;  // new input taken between two slides
constexpr uint32_t kLookahead = kMaxMatch + 8;
constexpr uint32_t kSlack = 16;  // readable bytes past the data for word compares

struct Tuning {
  int depth;         // match finder: tree nodes visited per position
  int nice;          // match finder: length that ends a search
  int first_passes;  // parser: refinements for the first segment of a stream
  int later_passes;  // parser: refinements for the others
};

Tuning tuning_for(Method m) {
  switch (m) {
    case Method::lh6:
      return {32, 96, 3, 0};
    case Method::lh7:
      return {32, 96, 3, 0};
    default:
      return {24, 64, 3, 0};
  }
}

// Parsed segments grouped into blocks and written to a bit writer: the part shared
// by the streaming encoder and the encoder of one part of a member.
struct BlockSequence {
  BlockSequence(Method m, const Tuning& tuning) : mp(method_params(m)), parser(m, kSegmentNBytes) {
    parser.first_passes = tuning.first_passes;
    parser.later_passes = tuning.later_passes;
    parser.nice_len = tuning.nice;
    seg_items.reserve(kSegmentNBytes);
    pending_items.reserve(kMaxBlockCodes + kSegmentNBytes);
  }

  // Parses buf[pos, pos + nbytes) into a segment, then either appends the segment to
  // the pending block (when the two share tables more cheaply than they would pay
  // for separate ones, and the block stays within 65535 codes) or writes the pending
  // block out and starts a new one with the segment. Returns true when a block was
  // written.
  bool add_segment(const uint8_t* buf, size_t pos, uint32_t nbytes, size_t end, MatchFinder& mf) {
    parser.parse(buf, static_cast<uint32_t>(pos), nbytes, static_cast<uint32_t>(end), mf,
                 pending_items.empty() ? nullptr : &pending_stats, seg_items, seg_stats);
    uint64_t seg_cost = block_cost_bits(seg_stats, mp);
    bool wrote = false;
    if (!pending_items.empty()) {
      if (pending_items.size() + seg_items.size() <= static_cast<size_t>(kMaxBlockCodes)) {
        BlockStats merged = pending_stats;
        for (int s = 0; s < kNumC; ++s) merged.c[s] += seg_stats.c[s];
        for (int p = 0; p < kMaxP; ++p) merged.p[p] += seg_stats.p[p];
        uint64_t merged_cost = block_cost_bits(merged, mp);
        if (merged_cost <= pending_cost + seg_cost) {
          pending_items.insert(pending_items.end(), seg_items.begin(), seg_items.end());
          pending_stats = merged;
          pending_cost = merged_cost;
          return false;
        }
      }
      wrote = flush();
    }
    pending_items.swap(seg_items);
    pending_stats = seg_stats;
    pending_cost = seg_cost;
    return wrote;
  }

  // Writes the pending block, if any; returns true when it did.
  bool flush() {
    if (pending_items.empty()) return false;
    write_block(bw, mp, pending_items.data(), pending_items.size(), pending_stats, &stats);
    pending_items.clear();
    bw.flush_whole_bytes();
    return true;
  }

  MethodParams mp;
  Parser parser;
  BitWriter bw;
  std::vector<Item> seg_items, pending_items;
  BlockStats seg_stats, pending_stats;
  uint64_t pending_cost = 0;
  EncoderStats stats;
};

Method coded(Method m) { return m == Method::lh0 ? Method::lh5 : m; }

}  // namespace

struct Encoder::Impl {
  explicit Impl(Method m)
      : mp(method_params(coded(m))),
        tuning(tuning_for(m)),
        cycle(2u << mp.window_bits),
        mf(mp.window_bits, tuning.depth, tuning.nice),
        blocks(coded(m), tuning) {
    // Two cycles of history plus room for new input and the lookahead; a slide
    // keeps at least one cycle (two windows) before pos and frees whole cycles.
    buf_cap = 2 * cycle + kBufferRoom + kLookahead;
    buf.reset(new uint8_t[buf_cap + kSlack]);
    std::memset(buf.get(), 0, kSlack);
  }

  bool encode_segment(uint32_t nbytes, ByteSink& out) {
    bool wrote = blocks.add_segment(buf.get(), pos, nbytes, end, mf);
    pos += nbytes;
    return !wrote || emit(out);
  }

  bool write_pending(ByteSink& out) { return !blocks.flush() || emit(out); }

  bool emit(ByteSink& out) {
    BitWriter& bw = blocks.bw;
    if (bw.size() == 0) return true;
    if (!out.write(bw.data(), bw.size())) {
      failed = true;
      return false;
    }
    out_nbytes += bw.size();
    bw.clear_bytes();
    return true;
  }

  // Moves the buffer down by whole cycles, keeping the window before pos.
  void slide() {
    if (pos < 2 * cycle) return;  // cannot happen with a full buffer (see buf_cap)
    size_t delta = (pos - cycle) / cycle * cycle;
    std::memmove(buf.get(), buf.get() + delta, end - delta);
    pos -= delta;
    end -= delta;
    mf.slide(static_cast<uint32_t>(delta));
  }

  MethodParams mp;
  Tuning tuning;
  size_t cycle;
  MatchFinder mf;
  BlockSequence blocks;
  std::unique_ptr<uint8_t[]> buf;  // only [0, end + kSlack) is ever read
  size_t buf_cap = 0;
  size_t pos = 0;  // next byte to encode
  size_t end = 0;  // end of buffered data
  uint64_t out_nbytes = 0;
  bool failed = false;
  bool finished = false;
};

Encoder::Encoder(Method m) : impl_(new Impl(m)) {}
Encoder::~Encoder() = default;

bool Encoder::write(const uint8_t* in, size_t in_nbytes, ByteSink& out) {
  Impl& s = *impl_;
  if (s.failed || s.finished) return false;
  while (in_nbytes > 0) {
    if (s.end == s.buf_cap) s.slide();
    size_t take = std::min(in_nbytes, s.buf_cap - s.end);
    std::memcpy(s.buf.get() + s.end, in, take);
    s.end += take;
    std::memset(s.buf.get() + s.end, 0, kSlack);  // word compares may read past the data
    in += take;
    in_nbytes -= take;
    while (s.end - s.pos >= kSegmentNBytes + kLookahead) {
      if (!s.encode_segment(kSegmentNBytes, out)) return false;
    }
  }
  return true;
}

bool Encoder::finish(ByteSink& out) {
  Impl& s = *impl_;
  if (s.failed || s.finished) return false;
  s.finished = true;
  while (s.pos < s.end) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(kSegmentNBytes, s.end - s.pos));
    if (!s.encode_segment(n, out)) return false;
  }
  if (!s.write_pending(out)) return false;
  s.blocks.bw.flush_final();
  return s.emit(out);
}

uint64_t Encoder::out_nbytes() const { return impl_->out_nbytes; }

const EncoderStats& Encoder::stats() const { return impl_->blocks.stats; }

void encode_part(Method m, const uint8_t* data, size_t window_nbytes, size_t nbytes, EncodedPart& out) {
  const Tuning tuning = tuning_for(m);
  const MethodParams mp = method_params(coded(m));
  MatchFinder mf(mp.window_bits, tuning.depth, tuning.nice);
  BlockSequence blocks(coded(m), tuning);
  const size_t window = size_t{1} << mp.window_bits;
  const size_t first = window_nbytes > window ? window_nbytes - window : 0;
  const uint8_t* buf = data + first;  // positions count from the oldest window byte used
  const size_t start = window_nbytes - first;
  const size_t end = start + nbytes;
  for (size_t p = 0; p < start; ++p) mf.skip(buf, static_cast<uint32_t>(p), static_cast<uint32_t>(end - p));
  out.bytes.clear();
  for (size_t pos = start; pos < end;) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kSegmentNBytes, end - pos));
    if (blocks.add_segment(buf, pos, n, end, mf)) {
      out.bytes.insert(out.bytes.end(), blocks.bw.data(), blocks.bw.data() + blocks.bw.size());
      blocks.bw.clear_bytes();
    }
    pos += n;
  }
  blocks.flush();
  out.bytes.insert(out.bytes.end(), blocks.bw.data(), blocks.bw.data() + blocks.bw.size());
  out.tail = blocks.bw.pending_byte();
  out.tail_bits = blocks.bw.pending_bits();
  out.stats = blocks.stats;
}

bool BitJoiner::append(const EncodedPart& part, ByteSink& out) {
  if (failed_) return false;
  if (nbits_ == 0) {
    if (!put(part.bytes.data(), part.bytes.size(), out)) return false;
  } else {
    // Every byte moves down by nbits_ bits behind the pending ones.
    uint8_t scratch[16384];
    const int keep = nbits_, shift = 8 - nbits_;
    unsigned acc = acc_;
    for (size_t i = 0; i < part.bytes.size();) {
      const size_t n = std::min(sizeof scratch, part.bytes.size() - i);
      for (size_t k = 0; k < n; ++k) {
        const unsigned b = part.bytes[i + k];
        scratch[k] = static_cast<uint8_t>(acc | (b >> keep));
        acc = (b << shift) & 0xFF;
      }
      if (!put(scratch, n, out)) return false;
      i += n;
    }
    acc_ = static_cast<uint8_t>(acc);
  }
  // The part's last bits.
  if (part.tail_bits > 0) {
    const unsigned tail = part.tail;
    const int total = nbits_ + part.tail_bits;
    const unsigned merged = acc_ | (tail >> nbits_);
    if (total >= 8) {
      const uint8_t b = static_cast<uint8_t>(merged);
      if (!put(&b, 1, out)) return false;
      acc_ = static_cast<uint8_t>((tail << (8 - nbits_)) & 0xFF);
      nbits_ = total - 8;
    } else {
      acc_ = static_cast<uint8_t>(merged);
      nbits_ = total;
    }
  }
  return true;
}

bool BitJoiner::finish(ByteSink& out) {
  if (failed_) return false;
  if (nbits_ > 0) {
    const uint8_t b = acc_;
    nbits_ = 0;
    acc_ = 0;
    return put(&b, 1, out);
  }
  return true;
}

bool BitJoiner::put(const uint8_t* d, size_t n, ByteSink& out) {
  if (n == 0) return true;
  if (!out.write(d, n)) {
    failed_ = true;
    return false;
  }
  out_nbytes_ += n;
  return true;
}

}  // namespace lzh
