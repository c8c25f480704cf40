// decoder.cpp - decode() for the stored methods (-lh0-, -lz4-, -pm0-) and the block
// format of -lh4- to -lh7-; it hands the older LZSS methods to their own files
// (decoders.h).
//
// Safety argument, in the order things can go wrong with crafted input:
//  - Reading: BitReader never reads more than comp_nbytes and pads with zeros after
//    the end; every loop below checks overrun() per code, so a stream that ends early
//    stops as "truncated" within a few codes.
//  - Tables: every count is checked against its alphabet size before use, a length
//    above 16 or a zero run past the alphabet is rejected, and a code that is not
//    complete (Kraft sum != 1) is rejected, so table lookups always land on a symbol.
//  - Output: a match longer than what is left of orig_nbytes is rejected, and so is
//    a block that still holds codes once orig_nbytes are written; a match offset is
//    < 2^(num_p-1) <= 64 KiB by construction, one beyond the method's window (lh4's
//    P alphabet reaches 8 KiB, its window is 4 KiB) is rejected, and the history
//    ring (64 KiB, initially all 0x20) covers every window, so copies never leave it.
//  - Time: each code produces at least one byte, each block has >= 1 code, so the
//    work is bounded by orig_nbytes plus the table sizes per block.
// Memory is fixed: the ring (64 KiB), the reader's buffer (16 KiB) and small tables.
#include <cstring>

#include "bit_reader.h"
#include "codec.h"
#include "decoders.h"
#include "format.h"

namespace lzh {
namespace {

// Canonical Huffman decoding table: a direct lookup on the next kLookupBits bits,
// and for longer codes a walk over the per-length first codes.
class HuffTable {
 public:
  static constexpr int kLookupBits = 10;

  // Single-symbol (count-0) form: sym is returned without reading any bit.
  void set_single(int sym) { single_ = sym; }

  // Builds from lens[0..n); false if a length exceeds 16 or the code is not complete.
  bool build(const uint8_t* lens, int n) {
    single_ = -1;
    uint32_t count[kMaxCodeBits + 1] = {};
    for (int s = 0; s < n; ++s) {
      if (lens[s] > kMaxCodeBits) return false;
      ++count[lens[s]];
    }
    count[0] = 0;
    uint32_t kraft = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) kraft += count[len] << (kMaxCodeBits - len);
    if (kraft != (1u << kMaxCodeBits)) return false;
    uint32_t code = 0, index = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      first_code_[len] = code;
      first_index_[len] = index;
      count_[len] = count[len];
      code = (code + count[len]) << 1;
      index += count[len];
    }
    uint32_t next_index[kMaxCodeBits + 1];
    std::memcpy(next_index, first_index_, sizeof next_index);
    for (auto& e : lookup_) e = kSlow;
    for (int s = 0; s < n; ++s) {
      int len = lens[s];
      if (!len) continue;
      uint32_t idx = next_index[len]++;
      sorted_[idx] = static_cast<uint16_t>(s);
      if (len <= kLookupBits) {
        uint32_t c = first_code_[len] + (idx - first_index_[len]);
        uint32_t lo = c << (kLookupBits - len), hi = (c + 1) << (kLookupBits - len);
        uint16_t entry = static_cast<uint16_t>((s << 5) | len);
        for (uint32_t k = lo; k < hi; ++k) lookup_[k] = entry;
      }
    }
    return true;
  }

  int decode(BitReader& br) const {
    if (single_ >= 0) return single_;
    br.need(kMaxCodeBits);
    uint32_t v = br.peek(kMaxCodeBits);
    uint16_t e = lookup_[v >> (kMaxCodeBits - kLookupBits)];
    if (e != kSlow) {
      br.consume(e & 31);
      return e >> 5;
    }
    for (int len = kLookupBits + 1; len <= kMaxCodeBits; ++len) {
      uint32_t c = v >> (kMaxCodeBits - len);
      uint32_t rel = c - first_code_[len];
      if (rel < count_[len]) {
        br.consume(len);
        return sorted_[first_index_[len] + rel];
      }
    }
    return 0;  // unreachable for a complete code
  }

 private:
  static constexpr uint16_t kSlow = 0xFFFF;
  int single_ = -1;
  uint16_t lookup_[1 << kLookupBits];
  uint32_t first_code_[kMaxCodeBits + 1] = {};
  uint32_t first_index_[kMaxCodeBits + 1] = {};
  uint32_t count_[kMaxCodeBits + 1] = {};
  uint16_t sorted_[kNumC];
};

enum class Status { ok, corrupt };

// T or P lengths in the "pt" form (see block_writer.cpp).
Status read_pt_table(BitReader& br, int num_syms, int count_bits, int special, HuffTable& table) {
  uint32_t n = br.get(count_bits);
  if (n == 0) {
    uint32_t sym = br.get(count_bits);
    if (sym >= static_cast<uint32_t>(num_syms)) return Status::corrupt;
    table.set_single(static_cast<int>(sym));
    return Status::ok;
  }
  if (n > static_cast<uint32_t>(num_syms)) return Status::corrupt;
  uint8_t lens[kNumT > kMaxP ? kNumT : kMaxP] = {};
  for (uint32_t i = 0; i < n;) {
    uint32_t len = br.get(3);
    if (len == 7) {
      while (br.get(1)) {
        if (++len > kMaxCodeBits) return Status::corrupt;
      }
    }
    lens[i++] = static_cast<uint8_t>(len);
    if (static_cast<int>(i) == special) {
      uint32_t zeros = br.get(2);
      if (i + zeros > static_cast<uint32_t>(num_syms)) return Status::corrupt;
      i += zeros;  // lens[] is already zero there
    }
    if (br.overrun()) return Status::ok;  // caller reports truncation
  }
  return table.build(lens, num_syms) ? Status::ok : Status::corrupt;
}

Status read_c_table(BitReader& br, const HuffTable& t, HuffTable& c) {
  uint32_t n = br.get(kCCountBits);
  if (n == 0) {
    uint32_t sym = br.get(kCCountBits);
    if (sym >= static_cast<uint32_t>(kNumC)) return Status::corrupt;
    c.set_single(static_cast<int>(sym));
    return Status::ok;
  }
  if (n > static_cast<uint32_t>(kNumC)) return Status::corrupt;
  uint8_t lens[kNumC] = {};
  for (uint32_t i = 0; i < n;) {
    int sym = t.decode(br);
    if (br.overrun()) return Status::ok;
    if (sym <= 2) {
      uint32_t zeros = sym == 0 ? 1 : sym == 1 ? br.get(4) + 3 : br.get(9) + 20;
      if (i + zeros > static_cast<uint32_t>(kNumC)) return Status::corrupt;
      i += zeros;
    } else {
      lens[i++] = static_cast<uint8_t>(sym - 2);
    }
  }
  return c.build(lens, kNumC) ? Status::ok : Status::corrupt;
}

// Ring of the last 64 KiB of output, flushed to the sink each time it fills.
class History {
 public:
  explicit History(ByteSink& out) : out_(out) { std::memset(ring_, 0x20, sizeof ring_); }
  bool put(uint8_t b) {
    ring_[pos_++] = b;
    return pos_ < kSize ? true : flush();
  }
  bool copy(uint32_t offset, uint32_t len) {
    uint32_t from = (pos_ - offset - 1) & (kSize - 1);
    if (from + len <= kSize && pos_ + len < kSize) {
      // Neither side wraps and no flush is due: a plain forward copy (which
      // also repeats the pattern when the regions overlap, offset < len).
      uint8_t* d = ring_ + pos_;
      const uint8_t* src = ring_ + from;
      uint32_t k = 0;
      if (offset == 0) {
        std::memset(d, *src, len);  // a run of one byte
        k = len;
      } else if (offset >= 7) {
        // Eight bytes at a time: a piece never overlaps what it reads.
        for (; k + 8 <= len; k += 8) std::memcpy(d + k, src + k, 8);
      }
      for (; k < len; ++k) d[k] = src[k];
      pos_ += len;
      return true;
    }
    while (len--) {
      ring_[pos_++] = ring_[from];
      from = (from + 1) & (kSize - 1);
      if (pos_ == kSize && !flush()) return false;
    }
    return true;
  }
  bool flush() {
    if (pos_ > flushed_ && !out_.write(ring_ + flushed_, pos_ - flushed_)) return false;
    flushed_ = pos_;
    if (pos_ == kSize) pos_ = flushed_ = 0;
    return true;
  }

 private:
  static constexpr uint32_t kSize = 1u << 16;
  ByteSink& out_;
  uint32_t pos_ = 0, flushed_ = 0;
  uint8_t ring_[kSize];
};

DecodeResult decode_stored(ByteSource& in, uint64_t comp_nbytes, uint64_t orig_nbytes, ByteSink& out) {
  if (comp_nbytes != orig_nbytes) return DecodeResult::corrupt;
  uint8_t buf[16384];
  while (orig_nbytes > 0) {
    size_t want = orig_nbytes < sizeof buf ? static_cast<size_t>(orig_nbytes) : sizeof buf;
    size_t got = in.read(buf, want);
    if (got == 0 || got > want) return DecodeResult::truncated;
    if (!out.write(buf, got)) return DecodeResult::sink_refused;
    orig_nbytes -= got;
  }
  return DecodeResult::ok;
}

struct DecoderState {
  DecoderState(ByteSource& in, uint64_t comp_nbytes, ByteSink& out) : br(in, comp_nbytes), hist(out) {}
  BitReader br;
  History hist;
  HuffTable t, c, p;
};

DecodeResult decode_lz(Method m, ByteSource& in, uint64_t comp_nbytes, uint64_t orig_nbytes, ByteSink& out) {
  const MethodParams mp = method_params(m);
  const uint32_t window_nbytes = 1u << mp.window_bits;
  auto st = std::unique_ptr<DecoderState>(new DecoderState(in, comp_nbytes, out));
  BitReader& br = st->br;
  History& hist = st->hist;
  uint64_t left = orig_nbytes;
  auto fail = [&](DecodeResult r) { return br.overrun() ? DecodeResult::truncated : r; };
  while (left > 0) {
    uint32_t ncodes = br.get(16);
    if (br.overrun()) return DecodeResult::truncated;
    if (ncodes == 0) return fail(DecodeResult::corrupt);
    if (read_pt_table(br, kNumT, kTCountBits, 3, st->t) != Status::ok) return fail(DecodeResult::corrupt);
    if (br.overrun()) return DecodeResult::truncated;
    if (read_c_table(br, st->t, st->c) != Status::ok) return fail(DecodeResult::corrupt);
    if (br.overrun()) return DecodeResult::truncated;
    if (read_pt_table(br, mp.num_p, mp.p_count_bits, -1, st->p) != Status::ok) return fail(DecodeResult::corrupt);
    if (br.overrun()) return DecodeResult::truncated;
    for (; ncodes > 0 && left > 0; --ncodes) {
      int c = st->c.decode(br);
      if (c < 256) {
        if (!hist.put(static_cast<uint8_t>(c))) return DecodeResult::sink_refused;
        --left;
      } else {
        uint32_t len = static_cast<uint32_t>(c) - 256 + kMinMatch;
        int p = st->p.decode(br);
        uint32_t offset = p <= 1 ? static_cast<uint32_t>(p) : (1u << (p - 1)) + br.get(p - 1);
        if (br.overrun()) return DecodeResult::truncated;
        if (len > left || offset >= window_nbytes) return DecodeResult::corrupt;
        if (!hist.copy(offset, len)) return DecodeResult::sink_refused;
        left -= len;
      }
      if (br.overrun()) return DecodeResult::truncated;
    }
    // Codes left in the block after the last byte: the stream is longer than the member.
    if (ncodes > 0) return DecodeResult::corrupt;
  }
  if (!hist.flush()) return DecodeResult::sink_refused;
  return DecodeResult::ok;
}

}  // namespace

bool can_decode(Method m) {
  switch (m) {
    case Method::lh0:
    case Method::lz4:
    case Method::pm0:
    case Method::lh4:
    case Method::lh5:
    case Method::lh6:
    case Method::lh7:
    case Method::lh1:
    case Method::lzs:
    case Method::lz5:
      return true;
    default:
      return false;
  }
}

DecodeResult decode(Method m, ByteSource& in, uint64_t comp_nbytes, uint64_t orig_nbytes, ByteSink& out) {
  if (m == Method::lh0 || m == Method::lz4 || m == Method::pm0) return decode_stored(in, comp_nbytes, orig_nbytes, out);
  if (!can_decode(m)) return DecodeResult::corrupt;
  if (orig_nbytes == 0) return DecodeResult::ok;
  switch (m) {
    case Method::lh1:
      return decode_lh1(in, comp_nbytes, orig_nbytes, out);
    case Method::lzs:
      return decode_lzs(in, comp_nbytes, orig_nbytes, out);
    case Method::lz5:
      return decode_lz5(in, comp_nbytes, orig_nbytes, out);
    default:
      return decode_lz(m, in, comp_nbytes, orig_nbytes, out);
  }
}

}  // namespace lzh
