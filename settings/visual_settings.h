#ifndef QUILLMERE_VISUAL_SETTINGS_H
#define QUILLMERE_VISUAL_SETTINGS_H

#include "../module/callbacks.h"

// The key names and the text written under "Bug / Comments".
extern const char *const settingsContactText;

#endif
