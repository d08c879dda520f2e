// The settings callbacks: at any time, round trips, and every combination of
// the switches the module saved.
#include "checker/checks.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "checker/switch_variants.h"

#include <fmt/format.h>

namespace modulecheck {

namespace fs = std::filesystem;

void CheckSettingsBeforeInit(CheckSession &s) {
  AudioMaker audio;
  // The first argument picks the direction: true saves, false loads. The missing file is loaded
  // first, while no settings call has yet been made.
  if (!s.Settings(false, s.workDir / "no-such-folder" / "missing.ini") ||
      !s.Settings(true, s.File("-saved.ini")) || !s.Settings(false, s.File("-saved.ini"))) {
    return;
  }
  // A save that writes no file is not a failure here; it only changes the wording of the note.
  s.probe.Note(fs::exists(s.File("-saved.ini"))
                   ? "load of a missing file, save and load, all before init; then frames"
                   : "load of a missing file, save (which wrote no file) and load; then frames");
  if (s.Frames({100, 90, 100}, audio, 3, "after settings, before init")) {
    s.Init("after the settings calls");
    s.Frames({100, 90, 100}, audio, 2, "after init");
  }
}

void CheckSettingsRoundTrip(CheckSession &s) {
  AudioMaker audio;
  const fs::path first = s.File("-first.ini");
  const fs::path second = s.File("-second.ini");
  if (!s.Init("first") || !s.Frames({100, 90, 100}, audio, 2) || !s.Settings(true, first)) {
    return;
  }
  const std::optional<std::string> saved = ReadFile(first);
  // A missing file and an empty one are treated alike, and the check ends without a failure.
  if (!saved || saved->empty()) {
    // A module without settings may well save nothing at all.
    s.probe.Note("the module saved nothing: no settings to round-trip");
    return;
  }
  // The second save goes to a path of its own, so the first file stays as the reference and a save
  // that writes nothing cannot pass by leaving the old bytes in place.
  if (!s.Settings(false, first) || !s.Settings(true, second)) {
    return;
  }
  const std::optional<std::string> again = ReadFile(second);
  // The comparison is byte for byte, so the same settings written in another order or with other
  // spacing fail, as does a second file that cannot be read.
  if (!again || *again != *saved) {
    s.probe.Fail(fmt::format("saving what was loaded from {} gave a different file {}",
                             first.string(), second.string()));
    return;
  }
  if (s.Frames({100, 90, 100}, audio, 2, "after the round trip")) {
    s.probe.Note(fmt::format("{} bytes saved, loaded and saved again unchanged", saved->size()));
  }
}

void CheckSettingsVariants(CheckSession &s) {
  AudioMaker audio;
  const fs::path saved = s.File("-saved.ini");
  if (!s.Init("first") || !s.Settings(true, saved)) {
    return;
  }
  // A file that cannot be read is handed on as empty text.
  const std::vector<std::string> variants = SwitchVariants(ReadFile(saved).value_or(""));
  if (variants.empty()) {
    s.probe.Note("the saved file holds no True or False values to vary");
    return;
  }
  // Pitch 232 leaves 32 unused pixels after each 200-pixel row, and -300 has the rows running
  // upward.
  const Geometry sizes[] = {{100, 90, 100}, {200, 150, 232}, {300, 280, -300}, {640, 480, 640}};
  // There is no init between variants, so each one is loaded over the state the previous one left.
  // Each draws two frames at four sizes: three variants would make 24 frames.
  for (size_t v = 0; v < variants.size(); ++v) {
    // The index keeps each variant in its own file and matches the number in the label given to
    // Frames below.
    const fs::path path = s.File(fmt::format("-variant-{}.ini", v).c_str());
    if (!WriteFile(path, variants[v])) {
      s.probe.Fail(fmt::format("cannot write {}", path.string()));
      return;
    }
    if (!s.Settings(false, path)) {
      return;
    }
    for (const Geometry &g : sizes) {
      if (!s.Frames(g, audio, 2, fmt::format("switch variant {}", v))) {
        return;
      }
    }
  }
  s.probe.Note(
      fmt::format("{} combinations of the saved switches, each at 4 sizes", variants.size()));
}

} // namespace modulecheck
