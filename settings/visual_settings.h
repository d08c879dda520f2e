#ifndef QUILLMERE_VISUAL_SETTINGS_H
#define QUILLMERE_VISUAL_SETTINGS_H

#include "../module/callbacks.h"

// The text written under "Bug / Comments" for whoever opens the file.
extern const char *const settingsContactText;

#endif
