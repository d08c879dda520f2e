// What every front end decides before it runs the module: which module,
// which switches, how many calls a second, and the spectrum gain.
#ifndef QUILLMERE_HOSTING_VISUAL_CONFIG_H
#define QUILLMERE_HOSTING_VISUAL_CONFIG_H

#include <filesystem>
#include <optional>
#include <string>

#include "analysis/gain.h"
#include "hosting/module_loader.h"

struct VisualConfig {
  std::optional<std::filesystem::path> modulePath; // empty: FindModule's default
  std::optional<std::filesystem::path> settings;   // an INI file with the switches
  int fps = 30;                                    // render calls per second
  GainChoice gain;                                 // ParseGain's
  bool verbose = false;                            // the libraries' own messages
};

// The settings file's text, after the checks every front end makes: it is a
// file, no larger than a settings file can be, and readable. Throws
// HostError naming the file.
std::string ReadCheckedSettings(const std::filesystem::path &file);

// Finds and loads the module (or the default one), checks the settings file
// exists and is no larger than a settings file can be, warns when it has no
// section for the module, and loads it into the module. Does not call Init.
// Throws HostError naming the file.
VisualModule OpenConfiguredModule(const VisualConfig &config);

#endif
