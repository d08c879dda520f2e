// Fresh copies of the module, for `play` and for each GStreamer element.
// The module's whole state is static and InitVisual resets only the grid and
// the colours (the mode, the palette countdown, the emitters and the random
// generator run on), so replaying a track from its start, as a seek does, or
// starting the next track as a separate `render` would, needs a module as it
// is right after loading. The dynamic loader shares one image between loads
// of one file, so each fresh module is loaded from a private copy of the
// file, which has an image, a state and a per-thread random generator of its
// own.
#ifndef QUILLMERE_HOSTING_MODULE_COPIES_H
#define QUILLMERE_HOSTING_MODULE_COPIES_H

#include <cstdint>
#include <filesystem>
#include <optional>

#include "hosting/module_loader.h"

class ModuleCopies {
public:
  // settingsFile: loaded into every fresh module, as `render` loads
  // --settings.
  ModuleCopies(std::filesystem::path modulePath, std::optional<std::filesystem::path> settingsFile);

  // A module in its state right after loading, with the switches of the
  // settings file. Throws HostError as VisualModule::Load does, or when the
  // copy cannot be made; the message names modulePath, not the copy.
  VisualModule Load();

private:
  std::filesystem::path modulePath_;
  std::optional<std::filesystem::path> settingsFile_;
};

#endif
