// The compression run: every item of the list into one archive.
#ifndef ZUBO_COMPRESS_RUN_H
#define ZUBO_COMPRESS_RUN_H

#include <windows.h>

// 1 when the last run was cancelled, failed in its dialog or stopped at an
// item; 0 when it went through. Cleared at the start of each run.
extern int g_runFailed;
// Index of the command format: 1 while the "-lhd-" button is checked.
extern int g_lhdOption;

// IDM_COMPRESS: the run.
void RunCompression(HWND hwndMain);
// IDM_COMPRESS_EXIT: compress, then close when every item succeeded.
void CompressThenExit(HWND hwndMain);
// IDM_LHD_OPTION: takes over the state of the "-lhd-" button.
void ReadLhdOption(HWND hwndMain);

#endif
