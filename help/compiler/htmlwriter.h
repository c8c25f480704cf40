// Writes the help as one HTML page: the same topics, jumps and keyword index
// as the help file, for systems that have no WinHelp viewer.
#pragma once

#include <string>

#include "source.h"

namespace hlpc {

// The page in UTF-8. Each topic is a section whose id is its context id; the
// keyword index follows the last topic under the id kIndexId.
std::string WriteHtmlPage(const HelpSource& help);

// A context id never holds '-', so the index cannot collide with a topic.
inline constexpr const char kIndexId[] = "keyword-index";

}  // namespace hlpc
