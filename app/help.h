// The help file: its name and the keyword of the installation topic.
// The program never reads the file; it only hands its name to the viewer.
#ifndef ZUBO_APP_HELP_H
#define ZUBO_APP_HELP_H

#define ZUBO_HELP_FILE "zubo.hlp"
#define ZUBO_HELP_INSTALL_KEYWORD "インストール"

#endif
