// How many threads an update runs, and how much memory it may take with them.
//
// The platform tells the facts (FileSystem::processors()): how many processors
// this process may run on (its affinity, not the machine's total) and the text of
// UNLHA_THREADS when it is set. The rules that turn them into a count live here
// once, so that the unlha tool and the DLL decide alike:
// - UNLHA_THREADS, when set, fixes the count: a whole number from 1 to
//   kMaxThreads, whatever the processors (more threads than processors is allowed,
//   for tests and measurements). Any other text is refused with kErrBadSwitch
//   before anything is read or written.
// - Otherwise the count is the processors the process may use, at most
//   kMaxThreads, at least 1.
// - The memory budget grows with the count: kBudgetBaseNBytes plus
//   kBudgetPerThreadNBytes per thread. One thread compresses one file at a time and
//   never starts a second thread for a large one.
#pragma once
#include <cstdint>
#include <string>

#include "errors.h"

namespace zubo {

// A 32-bit process has 2 GiB of addresses for its heap, stacks and the budget below.
constexpr unsigned kMaxThreads = sizeof(void*) >= 8 ? 64 : 16;
constexpr uint64_t kBudgetBaseNBytes = 16ull << 20;
constexpr uint64_t kBudgetPerThreadNBytes = 12ull << 20;

// What the platform says about the processors of this process.
struct Processors {
  unsigned count = 1;      // processors the process may run on (its affinity)
  bool fixed = false;      // UNLHA_THREADS is set ...
  std::string fixed_text;  // ... to this
};

// The number of threads for an update (1..kMaxThreads), or kErrBadSwitch naming
// UNLHA_THREADS and its text.
Status thread_count(const Processors& p, unsigned& threads);

// The memory budget of an update on `threads` threads: what its compression jobs may
// hold at once (input, output and encoder tables).
uint64_t memory_budget_nbytes(unsigned threads);

}  // namespace zubo
