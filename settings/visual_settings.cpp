#include "visual_settings.h"

const char *const settingsContactText = "";

// Not stored yet.
extern "C" int32_t QM_CALL SaveVisualSettings(const char *) { return 1; }
extern "C" int32_t QM_CALL LoadVisualSettings(const char *) { return 1; }
