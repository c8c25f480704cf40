// UTF-8 (the help source) to code page 932 (the help file and the program).
#pragma once

#include <string>

namespace hlpc {

// Converts `utf8` to CP932 in `out`. On failure returns false and puts a
// human-readable reason into `error` (naming the first character that is not
// valid UTF-8 or has no CP932 form).
bool Utf8ToCp932(const std::string& utf8, std::string& out, std::string& error);

// The way back, for outputs read as UTF-8 (the HTML help). The texts come
// from Utf8ToCp932, so a failure is the system's iconv failing; it throws.
std::string Cp932ToUtf8(const std::string& cp932);

}  // namespace hlpc
