// The method names of member headers ("-lh5-", "-lhd-", ...) and what each means
// to the archiver: the one table between header bytes and the codec.
#pragma once
#include <cstdint>
#include <string>

#include "codec/codec.h"

namespace zubo {

struct MethodInfo {
  const char* name;   // the five characters of the header's method field
  lzh::Method codec;  // how the member's data is decoded (unused for folders)
  bool is_dir;        // -lhd-: a folder, no data
  bool written;       // one of the methods `a` writes
};

// The entry for a method field, or nullptr for a method not in the table.
const MethodInfo* find_method(const std::string& name);

// True when the five bytes at `field` have the shape of a method name ("-lh?-",
// "-lz?-", "-pm?-"): how a member header is told from other bytes, whether or not
// the method is one we know.
bool looks_like_method(const uint8_t* field);

// The header name of a codec method.
const char* method_name(lzh::Method m);

// The folder method's name.
extern const char kDirMethod[];

}  // namespace zubo
