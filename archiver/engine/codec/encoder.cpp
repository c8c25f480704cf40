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

constexpr uint32_t kSegmentNBytes = 16384;   // tried 4..64 KiB: 16 KiB compresses best
constexpr uint32_t kBufferRoom = 256 * 1024;  // new input taken between two slides
constexpr uint32_t kLookahead = kMaxMatch + 8;
constexpr uint32_t kSlack = 16;   // readable bytes past the data for word compares

struct Tuning {
    int depth;          // match finder: tree nodes visited per position
    int nice;           // match finder: length that ends a search
    int first_passes;   // parser: refinements for the first segment of a stream
    int later_passes;   // parser: refinements for the others
};

Tuning tuning_for(Method m) {
    switch (m) {
    case Method::lh6: return {32, 96, 3, 0};
    case Method::lh7: return {32, 96, 3, 0};
    default:          return {24, 64, 3, 0};
    }
}

}  // namespace

struct Encoder::Impl {
    explicit Impl(Method m)
        : mp(method_params(m == Method::lh0 ? Method::lh5 : m)),
          tuning(tuning_for(m)),
          cycle(2u << mp.window_bits),
          mf(mp.window_bits, tuning.depth, tuning.nice),
          parser(m == Method::lh0 ? Method::lh5 : m, kSegmentNBytes) {
        // Two cycles of history plus room for new input and the lookahead; a slide
        // keeps at least one cycle (two windows) before pos and frees whole cycles.
        buf_cap = 2 * cycle + kBufferRoom + kLookahead;
        buf.reset(new uint8_t[buf_cap + kSlack]);
        std::memset(buf.get(), 0, kSlack);
        parser.first_passes = tuning.first_passes;
        parser.later_passes = tuning.later_passes;
        parser.nice_len = tuning.nice;
        seg_items.reserve(kSegmentNBytes);
        pending_items.reserve(kMaxBlockCodes + kSegmentNBytes);
    }

    // Parses the next nbytes into a segment, then either appends the segment to the
    // pending block (when the two share tables more cheaply than they would pay for
    // separate ones, and the block stays within 65535 codes) or writes the pending
    // block out and starts a new one with the segment.
    bool encode_segment(uint32_t nbytes, ByteSink& out) {
        parser.parse(buf.get(), static_cast<uint32_t>(pos), nbytes, static_cast<uint32_t>(end), mf,
                     pending_items.empty() ? nullptr : &pending_stats, seg_items, seg_stats);
        pos += nbytes;
        uint64_t seg_cost = block_cost_bits(seg_stats, mp);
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
                    return true;
                }
            }
            if (!write_pending(out)) return false;
        }
        pending_items.swap(seg_items);
        pending_stats = seg_stats;
        pending_cost = seg_cost;
        return true;
    }

    bool write_pending(ByteSink& out) {
        if (pending_items.empty()) return true;
        write_block(bw, mp, pending_items.data(), pending_items.size(), pending_stats, &stats);
        pending_items.clear();
        bw.flush_whole_bytes();
        return emit(out);
    }

    bool emit(ByteSink& out) {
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
    Parser parser;
    BitWriter bw;
    std::unique_ptr<uint8_t[]> buf;  // only [0, end + kSlack) is ever read
    size_t buf_cap = 0;
    size_t pos = 0;   // next byte to encode
    size_t end = 0;   // end of buffered data
    std::vector<Item> seg_items, pending_items;
    BlockStats seg_stats, pending_stats;
    uint64_t pending_cost = 0;
    uint64_t out_nbytes = 0;
    EncoderStats stats;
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
    s.bw.flush_final();
    return s.emit(out);
}

uint64_t Encoder::out_nbytes() const { return impl_->out_nbytes; }

const EncoderStats& Encoder::stats() const { return impl_->stats; }

}  // namespace lzh
