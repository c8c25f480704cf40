// Entry point of zubo.exe.
#include <windows.h>

#include "app/startup.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
  (void)hPrevInstance;
  return RunZubo(hInstance, lpCmdLine, nCmdShow);
}
