// The processors of the calling process, for the engine's thread count
// (processors.h): the processors its affinity mask allows (GetProcessAffinityMask,
// which covers the process's processor group), and UNLHA_THREADS read from the
// process's environment as it is now (GetEnvironmentVariableA: the C runtime's own
// copy of the environment would miss a value the caller set after loading us).
#include <windows.h>

#include <string>

#include "win32_filesystem.h"

namespace zubo {

namespace {

unsigned affinity_count() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  unsigned n = 0;
  for (; process_mask; process_mask &= process_mask - 1) ++n;
  return n ? n : 1;
}

}  // namespace

Processors Win32FileSystem::processors() {
  Processors p;
  p.count = affinity_count();
  const char* const name = "UNLHA_THREADS";
  SetLastError(ERROR_SUCCESS);
  const DWORD need = GetEnvironmentVariableA(name, nullptr, 0);  // its length and the NUL
  if (need == 0) {
    p.fixed = GetLastError() != ERROR_ENVVAR_NOT_FOUND;  // set, but empty
    return p;
  }
  std::string value(need, '\0');
  const DWORD n = GetEnvironmentVariableA(name, &value[0], need);
  value.resize(n < need ? n : 0);
  p.fixed = true;
  p.fixed_text = value;
  return p;
}

}  // namespace zubo
