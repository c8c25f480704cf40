// Where items come from: dropped files and folders, and the command line.
//
// Both hand their paths over in UTF-16; the list and the archiver take code
// page 932. A path goes into the list only in a form that names that very
// file: its exact CP932 form, or else the 8.3 forms of its folders followed by
// its own name's exact CP932 form. An item with no such form (its own name has
// a character CP932 lacks, its folders have no 8.3 form, or the form is longer
// than a list line holds) is refused with a box that names it; the others
// go on. Best-fit forms are never used: café.txt would become cafe.txt, which
// may be another file.
#ifndef ZUBO_LIST_ITEMS_H
#define ZUBO_LIST_ITEMS_H

#include <windows.h>
#include <shellapi.h>

// WM_DROPFILES: appends every dropped path that has a list form, in order,
// refuses the others one box each, and releases the drop. A full list stops
// the rest of the drop with one warning.
void OnDropFiles(HWND hwndMain, HDROP hDrop);
// Appends the absolute paths of the command-line tail (blanks separate, quotes
// are ordinary characters) in their long form. 1 when every path was appended
// or refused with its box (or there were none), 0 when it stopped at a path it
// cannot resolve; the paths before that one stay in the list.
int AddStartupItems(HWND list, LPCWSTR tail);

#endif
