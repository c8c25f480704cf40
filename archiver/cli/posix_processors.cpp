// The processors of the unlha tool's process, for the engine's thread count
// (processors.h): the CPUs its affinity mask allows, not the machine's total, so
// that `taskset -c 0 unlha ...` or a container limited to two CPUs runs as many
// threads as it may use. UNLHA_THREADS is passed on as it is; the engine judges it.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "posix_filesystem.h"

namespace zubo {

namespace {

unsigned affinity_count() {
  // The mask grows until it holds every CPU the kernel knows (more than 1024 on
  // large machines).
  for (int ncpus = 1024; ncpus <= (1 << 16); ncpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(ncpus);
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(ncpus);
    CPU_ZERO_S(size, set);
    const int r = sched_getaffinity(0, size, set);
    const int count = r == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (r == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
    if (errno != EINVAL) break;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace

Processors PosixFileSystem::processors() {
  Processors p;
  p.count = affinity_count();
  if (const char* fixed = std::getenv("UNLHA_THREADS")) {
    p.fixed = true;
    p.fixed_text = fixed;
  }
  return p;
}

}  // namespace zubo
