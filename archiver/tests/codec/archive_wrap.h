// archive_wrap.h - a codec stream wrapped in the smallest LZH archive, and the
// independent decoders run on it as black boxes, for the codec's interop tests.
#ifndef ZUBO_CODEC_ARCHIVE_WRAP_H
#define ZUBO_CODEC_ARCHIVE_WRAP_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "test_util.h"

namespace codec_test {

inline bool have_tool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One member, level-0 header (method, sizes, CRC-16 of data), then the
// end-of-archive byte.
inline Bytes level0_archive(lzh::Method m, const std::string& name, const Bytes& data, const Bytes& comp) {
  Bytes h;
  std::string method = std::string("-") + method_name(m) + "-";
  h.insert(h.end(), method.begin(), method.end());
  put32(h, static_cast<uint32_t>(comp.size()));
  put32(h, static_cast<uint32_t>(data.size()));
  put32(h, 0x00210000);  // 1980-01-01 00:00:00, MS-DOS format (time low, date high)
  h.push_back(0x20);     // attribute
  h.push_back(0);        // header level
  h.push_back(static_cast<uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  uint16_t crc = lzh::crc16(0, data.data(), data.size());
  h.push_back(static_cast<uint8_t>(crc));
  h.push_back(static_cast<uint8_t>(crc >> 8));
  uint8_t sum = 0;
  for (uint8_t b : h) sum = static_cast<uint8_t>(sum + b);
  Bytes a;
  a.reserve(2 + h.size() + comp.size() + 1);
  a.push_back(static_cast<uint8_t>(h.size()));
  a.push_back(sum);
  a.insert(a.end(), h.begin(), h.end());
  a.insert(a.end(), comp.begin(), comp.end());
  a.push_back(0);
  return a;
}

inline std::string temp_dir() {
  char tmpl[] = "/tmp/lzh_interop_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

inline bool read_whole(const std::string& path, Bytes& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Writes `arc` as a.lzh into a new folder, runs extract_cmd (a printf format
// whose %s is the archive's name) there, and reads back member.bin. Returns the
// command's exit status; *extracted tells whether member.bin was there.
inline int extract_member(const Bytes& arc, const char* extract_cmd, Bytes& got, bool* extracted) {
  std::string dir = temp_dir();
  *extracted = false;
  if (dir.empty()) return -1;
  {
    std::ofstream f(dir + "/a.lzh", std::ios::binary);
    f.write(reinterpret_cast<const char*>(arc.data()), static_cast<std::streamsize>(arc.size()));
  }
  char cmd[512];
  std::snprintf(cmd, sizeof cmd, extract_cmd, "a.lzh");
  int rc = std::system(("cd " + dir + " && " + cmd).c_str());
  *extracted = read_whole(dir + "/member.bin", got);
  std::system(("rm -rf " + dir).c_str());
  return rc;
}

}  // namespace codec_test

#endif  // ZUBO_CODEC_ARCHIVE_WRAP_H
