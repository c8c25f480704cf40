// Identifiers of the program's commands, controls and resources.
#ifndef ZUBO_RES_RESOURCE_H
#define ZUBO_RES_RESOURCE_H

// Commands (menu items, accelerators and toolbar buttons share them)
#define IDM_COMPRESS 200
#define IDM_COMPRESS_EXIT 201
#define IDM_EXIT 202
#define IDM_CLEAR_LIST 210
#define IDM_HELP_TOPICS 220
#define IDM_ABOUT 221
#define IDM_LHD_OPTION 500

// Child controls of the main window
#define IDC_TOOLBAR 10000
#define IDC_STATUS 10001
#define IDC_LIST 10002

// Controls of the About box
#define IDC_ABOUT_VERSION 400
#define IDC_ABOUT_NOTICE 401

// Resources
#define IDI_APP 1
#define IDR_MAINMENU 2
#define IDR_ACCEL 3
#define IDD_ABOUT 4
#define IDB_TOOLBAR 5

// String table: menu help for the system menu and its commands
#define IDS_SYSMENU 0
#define IDS_SC_RESTORE 1
#define IDS_SC_MOVE 2
#define IDS_SC_SIZE 3
#define IDS_SC_MINIMIZE 4
#define IDS_SC_MAXIMIZE 5
#define IDS_SC_CLOSE 6
// String table: menu help for the menu bar's popups
#define IDS_FILE_MENU 100
#define IDS_EDIT_MENU 101
#define IDS_HELP_MENU 102
// Entries 200 to 221 and 500 share the numbers of their commands.

#endif
