// Method names to methods, in one table. A member whose method is not here (or that
// the codec cannot decode) is kept as it is by `a` and reported by `l`, `t` and `x`.
#include "methods.h"

namespace zubo {

namespace {

const MethodInfo kMethods[] = {
    {"-lh0-", lzh::Method::lh0, false, true},  {"-lh5-", lzh::Method::lh5, false, true},
    {"-lh6-", lzh::Method::lh6, false, true},  {"-lh7-", lzh::Method::lh7, false, true},
    {"-lhd-", lzh::Method::lh0, true, true},   {"-lh1-", lzh::Method::lh1, false, false},
    {"-lh4-", lzh::Method::lh4, false, false}, {"-lzs-", lzh::Method::lzs, false, false},
    {"-lz4-", lzh::Method::lz4, false, false}, {"-lz5-", lzh::Method::lz5, false, false},
    {"-pm0-", lzh::Method::pm0, false, false}, {"-pm1-", lzh::Method::pm1, false, false},
    {"-pm2-", lzh::Method::pm2, false, false},
};

}  // namespace

const char kDirMethod[] = "-lhd-";

const MethodInfo* find_method(const std::string& name) {
  for (const MethodInfo& m : kMethods) {
    if (name == m.name) return &m;
  }
  return nullptr;
}

bool looks_like_method(const uint8_t* f) {
  const bool lh_lz = f[1] == 'l' && (f[2] == 'h' || f[2] == 'z');
  const bool pm = f[1] == 'p' && f[2] == 'm';
  return f[0] == '-' && (lh_lz || pm) && f[4] == '-';
}

const char* method_name(lzh::Method m) {
  for (const MethodInfo& e : kMethods) {
    if (!e.is_dir && e.codec == m) return e.name;
  }
  return "-lh0-";
}

}  // namespace zubo
