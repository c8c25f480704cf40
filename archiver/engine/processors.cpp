// The thread count and memory budget of an update (processors.h): pure rules over
// what the platform reported, so that they are tested without a platform.
#include "processors.h"

#include <algorithm>

namespace zubo {

Status thread_count(const Processors& p, unsigned& threads) {
  if (!p.fixed) {
    threads = std::min(std::max(p.count, 1u), kMaxThreads);
    return Status::success();
  }
  // Digits only: no sign, no spaces, no leading zeros that would make "08" mean 8
  // here and something else to a reader of the setting.
  const std::string& t = p.fixed_text;
  bool digits = !t.empty() && t.size() <= 3 && t[0] != '0' &&
                std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  unsigned n = digits ? static_cast<unsigned>(std::stoul(t)) : 0;
  if (n < 1 || n > kMaxThreads) return Status::fail(kErrBadSwitch, "UNLHA_THREADS=" + t);
  threads = n;
  return Status::success();
}

uint64_t memory_budget_nbytes(unsigned threads) {
  return kBudgetBaseNBytes + kBudgetPerThreadNBytes * std::max(threads, 1u);
}

}  // namespace zubo
