// How long a test waits for any one state before it gives up: generous, for a
// machine busy with other work, and reached only when the state never comes.
// The scripts that run the tests set ZUBO_WAIT_SECONDS (scaled there by how much
// slower than its host an emulated guest runs); 120 s when it is not set.
#pragma once
#include <windows.h>

inline DWORD ZuboPatienceMs() {
  char text[16] = "";
  const DWORD length = GetEnvironmentVariableA("ZUBO_WAIT_SECONDS", text, sizeof text);
  DWORD seconds = 0;
  if (length > 0 && length < sizeof text) {
    for (const char* p = text; *p >= '0' && *p <= '9' && seconds < 100000; ++p) seconds = seconds * 10 + (*p - '0');
  }
  return (seconds > 0 ? seconds : 120) * 1000;
}
