// The compression run: every item of the list into one archive.
#include "compress/run.h"

int g_runFailed = 0;
int g_lhdOption = 0;

void RunCompression(HWND hwndMain) { (void)hwndMain; }

void CompressThenExit(HWND hwndMain) { (void)hwndMain; }

void ReadLhdOption(HWND hwndMain) { (void)hwndMain; }
