#ifndef QUILLMERE_VISUAL_SETTINGS_H
#define QUILLMERE_VISUAL_SETTINGS_H

#include "module/module_abi.h"

// The record's two settings callbacks.
extern "C" {
int32_t QM_CALL SaveVisualSettings(const char *path);
int32_t QM_CALL LoadVisualSettings(const char *path);
}

// The text written under "Bug / Comments" for whoever opens the file.
extern const char *const settingsContactText;

#endif
