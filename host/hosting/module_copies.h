// Fresh copies of the module, for `play` and for each GStreamer element.
// The module's whole state is static and InitVisual resets only the grid and
// the colours (the mode, the palette countdown, the emitters and the random
// generator run on), so replaying a track from its start, as a seek does, or
// starting the next track as a separate `render` would, needs a module as it
// is right after loading. The dynamic loader shares one image between loads
// of one file, so each fresh module is loaded from a private copy of the
// file, which has an image, a state and a per-thread random generator of its
// own.
//
// A copy lives on disk only from its first byte until the loader has mapped
// it; then it is removed, whatever follows. A process killed in between
// leaves its copy behind, and the next process to load one clears it.
#ifndef QUILLMERE_HOSTING_MODULE_COPIES_H
#define QUILLMERE_HOSTING_MODULE_COPIES_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "hosting/module_loader.h"

// The most bytes a module copied may have. The module is well under a MiB
// (a sanitised build a few MiB); a file far larger is no module, and copying
// it would fill the temporary folder.
inline constexpr std::uintmax_t kMaxModuleBytes = 64u << 20;

class ModuleCopies {
public:
  // settingsFile: loaded into every fresh module, as `render` loads
  // --settings.
  ModuleCopies(std::filesystem::path modulePath, std::optional<std::filesystem::path> settingsFile);

  // A module in its state right after loading, with the switches of the
  // settings file. Throws HostError as VisualModule::Load does, or when the
  // copy cannot be made: modulePath is not a regular file (a device, a pipe,
  // a folder) or has more than kMaxModuleBytes. The message names
  // modulePath, not the copy. The copy is made in the temporary folder
  // ($TMPDIR) and gone when this returns or throws.
  VisualModule Load();

private:
  std::filesystem::path modulePath_;
  std::optional<std::filesystem::path> settingsFile_;
};

// Removes from `folder` the copies that processes killed while copying left
// behind: this user's folders named as ModuleCopies names them, no longer
// held by the process that made them and older than `age`. Load calls it on
// the temporary folder once in a process's life.
void ClearStaleModuleCopies(const std::filesystem::path &folder,
                            std::chrono::seconds age = std::chrono::seconds(60));

#endif
