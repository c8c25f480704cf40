// Where the archive goes: the Save As dialog and the folder it opens in.
#ifndef ZUBO_COMPRESS_TARGET_H
#define ZUBO_COMPRESS_TARGET_H

#include <windows.h>

// Asks for the archive path in the Save As dialog, owned by `owner`.
// `path` (MAX_PATH bytes) holds the starting folder on entry and the chosen
// path on return, "" when none was chosen. *errorCode receives 0 after a
// choice or a cancel, the common-dialog extended error code after a failure.
// 1 when a path was chosen, else 0.
int ChooseArchivePath(HWND owner, LPSTR path, int* errorCode);

// Name of the platform constant for a common-dialog extended error code;
// NULL for a code that has none. The texts are static.
LPCSTR CommDlgErrorName(int code);

// Cuts the path (a buffer of MAX_PATH bytes) back to its parent directory,
// in place: its text up to and including the last separator ('\' or '/'),
// or the drive alone ("C:") when it has none. A three-character path (a drive
// root such as "E:\") stays as it is. Double-byte characters of the ANSI code
// page are skipped whole, so a trail byte 0x5C is never a separator.
void ParentDirectory(LPSTR path);

// The parent directory of the list's first item into buffer (MAX_PATH
// bytes); "" for an empty list.
void ReadFirstItemDirectory(HWND list, LPSTR buffer);

#endif
