/*
 * Patches one entry of a module's import address table for as long as an ApiHook lives. The
 * constructor finds the slot by walking the PE import directory, keeps the address the slot held,
 * and writes in the replacement. The destructor writes the kept address back.
 */
#include "tests/harness/iat_hook.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// A module of NULL means the executable. Import names (OriginalFirstThunk) and bound addresses
// (FirstThunk) are parallel arrays, so the slot at a name's index is the one to patch. Imports by
// ordinal have no name to compare and are skipped. If nothing matches, the function throws.
void** FindImportSlot(HMODULE module, const char* dll, const char* function) {
  auto* base = reinterpret_cast<BYTE*>(module ? module : GetModuleHandleA(NULL));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
  for (; desc->Name != 0; ++desc) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  throw std::runtime_error(std::string(module ? "the module" : "the test executable") + " does not import " + function +
                           " from " + dll);
}

// The table may sit in a read-only page, so it is made writable for the one write and then given
// its old protection back.
void WriteSlot(void** slot, void* value) {
  DWORD old;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

}  // namespace

ApiHook::ApiHook(const char* dll, const char* function, const void* replacement, HMODULE module)
    : slot_(FindImportSlot(module, dll, function)), original_(*slot_) {
  WriteSlot(slot_, const_cast<void*>(replacement));
}

ApiHook::~ApiHook() { WriteSlot(slot_, original_); }
