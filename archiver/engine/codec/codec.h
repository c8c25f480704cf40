// codec.h - compression codec for LZH member data: -lh5-, -lh6- and -lh7- both
// ways, and decoders for the older methods other archivers wrote.
//
// This is the only header the archive container needs. It knows nothing about
// archive headers, file names or CRCs of headers: it turns the bytes of one member
// into its compressed bit stream and back. Everything is portable C++17; no
// platform headers and no global state. Encoders and decoders of different members
// may run on different threads at the same time; only ParallelEncoder starts
// threads of its own.
#ifndef ZUBO_LZH_CODEC_H
#define ZUBO_LZH_CODEC_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lzh {

// Compression method of a member. The window is how far back a match may reach:
// lh5 8 KiB, lh6 32 KiB, lh7 64 KiB. lh0 is stored (a plain copy). The encoder
// writes lh5, lh6 and lh7; the others are older methods that are only decoded:
// lh4 (the lh5 format with a 4 KiB window), lh1 (LZSS with adaptive Huffman
// codes), lzs and lz5 (plain LZSS), pm1 and pm2 (PMarc's), and lz4 and pm0, which
// are stored like lh0.
enum class Method { lh0, lh5, lh6, lh7, lh1, lh4, lzs, lz4, lz5, pm0, pm1, pm2 };

// True when decode() reads the method's streams: every method but pm1 and pm2.
bool can_decode(Method m);

// Where compressed or decompressed bytes go. write() returns false to stop the
// operation (disk full, user cancelled); the codec then returns at once and does not
// call write() again for that operation.
struct ByteSink {
  virtual ~ByteSink() = default;
  virtual bool write(const uint8_t* data, size_t nbytes) = 0;
};

// Where input bytes come from. read() returns the number of bytes stored in data,
// between 1 and max_nbytes, or 0 at the end of the input (or on a read error).
struct ByteSource {
  virtual ~ByteSource() = default;
  virtual size_t read(uint8_t* data, size_t max_nbytes) = 0;
};

// ARC CRC-16 (polynomial 0x8005 reflected as 0xA001, initial value 0, no final
// inversion). Pass 0 as crc for the first chunk and the previous result for each
// following chunk: crc16(crc16(0, a, n), b, m) == crc16 of a followed by b.
uint16_t crc16(uint16_t crc, const uint8_t* data, size_t nbytes);

// Where an encoder's output bits went, summed over its blocks (for benchmarks and
// tuning; collecting them costs a few hundred operations per block).
//  table_bits     block counts and the T, C and P tables
//  literal_bits   Huffman codes of literals
//  length_bits    Huffman codes of match lengths
//  position_bits  Huffman codes of P symbols (distance classes)
//  extra_bits     the raw offset bits after P symbols
// Their sum is the stream's size in bits before the final byte's padding.
// ideal_bits is what the same codes would cost at their ideal fractional lengths
// (-log2 of each symbol's share in its block) with tables free, plus extra_bits:
// for the same codes in the same blocks, no Huffman table or table coding can get
// under it.
struct EncoderStats {
  uint64_t blocks = 0;
  uint64_t literals = 0;
  uint64_t matches = 0;
  uint64_t table_bits = 0;
  uint64_t literal_bits = 0;
  uint64_t length_bits = 0;
  uint64_t position_bits = 0;
  uint64_t extra_bits = 0;
  double ideal_bits = 0;

  // Adds another part's counts (the parts of one member, the members of a run).
  EncoderStats& operator+=(const EncoderStats& b) {
    blocks += b.blocks;
    literals += b.literals;
    matches += b.matches;
    table_bits += b.table_bits;
    literal_bits += b.literal_bits;
    length_bits += b.length_bits;
    position_bits += b.position_bits;
    extra_bits += b.extra_bits;
    ideal_bits += b.ideal_bits;
    return *this;
  }
};

// Streaming encoder of one member's data with -lh5-, -lh6- or -lh7-.
//
// Feed the data with any number of write() calls of any sizes (including 0), then
// call finish() once. Compressed bytes are handed to the sink a block at a time; a
// block holds up to 65535 codes, which is 64 KiB to 128 KiB of ordinary input but can
// be several MiB of very repetitive input, so out_nbytes() may stay unchanged for a
// while. Memory use is fixed when the encoder is constructed (about 2 MiB for lh5,
// 4 MiB for lh7) and does not grow with the input size; members larger than 4 GiB
// are fine.
//
// The stream produced is complete and decodable on its own: every Huffman table is
// complete, no code is longer than 16 bits, every block holds 1..65535 codes and no
// match refers to a position before the start of the data. An empty input produces an
// empty stream (0 bytes). Incompressible data grows by a few bytes per 64 KiB (block
// tables); the container is expected to compare out_nbytes() with the input size and
// store the member as -lh0- when that is smaller.
//
// If the sink refuses a write, write()/finish() return false and every later call
// returns false without calling the sink; so do write() and finish() after finish().
// Constructing with Method::lh0 is a usage error: the encoder then behaves as lh5.
//
// Speed (one thread, x86-64, -O2): about 12-15 MB/s on text and 25-40 MB/s on
// incompressible data with lh5; lh6 and lh7 search further and run at 60-75% of that.
// Long runs of one byte go at several hundred MB/s.
// Each member costs a fixed ~0.1 ms on top (allocation, clearing the hash heads).
class Encoder {
 public:
  explicit Encoder(Method m);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Consumes all in_nbytes bytes. Returns false if the sink refused output.
  bool write(const uint8_t* in, size_t in_nbytes, ByteSink& out);
  // Compresses what is still buffered and flushes the bit stream, padding the last
  // byte with zero bits. Call once, after the last write(). Returns false if the
  // sink refused output.
  bool finish(ByteSink& out);
  // Number of compressed bytes handed to the sink so far; after a successful
  // finish() this is the member's compressed size.
  uint64_t out_nbytes() const;
  // Breakdown of the blocks written so far.
  const EncoderStats& stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One part of a member's data encoded on its own: whole blocks whose codes may refer
// back into the bytes before the part (its window), so that parts encoded in
// parallel and joined in order by BitJoiner form one ordinary stream. The last
// tail_bits (0..7) bits of the part are the top bits of tail, not in bytes.
struct EncodedPart {
  std::vector<uint8_t> bytes;
  uint8_t tail = 0;
  int tail_bits = 0;
  EncoderStats stats;
};

// Encodes data[window_nbytes, window_nbytes + nbytes) as one part; data[0,
// window_nbytes) are the bytes just before it in the member (only the last window
// of them is used; pass all the window for the best compression, 0 for the first
// part). data must be readable 16 bytes past the part's end. nbytes may be 0 (an
// empty part). Memory as for an Encoder. No shared state: parts of one member may be
// encoded on different threads at the same time.
void encode_part(Method m, const uint8_t* data, size_t window_nbytes, size_t nbytes, EncodedPart& out);

// Joins encoded parts, in the member's order, into one stream at bit level.
class BitJoiner {
 public:
  // Hands the part's whole bytes, shifted behind the bits still pending, to the sink.
  // Returns false (now and from then on) if the sink refused.
  bool append(const EncodedPart& part, ByteSink& out);
  // Pads the last byte with zero bits and hands it over.
  bool finish(ByteSink& out);
  uint64_t out_nbytes() const { return out_nbytes_; }

 private:
  bool put(const uint8_t* d, size_t n, ByteSink& out);
  uint8_t acc_ = 0;  // pending bits, at the top
  int nbits_ = 0;
  uint64_t out_nbytes_ = 0;
  bool failed_ = false;
};

// An Encoder that cuts the data into parts of part_nbytes and encodes them on
// `threads` threads of its own, then joins them in order; the sink is called only
// from the thread that calls write() and finish(). Each part starts new blocks, so
// the stream is a little larger than Encoder's (about 0.1 % with parts of 1 MiB) and
// different from it, but decodes the same everywhere. The parts, and so the stream,
// are the same whatever the thread count. With one thread (or input of less than
// one part) every part is encoded on the calling thread, and no thread is started.
// Finished parts reach the sink in order as soon as write() or finish() runs again
// after them.
//
// Memory: about (threads + 2) x (part_nbytes + window) for input and as much for
// output, plus an Encoder's worth per thread: about 11 MiB for two threads, lh5,
// parts of 1 MiB; memory_nbytes() gives the bound.
// Errors as for Encoder; an exception thrown on a worker (std::bad_alloc) is thrown
// again from write() or finish(). The destructor stops the threads at once.
class ParallelEncoder {
 public:
  ParallelEncoder(Method m, int threads, size_t part_nbytes = size_t{1} << 20);
  // The most memory an encoder of these settings takes, for callers that budget it.
  static uint64_t memory_nbytes(Method m, int threads, size_t part_nbytes = size_t{1} << 20);
  ~ParallelEncoder();
  ParallelEncoder(const ParallelEncoder&) = delete;
  ParallelEncoder& operator=(const ParallelEncoder&) = delete;

  bool write(const uint8_t* in, size_t in_nbytes, ByteSink& out);
  bool finish(ByteSink& out);
  uint64_t out_nbytes() const;
  const EncoderStats& stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A quick guess whether compression can make data smaller, for data that is often
// already compressed (photos, archives, video): a few nanoseconds per byte instead
// of the encoder's tens. Feed samples taken from every part of a member
// (sample_offsets() says where); each is judged by its byte statistics and by the
// repeats a simple hash search finds within the method's window. A member should be
// compressed when worth_compressing(), else stored without trying. The guess errs
// towards compressing: data it calls incompressible would not shrink by more than
// a few tenths of a percent (random bytes, encrypted or well-compressed data), and
// any sample with clear gains makes the whole member worth trying.
class CompressibilityTrial {
 public:
  static constexpr size_t kSampleNBytes = 16384;
  explicit CompressibilityTrial(Method m);
  // Offsets of the samples to take from a member of total_nbytes (each sample is
  // kSampleNBytes long, or the rest of a smaller member), in increasing order: spread
  // evenly over the whole member, first and last part included.
  static std::vector<uint64_t> sample_offsets(uint64_t total_nbytes);
  void add_sample(const uint8_t* data, size_t nbytes);
  bool worth_compressing() const;
  // True once a sample showed clear gains: the member is worth compressing whatever
  // the samples not yet taken hold, so they need not be read.
  bool decided() const { return clear_gain_; }

 private:
  int window_bits_;
  double bits_ = 0;      // estimated compressed bits of the samples so far
  uint64_t nbytes_ = 0;  // their size
  bool clear_gain_ = false;
  std::vector<uint32_t> head_;
};

// Result of decode().
//  ok           exactly orig_nbytes bytes were produced and written to the sink
//  corrupt      the stream is not a valid stream of this method (bad table, count of
//               0 codes, a match reaching past orig_nbytes or beyond the method's
//               window, a block holding more codes than the data, stored sizes that
//               differ, a method decode() does not read...)
//  sink_refused the sink returned false
//  truncated    the compressed data ended (comp_nbytes reached, or the source ran
//               dry) before orig_nbytes bytes were decoded
enum class DecodeResult { ok, corrupt, sink_refused, truncated };

// Decodes one member's data: reads at most comp_nbytes bytes from in (never more,
// it may read fewer when the stream ends earlier) and writes exactly orig_nbytes
// bytes to out, or fails. Output already written before a failure is not taken
// back; the caller discards it. Crafted input can never make the decoder read or
// write out of bounds, allocate more than a fixed ~100 KiB, or run longer than in
// proportion to orig_nbytes + comp_nbytes.
//
// A match may reach into the window's contents before the first byte, as each
// method defines them: 0x20 throughout for lh1, lzs and lh4 to lh7 (as the classic
// decoders take them), lz5's own initial ring (decoder_lzss.cpp). The streams of
// lh1, lzs and lz5 carry no end mark: decoding stops after orig_nbytes, and what
// follows within comp_nbytes is ignored.
DecodeResult decode(Method m, ByteSource& in, uint64_t comp_nbytes, uint64_t orig_nbytes, ByteSink& out);

}  // namespace lzh

#endif  // ZUBO_LZH_CODEC_H
