// Zubo's version, in the form the About box shows it and in the four numbers
// of the version resource: 0.04A is 0.4.1.0 (the letter counts from A = 1, so
// that later letters compare higher). The release archives are named after
// the text (make dist reads it from here).
#ifndef ZUBO_RES_VERSION_H
#define ZUBO_RES_VERSION_H

#define ZUBO_VERSION_TEXT "0.04A"
#define ZUBO_VERSION_NUMBERS 0, 4, 1, 0

#endif
