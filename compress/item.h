// One item of the list handed to the archiver as one command line.
#ifndef ZUBO_COMPRESS_ITEM_H
#define ZUBO_COMPRESS_ITEM_H

#include <windows.h>

// Size of a formatted command line, the terminating NUL included.
#define ZUBO_COMMAND_LINE_SIZE 1024

// The archiver command that adds `item` to the archive: the item's parent
// directory is the base directory, the rest of the item its name within the
// archive. lhdOption 1 selects the variant that also stores empty folders.
// commandLine receives at most ZUBO_COMMAND_LINE_SIZE bytes.
void FormatArchiverCommand(LPSTR commandLine, int lhdOption, LPCSTR archivePath, LPCSTR item);

// Hands one item to the archiver with the current "-lhd-" option. 1 when the
// archiver reported success; 0 when it was busy or failed, after telling the
// user in a box owned by `owner`.
int CompressItem(HWND owner, LPCSTR archivePath, LPCSTR item);

#endif
