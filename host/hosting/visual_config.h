// What every front end decides before it runs the module: which module,
// which switches, how many calls a second, and the spectrum gain.
#ifndef QUILLMERE_HOSTING_VISUAL_CONFIG_H
#define QUILLMERE_HOSTING_VISUAL_CONFIG_H

#include <filesystem>
#include <optional>
#include <string>

#include "hosting/module_loader.h"

// How an automatic gain is measured in the first pass (analysis.h): one
// gain for the whole track (GainCalibration), or one that follows its
// passages (PassageGain).
enum class GainMeasure { Track, Passages };
inline constexpr GainMeasure kDefaultGainMeasure = GainMeasure::Passages;

// The spectrum gain: measured per track, or fixed.
struct GainChoice {
  bool automatic = true;
  float value = 0.0f;                        // when not automatic
  GainMeasure measure = kDefaultGainMeasure; // when automatic
};

struct VisualConfig {
  std::optional<std::filesystem::path> modulePath; // empty: FindModule's default
  std::optional<std::filesystem::path> settings;   // an INI file with the switches
  int fps = 30;                                    // render calls per second
  GainChoice gain;
  bool verbose = false; // the libraries' own messages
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
