// The OBS plug-in quillmere: its one source.
#include <obs-module.h>

#include "obs/quillmere_source.h"

// Gives OBS the entry points it loads the plug-in by, and registers the source type on load.
OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("quillmere", "en-US")

MODULE_EXPORT const char *obs_module_description(void) {
  return "Quillmere, a classic 2D music visualiser, drawing any OBS audio";
}

MODULE_EXPORT bool obs_module_load(void) {
  RegisterQuillmereSource();
  // Returning false would tell OBS that loading failed.
  return true;
}
