// Entry point of zubo.exe.
#include <windows.h>

#include "app/startup.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
  (void)hPrevInstance;
  (void)lpCmdLine;  // its ANSI form may hold best-fit names
  return RunZubo(hInstance, CommandLineTail(GetCommandLineW()), nCmdShow);
}
