// Limits that `a` and `x` share, so that what one of them writes the other reads back.
//
// `a` walks folders at most kMaxDepth deep below a folder it is given, and `x` makes
// no member whose path has more than kMaxDepth components or more than
// kMaxMemberPathBytes bytes: an archive extracted by `x` can always be added again
// by `a` from the folder it was extracted to.
#pragma once
#include <cstddef>

namespace zubo {

// Folders nested below a named folder (a) and components of a member path (x).
constexpr int kMaxDepth = 200;

// Bytes of a member path as stored (CP932, '\' separated). A path this long still
// fits a POSIX path of PATH_MAX (4096) bytes when its CP932 characters take three
// bytes each in UTF-8 and a target folder of a few hundred bytes is put before it,
// and far below what a member header can hold.
constexpr size_t kMaxMemberPathBytes = 1024;

}  // namespace zubo
