// A stand-in for the archiver library, for the program's tests.
//
// It exports the nine entry points the program binds, answers with scripted
// results and records every call, plus a few control functions (Double*)
// through which a test sets the script and reads the record. Built once
// complete and once for each entry point it can lack.
#include <windows.h>

#include "unlha32.h"

#include <string>
#include <vector>

namespace {

struct UnlhaCall {
  HWND owner;
  std::string commandLine;
  DWORD outputSize;
};

BOOL g_running = FALSE;
BOOL g_cursorModeResult = TRUE;
std::vector<int> g_results;  // result of the n-th Unlha call; 0 past the end
std::vector<UnlhaCall> g_calls;
int g_getRunningCalls = 0;
std::vector<BOOL> g_cursorModeCalls;
DWORD g_cursorInterval = 80;
BOOL g_backgroundMode = FALSE;
BOOL g_cursorMode = FALSE;

}  // namespace

extern "C" {

// ---- the library's entry points
WORD WINAPI UnlhaGetVersion(void) { return 100; }
BOOL WINAPI UnlhaGetRunning(void) {
  ++g_getRunningCalls;
  return g_running;
}
BOOL WINAPI UnlhaGetBackGroundMode(void) { return g_backgroundMode; }
BOOL WINAPI UnlhaSetBackGroundMode(BOOL mode) {
  g_backgroundMode = mode;
  return TRUE;
}
BOOL WINAPI UnlhaGetCursorMode(void) { return g_cursorMode; }
BOOL WINAPI UnlhaSetCursorMode(BOOL mode) {
  g_cursorModeCalls.push_back(mode);
  if (g_cursorModeResult) g_cursorMode = mode;
  return g_cursorModeResult;
}
WORD WINAPI UnlhaGetCursorInterval(void) { return static_cast<WORD>(g_cursorInterval); }
BOOL WINAPI UnlhaSetCursorInterval(WORD interval) {
  g_cursorInterval = interval;
  return TRUE;
}
int WINAPI Unlha(HWND owner, LPCSTR commandLine, LPSTR output, DWORD outputSize) {
  (void)output;
  const size_t index = g_calls.size();
  g_calls.push_back({owner, commandLine ? commandLine : "", outputSize});
  return index < g_results.size() ? g_results[index] : 0;
}

// ---- control functions for the tests
void WINAPI DoubleSetRunning(BOOL running) { g_running = running; }
void WINAPI DoubleSetCursorModeResult(BOOL result) { g_cursorModeResult = result; }
void WINAPI DoubleScriptResults(const int* results, int count) { g_results.assign(results, results + count); }
int WINAPI DoubleCallCount(void) { return static_cast<int>(g_calls.size()); }
LPCSTR WINAPI DoubleCommandLine(int index) {
  return index >= 0 && index < DoubleCallCount() ? g_calls[index].commandLine.c_str() : NULL;
}
HWND WINAPI DoubleOwner(int index) { return index >= 0 && index < DoubleCallCount() ? g_calls[index].owner : NULL; }
DWORD WINAPI DoubleOutputSize(int index) {
  return index >= 0 && index < DoubleCallCount() ? g_calls[index].outputSize : 0xFFFFFFFF;
}
int WINAPI DoubleGetRunningCalls(void) { return g_getRunningCalls; }
int WINAPI DoubleCursorModeCalls(void) { return static_cast<int>(g_cursorModeCalls.size()); }

}  // extern "C"
