// codec_bench - compresses each file named on the command line and reports sizes
// and speed, then decodes the result and checks it.
//
//   codec_bench [-5|-6|-7] [-r repeats] [-s] [-p threads] file...
//   codec_bench -d ORIG_NBYTES [-4|-5|-6|-7|-1|-lzs|-lz5] [-r repeats] stream...
//
// -d decodes each file as one member's compressed data (as cut from an archive)
// of ORIG_NBYTES bytes, computing its CRC-16 as a test of the archive does, and
// prints the CRC and the speed (original bytes per second, best of the repeats).
// -s adds where the bits went (tables, literals, lengths, positions, extra offset
// bits, in bytes) and the floor the same literals and matches would reach with
// ideal fractional code lengths and free tables. -p encodes with ParallelEncoder on
// that many threads (parts of 1 MiB) and also prints the compressibility trial's
// verdict.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace {

struct VecSink : lzh::ByteSink {
  std::vector<uint8_t> data;
  bool write(const uint8_t* p, size_t n) override {
    data.insert(data.end(), p, p + n);
    return true;
  }
};

struct MemSource : lzh::ByteSource {
  const std::vector<uint8_t>& data;
  size_t pos = 0;
  explicit MemSource(const std::vector<uint8_t>& d) : data(d) {}
  size_t read(uint8_t* p, size_t n) override {
    size_t k = std::min(n, data.size() - pos);
    std::memcpy(p, data.data() + pos, k);
    pos += k;
    return k;
  }
};

bool read_file(const char* path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

void print_breakdown(const lzh::EncoderStats& s) {
  auto bytes = [](double bits) { return static_cast<unsigned long long>(bits / 8 + 0.5); };
  std::printf(
      "    %llu blocks, %llu literals, %llu matches; bytes: tables %llu, literals %llu, "
      "lengths %llu, positions %llu, extra bits %llu; ideal codes, free tables: %llu\n",
      (unsigned long long)s.blocks, (unsigned long long)s.literals, (unsigned long long)s.matches, bytes(s.table_bits),
      bytes(s.literal_bits), bytes(s.length_bits), bytes(s.position_bits), bytes(s.extra_bits), bytes(s.ideal_bits));
}

// Computes the CRC-16 of what it is given and keeps nothing.
struct CrcSink : lzh::ByteSink {
  uint16_t crc = 0;
  uint64_t nbytes = 0;
  bool write(const uint8_t* p, size_t n) override {
    crc = lzh::crc16(crc, p, n);
    nbytes += n;
    return true;
  }
};

int decode_files(lzh::Method m, uint64_t orig_nbytes, int repeats, const std::vector<const char*>& files) {
  int failures = 0;
  for (const char* path : files) {
    std::vector<uint8_t> comp;
    if (!read_file(path, comp)) {
      std::fprintf(stderr, "%s: cannot read\n", path);
      return 2;
    }
    double best = 1e9;
    CrcSink sink;
    lzh::DecodeResult res = lzh::DecodeResult::ok;
    for (int r = 0; r < repeats; ++r) {
      MemSource src(comp);
      sink = CrcSink();
      auto t0 = std::chrono::steady_clock::now();
      res = lzh::decode(m, src, comp.size(), orig_nbytes, sink);
      auto t1 = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    bool good = res == lzh::DecodeResult::ok && sink.nbytes == orig_nbytes;
    if (!good) ++failures;
    std::printf("%-40s %10zu -> %10llu  crc %04x  %.3f s  %7.2f MB/s %s\n", path, comp.size(),
                (unsigned long long)sink.nbytes, sink.crc, best, orig_nbytes / best / 1e6, good ? "" : "DECODE FAILED");
  }
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  lzh::Method m = lzh::Method::lh5;
  int repeats = 1;
  bool breakdown = false;
  int threads = 0;
  std::vector<const char*> files;
  bool decode_only = false;
  uint64_t orig_nbytes = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-d") && i + 1 < argc)
      decode_only = true, orig_nbytes = std::strtoull(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "-4"))
      m = lzh::Method::lh4;
    else if (!std::strcmp(argv[i], "-1"))
      m = lzh::Method::lh1;
    else if (!std::strcmp(argv[i], "-lzs"))
      m = lzh::Method::lzs;
    else if (!std::strcmp(argv[i], "-lz5"))
      m = lzh::Method::lz5;
    else if (!std::strcmp(argv[i], "-5"))
      m = lzh::Method::lh5;
    else if (!std::strcmp(argv[i], "-6"))
      m = lzh::Method::lh6;
    else if (!std::strcmp(argv[i], "-7"))
      m = lzh::Method::lh7;
    else if (!std::strcmp(argv[i], "-r") && i + 1 < argc)
      repeats = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "-s"))
      breakdown = true;
    else if (!std::strcmp(argv[i], "-p") && i + 1 < argc)
      threads = std::atoi(argv[++i]);
    else
      files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::fprintf(stderr,
                 "usage: codec_bench [-5|-6|-7] [-r repeats] [-s] [-p threads] file...\n"
                 "       codec_bench -d ORIG_NBYTES [-4|-5|-6|-7|-1|-lzs|-lz5] [-r repeats] stream...\n");
    return 2;
  }
  if (decode_only) return decode_files(m, orig_nbytes, repeats, files);
  uint64_t total_in = 0, total_out = 0;
  double total_s = 0;
  lzh::EncoderStats sum;
  int failures = 0;
  for (const char* path : files) {
    std::vector<uint8_t> in;
    if (!read_file(path, in)) {
      std::fprintf(stderr, "%s: cannot read\n", path);
      return 2;
    }
    VecSink sink;
    lzh::EncoderStats st;
    double best = 1e9;
    for (int r = 0; r < repeats; ++r) {
      sink.data.clear();
      auto t0 = std::chrono::steady_clock::now();
      if (threads > 0) {
        lzh::ParallelEncoder enc(m, threads);
        enc.write(in.data(), in.size(), sink);
        enc.finish(sink);
        st = enc.stats();
      } else {
        lzh::Encoder enc(m);
        enc.write(in.data(), in.size(), sink);
        enc.finish(sink);
        st = enc.stats();
      }
      auto t1 = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    MemSource src(sink.data);
    VecSink back;
    lzh::DecodeResult res = lzh::decode(m, src, sink.data.size(), in.size(), back);
    bool good = res == lzh::DecodeResult::ok && back.data == in;
    if (!good) ++failures;
    std::printf("%-40s %10zu -> %10zu  %6.2f%%  %7.2f MB/s %s\n", path, in.size(), sink.data.size(),
                in.empty() ? 0.0 : 100.0 * sink.data.size() / in.size(), in.size() / best / 1e6,
                good ? "" : "ROUND TRIP FAILED");
    if (breakdown) print_breakdown(st);
    if (threads > 0) {
      lzh::CompressibilityTrial trial(m);
      for (uint64_t off : lzh::CompressibilityTrial::sample_offsets(in.size()))
        trial.add_sample(in.data() + off, std::min<size_t>(lzh::CompressibilityTrial::kSampleNBytes, in.size() - off));
      std::printf("    trial: %s\n", trial.worth_compressing() ? "worth compressing" : "store");
    }
    total_in += in.size();
    total_out += sink.data.size();
    total_s += best;
    sum += st;
  }
  std::printf("%-40s %10llu -> %10llu  %6.2f%%  %7.2f MB/s\n", "TOTAL", (unsigned long long)total_in,
              (unsigned long long)total_out, total_in ? 100.0 * total_out / total_in : 0.0, total_in / total_s / 1e6);
  if (breakdown) print_breakdown(sum);
  return failures ? 1 : 0;
}
