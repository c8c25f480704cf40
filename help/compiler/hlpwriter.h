// Writes a help file from a checked help source.
#pragma once

#include <stdexcept>
#include <string>

#include "bytes.h"
#include "source.h"

namespace hlpc {

// A source that parses but cannot be written (a paragraph too long for a topic
// block, two context ids with the same hash). `line` is 0 when no line is to blame.
struct WriteError : std::runtime_error {
  WriteError(int where, const std::string& message) : std::runtime_error(message), line(where) {}
  int line;
};

// Hash of a context id as the viewer computes it to find a topic in |CONTEXT.
std::uint32_t ContextHash(const std::string& id);

Bytes WriteHelpFile(const HelpSource& help);

}  // namespace hlpc
