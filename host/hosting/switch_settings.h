// The module's four display switches as `play` keeps them: in one INI file
// that outlives the run, which the module itself reads and writes through
// its settings callbacks. The module has no other way in and no way to ask
// what a switch holds, so the file is the one record of the switches: a
// toggle writes the file and has the module load it. When that file cannot
// be written, a stand-in for it in the temporary folder takes its place for
// the run, and the switches are not saved. A settings file that is a
// symbolic link is written where the link leads, and the link stays.
#ifndef QUILLMERE_HOSTING_SWITCH_SETTINGS_H
#define QUILLMERE_HOSTING_SWITCH_SETTINGS_H

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hosting/module_loader.h"
#include "hosting/settings_file.h"

// $XDG_CONFIG_HOME/quillmere/quillmere.ini, or ~/.config/quillmere/... when
// XDG_CONFIG_HOME is unset or empty (or not absolute, as the XDG rules ask).
// Throws HostError when neither variable gives a place.
std::filesystem::path DefaultSettingsPath();

// The value of key in section of an INI text, as the module reads it: true
// for a value that starts with T or t, false for F or f, nothing otherwise
// or when missing.
std::optional<bool> IniSwitch(std::string_view text, std::string_view section,
                              std::string_view key);

// The text with key in section set to "True" or "False" as the module would
// write it, and nothing else changed; the key is added at the end of its
// section, or the section and the key at the end of the text, when missing.
std::string WithIniSwitch(std::string_view text, std::string_view section, std::string_view key,
                          bool value);

// Has the module take each switch that holds a value, the rest left as they
// are, through the one way in it has: an INI file of their own in the
// temporary folder, loaded and then removed. For a host that sets the
// switches from its own properties rather than a file that outlives the
// run. Does nothing when none holds a value; throws HostError when the file
// cannot be written.
void LoadSwitchValues(const VisualModule &module, std::string_view section,
                      const std::array<std::optional<bool>, kSwitchCount> &values);

class SwitchSettings {
public:
  // Creates the file's folder, loads the file into the module when it
  // exists (warning about values the module ignores), then has the module
  // save its switches there, so the file holds all four from the start.
  // When the folder cannot be made or the file cannot be written (it is
  // read-only, say), warns once and uses a stand-in instead; a module that
  // saves no switches gets a warning too. Throws HostError naming the file
  // when it is far too large for a settings file (as --settings does), and
  // when not even the stand-in is written.
  SwitchSettings(const VisualModule &module, std::filesystem::path file);
  ~SwitchSettings();
  SwitchSettings(const SwitchSettings &) = delete;
  SwitchSettings &operator=(const SwitchSettings &) = delete;

  // The file the module loads the switches from: the one given, or its
  // stand-in.
  const std::filesystem::path &File() const { return file_; }
  // Whether the switches are saved in the file given.
  bool Saved() const { return standInFolder_.empty(); }

  // What switch `index` (0 .. 3) holds, as the file says.
  bool Get(std::size_t index) const;
  // Writes the file with the switch flipped and loads it into the module,
  // where it takes effect at the next render call. Returns the new value.
  // When the file can no longer be written, warns and goes on with a
  // stand-in; when not even that is written, warns and leaves the switch.
  bool Toggle(std::size_t index, const VisualModule &module);

private:
  std::string Read() const;
  // Says on stderr that the file cannot keep the switches, and why.
  void Warn(const std::string &problem) const;
  // Moves the switches to a new stand-in that holds text; false, and
  // nothing changed, when it cannot be written.
  bool UseStandIn(const std::string &text);

  std::filesystem::path file_;
  std::string section_;
  std::filesystem::path standInFolder_; // empty while the file given is used
};

#endif
