// Reads any bytes as a settings file twice, once as the host reads it and
// once through the module's settings callbacks, and says what must agree:
//   - for each switch, the host's reading (a value starting with T or F, a
//     value the module ignores, or no value) predicts what a load leaves in
//     the module, from either starting value;
//   - the host's edit of the text, as play writes a toggled switch, gives
//     exactly the bytes the module's own save writes into the file.
// The harness links the module's objects, so it reads the switches directly.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

#include "byte_reader.h"
#include "fuzz_folder.h"
#include "hosting/settings_file.h"
#include "module_state.h"
#include "settings/visual_settings.h"

namespace {

[[noreturn]] void Fail(const char *what, const std::string &text) {
  std::fprintf(stderr, "settings reader fuzzer: %s\n--- file ---\n", what);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fprintf(stderr, "\n--- end ---\n");
  std::abort();
}

int32_t VisualState::*const kFields[] = {
    &VisualState::resizeImageBuffer,
    &VisualState::doubleUnsizedBuffer,
    &VisualState::blendUnresized,
    &VisualState::blendResized,
};

const std::string &FilePath() {
  static const std::string path = FuzzFolder() + "/settings.ini";
  return path;
}

void WriteWhole(const std::string &text) {
  FILE *file = std::fopen(FilePath().c_str(), "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
      std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write the test file\n");
    std::abort();
  }
}

std::string ReadWhole() {
  std::optional<std::string> text = ReadSettingsText(FilePath());
  if (!text) {
    std::fprintf(stderr, "cannot read the test file\n");
    std::abort();
  }
  return *text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ByteReader in(data, size);
  const uint8_t start = in.Byte();
  const std::string text = in.Text(4096);
  const std::string section = QueryModule()->displayName;
  WriteWhole(text);

  // What the host reads, and what a load must leave from either start.
  std::optional<bool> read[4];
  for (size_t i = 0; i < 4; ++i) {
    const std::optional<std::string_view> value = LookUpIni(text, section, kSwitchKeys[i]).value;
    read[i] = value ? SwitchValue(*value) : std::nullopt;
  }
  for (int round = 0; round < 2; ++round) {
    ResetModuleState();
    for (size_t i = 0; i < 4; ++i) {
      visualState.*kFields[i] = ((start >> i) & 1) ^ round;
    }
    LoadVisualSettings(FilePath().c_str());
    for (size_t i = 0; i < 4; ++i) {
      const int32_t expected = read[i] ? *read[i] : ((start >> i) & 1) ^ round;
      if (visualState.*kFields[i] != expected) {
        std::fprintf(stderr, "%s: the module holds %d, the host reads %s\n", kSwitchKeys[i],
                     visualState.*kFields[i], read[i] ? (*read[i] ? "True" : "False") : "nothing");
        Fail("the host and the module read a switch differently", text);
      }
    }
  }

  // The module saves its contact text and then its four switches, each as
  // one write; the host's edits in the same order must give the same bytes.
  std::string edited = WithIniValue(text, section, "Bug / Comments", settingsContactText);
  for (size_t i = 0; i < 4; ++i) {
    edited = WithIniValue(edited, section, kSwitchKeys[i],
                          visualState.*kFields[i] != 0 ? "True" : "False");
  }
  SaveVisualSettings(FilePath().c_str());
  if (ReadWhole() != edited) {
    std::fprintf(stderr, "--- the host's edit ---\n");
    std::fwrite(edited.data(), 1, edited.size(), stderr);
    std::fprintf(stderr, "\n--- the module's save ---\n");
    const std::string saved = ReadWhole();
    std::fwrite(saved.data(), 1, saved.size(), stderr);
    Fail("the host's edit and the module's save differ", text);
  }
  return 0;
}
