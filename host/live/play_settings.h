// The module's four display switches as `play` keeps them: in one INI file
// that outlives the run, which the module itself reads and writes through
// its settings callbacks. The module has no other way in and no way to ask
// what a switch holds, so the file is the one record of the switches: a
// toggle writes the file and has the module load it.
#ifndef QUILLMERE_HOST_PLAY_SETTINGS_H
#define QUILLMERE_HOST_PLAY_SETTINGS_H

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/module_loader.h"

// The module's keys, in its order; keys 1 to 4 of the window toggle them.
inline constexpr std::array<const char *, 4> kSwitchKeys = {
    "Resize Image Buffer",
    "Double The Unsized Buffer",
    "Secondary Blending On None Resized Buffer",
    "Secondary Blending On Resized Buffer",
};

// $XDG_CONFIG_HOME/quillmere/quillmere.ini, or ~/.config/quillmere/... when
// XDG_CONFIG_HOME is unset or empty (or not absolute, as the XDG rules ask).
// Throws HostError when neither variable gives a place.
std::filesystem::path DefaultSettingsPath();

// The value of key in section of an INI text, matched as the module matches
// them (letter case and blanks around names ignored): true for a value that
// starts with T or t, false for F or f, nothing otherwise or when missing.
std::optional<bool> IniSwitch(std::string_view text, std::string_view section,
                              std::string_view key);

// The text with key in section set to "True" or "False", and nothing else
// changed; the key, or the section and the key, are added at its end when
// missing.
std::string WithIniSwitch(std::string_view text, std::string_view section, std::string_view key,
                          bool value);

class SwitchSettings {
public:
  // Creates the file's folder, loads the file into the module when it
  // exists, then has the module save its switches there, so the file holds
  // all four from the start. Throws HostError naming the file when the
  // folder cannot be made or the file is not written.
  SwitchSettings(const VisualModule &module, std::filesystem::path file);

  const std::filesystem::path &File() const { return file_; }

  // What switch `index` (0 .. 3) holds, as the file says.
  bool Get(std::size_t index) const;
  // Writes the file with the switch flipped and loads it into the module,
  // where it takes effect at the next render call. Returns the new value.
  bool Toggle(std::size_t index, const VisualModule &module);

private:
  std::string Read() const;

  std::filesystem::path file_;
  std::string section_;
};

#endif
