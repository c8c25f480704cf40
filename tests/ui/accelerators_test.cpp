// The accelerator table: each key, as the message loop passes it through
// TranslateAcceleratorA, reaches the main window as its command.
#include <gtest/gtest.h>

#include <vector>

#include "res/resource.h"
#include "tests/ui/main_window.h"

namespace {

std::vector<WORD> g_commands;
Subclass* g_subclass = nullptr;
LRESULT CALLBACK RecordCommands(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && HIWORD(wParam) == 1) {  // from an accelerator: kept, not run
    g_commands.push_back(LOWORD(wParam));
    return 0;
  }
  return g_subclass->Pass(hwnd, message, wParam, lParam);
}

void SetModifiers(BYTE control, BYTE alt) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_CONTROL] = control;
  keys[VK_MENU] = alt;
  SetKeyboardState(keys);
}

TEST(Accelerators, EveryKeyGivesItsCommand) {
  HWND main = StartMainWindow();
  ASSERT_NE(nullptr, main);
  AppendListItem(g_hList, "C:\\a.txt");  // the list's commands are enabled with an item
  Subclass spy(main, RecordCommands);
  g_subclass = &spy;
  const struct {
    const char* key;
    WORD vk;
    BYTE fVirt;
    WORD command;
  } cases[] = {
      {"Ctrl+S", 'S', FVIRTKEY | FCONTROL, IDM_COMPRESS},
      {"Ctrl+A", 'A', FVIRTKEY | FCONTROL, IDM_COMPRESS_EXIT},
      {"Ctrl+C", 'C', FVIRTKEY | FCONTROL, IDM_CLEAR_LIST},
      {"Alt+X", 'X', FVIRTKEY | FALT, IDM_EXIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    g_commands.clear();
    const bool alt = (c.fVirt & FALT) != 0;
    SetModifiers((c.fVirt & FCONTROL) ? 0x80 : 0, alt ? 0x80 : 0);
    const UINT scan = MapVirtualKeyA(c.vk, 0);
    // With Alt down the key comes as a system key, context bit set.
    const UINT keyDown = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
    MSG msg = {main, keyDown, c.vk, static_cast<LPARAM>(1 | (scan << 16) | (alt ? 0x20000000 : 0)), 0, {0, 0}};
    EXPECT_TRUE(TranslateAcceleratorA(main, g_hAccel, &msg));
    SetModifiers(0, 0);
    EXPECT_EQ(std::vector<WORD>{c.command}, g_commands);
  }
  // Every entry of the table is one of the cases above.
  std::vector<ACCEL> table(CopyAcceleratorTableA(g_hAccel, NULL, 0));
  ASSERT_FALSE(table.empty());
  CopyAcceleratorTableA(g_hAccel, table.data(), static_cast<int>(table.size()));
  for (const ACCEL& a : table) {
    bool covered = false;
    for (const auto& c : cases)
      covered = covered || (a.key == c.vk && (a.fVirt & ~0x80) == c.fVirt && a.cmd == c.command);
    EXPECT_TRUE(covered) << "key " << a.key << " flags " << int(a.fVirt) << " command " << a.cmd;
  }
}

}  // namespace
