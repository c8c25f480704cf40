// zubo_bench_gen SIZE_MB: writes SIZE_MB MiB of mixed content to stdout for the
// archiver benchmark: word text, CSV-like numbers, structured binary records and
// some incompressible stretches, in varying segments. Deterministic.
// zubo_bench_gen runs SIZE_MB: long runs of one byte value each (1 KiB to 1 MiB,
// values from a small set), as in disk images and sparse or padded files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

uint64_t g_state = 0x243F6A8885A308D3ull;
uint32_t next() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return static_cast<uint32_t>(g_state >> 16);
}

const char* const kWords[] = {"archive", "the",    "of",    "folder", "compress", "window",  "and",   "file",
                              "to",      "LZH",    "match", "a",      "is",       "Huffman", "block", "table",
                              "in",      "length", "code",  "data",   "header",   "name",    "list",  "program",
                              "user",    "run",    "item",  "for",    "with",     "size"};

void text(std::string& out, size_t n) {
  size_t end = out.size() + n;
  while (out.size() < end) {
    uint32_t r = next();
    // Zipf-like: short common words much more often.
    out += kWords[(r >> 8) % 4 == 0 ? r % 30 : (r >> 12) % 8];
    out += (r >> 20) % 13 == 0 ? ".\n" : " ";
  }
}

void numbers(std::string& out, size_t n) {
  size_t end = out.size() + n;
  char line[96];
  uint32_t id = next() % 100000;
  while (out.size() < end) {
    std::snprintf(line, sizeof line, "%u,%u,%u.%02u,item-%u\n", id++, next() % 50, next() % 1000, next() % 100,
                  next() % 300);
    out += line;
  }
}

void records(std::string& out, size_t n) {
  size_t end = out.size() + n;
  uint32_t key = next();
  while (out.size() < end) {
    key += next() % 16;
    uint32_t v[4] = {key, next() % 256, 0x11110000u | (next() % 64), 0};
    out.append(reinterpret_cast<const char*>(v), sizeof v);
  }
}

void noise(std::string& out, size_t n) {
  for (size_t i = 0; i < n; ++i) out += static_cast<char>(next());
}

}  // namespace

int main(int argc, char** argv) {
  const bool runs = argc == 3 && std::string(argv[1]) == "runs";
  if (argc != 2 && !runs) {
    std::fprintf(stderr, "usage: zubo_bench_gen [runs] SIZE_MB\n");
    return 2;
  }
  const uint64_t total = std::strtoull(argv[argc - 1], nullptr, 10) << 20;
  uint64_t written = 0;
  std::string buf;
  if (runs) {
    static const char kValues[] = {0, 0, 0, '\xFF', ' ', 'A', '\x55', '\n'};
    while (written < total) {
      const size_t n = std::min<uint64_t>(1024 + next() % (1 << 20), total - written);
      buf.assign(n, kValues[next() % sizeof kValues]);
      if (std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) return 1;
      written += n;
    }
    return 0;
  }
  while (written < total) {
    buf.clear();
    uint32_t kind = next() % 10;
    size_t n = 16384 + next() % (1 << 20);
    if (kind < 5)
      text(buf, n);
    else if (kind < 7)
      numbers(buf, n);
    else if (kind < 9)
      records(buf, n);
    else
      noise(buf, n / 4);
    if (buf.size() > total - written) buf.resize(static_cast<size_t>(total - written));
    if (std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) return 1;
    written += buf.size();
  }
  return 0;
}
