// Replacing a platform call for the code linked into the test executable.
//
// The program's code calls the system through the executable's import
// table; a hook overwrites one slot of that table for its lifetime, so the
// replacement sees the exact arguments and decides the result (a failure
// included). Only calls made from the executable itself (or from the one
// module named) are affected.
#ifndef ZUBO_TESTS_IAT_HOOK_H
#define ZUBO_TESTS_IAT_HOOK_H

#include <windows.h>

#include <cstring>

class ApiHook {
 public:
  // dll: the module the executable imports from ("user32.dll"), any case.
  // module: whose import table to change; NULL for the executable.
  ApiHook(const char* dll, const char* function, const void* replacement, HMODULE module = NULL);
  ~ApiHook();
  ApiHook(const ApiHook&) = delete;
  ApiHook& operator=(const ApiHook&) = delete;

  // The address the slot held before: call it to pass a call through.
  template <typename Proc>
  Proc Original() const {
    Proc proc;
    static_assert(sizeof proc == sizeof original_, "code pointer size");
    memcpy(&proc, &original_, sizeof proc);
    return proc;
  }

 private:
  void** slot_;
  void* original_;
};

// The address of a replacement function, for the constructor above.
template <typename Proc>
const void* HookTarget(Proc* replacement) {
  const void* address;
  static_assert(sizeof address == sizeof replacement, "code pointer size");
  memcpy(&address, &replacement, sizeof address);
  return address;
}

#endif
