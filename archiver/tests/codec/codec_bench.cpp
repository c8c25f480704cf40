// codec_bench - compresses each file named on the command line and reports sizes
// and speed, then decodes the result and checks it.
//
//   codec_bench [-5|-6|-7] [-r repeats] [-s] [-p threads] file...
//
// -s adds where the bits went (tables, literals, lengths, positions, extra offset
// bits, in bytes) and the floor the same literals and matches would reach with
// ideal fractional code lengths and free tables. -p encodes with ParallelEncoder on
// that many threads (parts of 1 MiB) and also prints the compressibility trial's
// verdict.
#include <chrono>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  lzh::Method m = lzh::Method::lh5;
  int repeats = 1;
  bool breakdown = false;
  int threads = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-5"))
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
    std::fprintf(stderr, "usage: codec_bench [-5|-6|-7] [-r repeats] [-s] [-p threads] file...\n");
    return 2;
  }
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
