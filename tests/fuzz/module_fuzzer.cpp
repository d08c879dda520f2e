// Drives the module the way any host might: calls in any order, windows of
// any size and pitch, any audio bytes and any settings file between frames.
// After every call it checks what the host can see and what the state must
// hold:
//   - no pixel outside the window changed (every buffer carries guard zones
//     above, below and beside the window, and between rows when the pitch
//     is longer than the width), whichever way the pitch runs;
//   - every window pixel the module wrote has bits 24..31 clear;
//   - after a render every cell lies within 1..restLevel, with rows 0, 126
//     and 127 and column 0 at rest; the settings hold 0 or 1, the mode
//     0..9, the countdown -1020..5000, and palette entry restLevel is black;
//   - the guard rows around the scratch image stay black;
//   - the settings callbacks leave the grid and the colours alone.
// The harness links the module's objects, so it reads the state directly.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "byte_reader.h"
#include "checker/guarded_buffer.h"
#include "fuzz_folder.h"
#include "module_state.h"

namespace {

[[noreturn]] void Fail(const char *what, long detail) {
  std::fprintf(stderr, "module fuzzer: %s (%ld)\n", what, detail);
  std::abort();
}

// Windows that sit on the edges of the module's choices of path, blanking and
// clipping; other sizes come from the input's own bytes.
constexpr int32_t interestingSizes[] = {-1,  0,   1,   2,   3,   63,  64,  100, 101,
                                        127, 128, 129, 130, 200, 254, 255, 256, 257,
                                        258, 300, 320, 480, 511, 512, 640, 700};
constexpr int32_t interestingPads[] = {0, 0, 1, 3, 64, 257};

int32_t ReadSize(ByteReader &in) {
  uint8_t pick = in.Byte();
  if (pick < 200) {
    return interestingSizes[pick % std::size(interestingSizes)];
  }
  return in.InRange(-8, 720);
}

// A host buffer with guard zones all round and in the gaps between rows: a
// window of width x height, its rows pad pixels apart beyond the width, in
// memory downwards or upwards.
modulecheck::GuardedBuffer MakeBuffer(int32_t width, int32_t height, int32_t pad, bool upward) {
  const int32_t stride = (width > 0 ? width : 0) + pad;
  return modulecheck::GuardedBuffer({width, height, upward ? -stride : stride});
}

void CheckBuffer(const modulecheck::GuardedBuffer &buffer) {
  if (const std::optional<std::string> fault = buffer.FirstFault()) {
    const modulecheck::Geometry &g = buffer.Window();
    std::fprintf(stderr, "module fuzzer: window %d x %d pitch %d: %s\n", g.width, g.height, g.pitch,
                 fault->c_str());
    std::abort();
  }
}

void CheckSettingsAndCounters() {
  const int32_t settings[] = {visualState.resizeImageBuffer, visualState.doubleUnsizedBuffer,
                              visualState.blendResized, visualState.blendUnresized};
  for (int32_t value : settings) {
    if (value != 0 && value != 1) {
      Fail("a setting holds neither 0 nor 1", value);
    }
  }
  if (visualState.mode < 0 || visualState.mode > 9) {
    Fail("mode out of 0..9", visualState.mode);
  }
  if (visualState.paletteCountdown < -1020 || visualState.paletteCountdown > 5000) {
    Fail("palette countdown out of -1020..5000", visualState.paletteCountdown);
  }
  if (visualState.paletteTable[restLevel] != 0) {
    Fail("the rest level's colour is not black", visualState.paletteTable[restLevel]);
  }
  // The blur reads the black rows on either side of the scratch image; a
  // write there would be inside the state block, where no sanitizer looks.
  const Pixel *storage = visualState.scratchStorage;
  constexpr int32_t storageSize = imageSide + imagePixels + imageSide;
  for (int32_t i = 0; i < imageSide; ++i) {
    if (storage[i] != 0 || storage[storageSize - imageSide + i] != 0) {
      Fail("a guard row of the scratch image was written, at column", i);
    }
  }
}

void CheckFieldAfterRender() {
  for (int32_t index = 0; index < gridCells; ++index) {
    const int32_t level = visualState.heightField[index];
    if (level < 1 || level > restLevel) {
      std::fprintf(stderr, "cell (%d, %d)\n", index % gridSize, index / gridSize);
      Fail("level out of 1..restLevel", level);
    }
    const int32_t x = index % gridSize;
    const int32_t y = index / gridSize;
    const bool border = y == 0 || y == gridSize - 2 || y == gridSize - 1 || x == 0;
    if (border && level != restLevel) {
      std::fprintf(stderr, "cell (%d, %d)\n", x, y);
      Fail("border cell not at rest", level);
    }
  }
}

// Where the settings files live: a folder of this process's own.
const std::string &SettingsPath() {
  static const std::string path = FuzzFolder() + "/settings.ini";
  return path;
}

void WriteFile(const std::string &path, const std::string &contents) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    Fail("cannot write the settings file", 0);
  }
  std::fwrite(contents.data(), 1, contents.size(), file);
  std::fclose(file);
}

// A settings file much like the module's own, with values that each reader
// path treats differently.
std::string StructuredSettings(ByteReader &in) {
  static const char *const keys[] = {"Resize Image Buffer", "Double The Unsized Buffer",
                                     "Secondary Blending On None Resized Buffer",
                                     "Secondary Blending On Resized Buffer"};
  static const char *const values[] = {"True", "False", "true", "FALSE", "t",  "f",
                                       "1",    "0",     "",     " True", "Tx", "yes"};
  const uint8_t shape = in.Byte();
  std::string text;
  if (shape & 1) {
    text += "[other]\nResize Image Buffer=False\n";
  }
  text += (shape & 2) ? "[quillmere :: drelk (v1.0b) {lite}]\n"
                      : "[Quillmere :: drelk (v1.0b) {lite}]\n";
  for (const char *key : keys) {
    const uint8_t pick = in.Byte();
    if (pick & 0x80) {
      continue; // key missing
    }
    text += key;
    text += (pick & 0x40) ? " = " : "=";
    text += values[pick % std::size(values)];
    text += (shape & 4) ? "\r\n" : "\n";
  }
  return text;
}

struct FieldSnapshot {
  std::unique_ptr<int32_t[]> cells{new int32_t[gridCells]};
  std::unique_ptr<Pixel[]> colours{new Pixel[paletteEntries]};

  void Take() {
    std::memcpy(cells.get(), visualState.heightField, sizeof visualState.heightField);
    std::memcpy(colours.get(), visualState.paletteTable, sizeof visualState.paletteTable);
  }
  void ExpectUnchanged(const char *call) const {
    if (std::memcmp(cells.get(), visualState.heightField, sizeof visualState.heightField) != 0 ||
        std::memcmp(colours.get(), visualState.paletteTable, sizeof visualState.paletteTable) !=
            0) {
      std::fprintf(stderr, "after %s\n", call);
      Fail("a settings call changed the grid or the colours", 0);
    }
  }
};

// Pixels one input may have rendered and checked in all, so that the search
// keeps its pace; an input's later calls beyond it are dropped.
constexpr int64_t pixelBudget = 1'000'000;

void Render(ByteReader &in, AudioFrame &frame, int64_t &budget) {
  const int32_t width = ReadSize(in);
  const int32_t height = ReadSize(in);
  const uint8_t layout = in.Byte();
  const int32_t pad = interestingPads[(layout >> 1) % std::size(interestingPads)];
  const bool upward = (layout & 1) != 0;

  const uint8_t audio = in.Byte();
  switch (audio % 4) {
  case 0: // raw bytes from the input
    in.Fill(&frame, sizeof frame);
    break;
  case 1: { // a flat spectrum and waveform: loud bass comes cheap
    const uint8_t level = in.Byte();
    std::memset(frame.waveform, in.Byte(), sizeof frame.waveform);
    std::memset(frame.spectrum, level, sizeof frame.spectrum);
    break;
  }
  case 2: // a few bytes changed in the previous frame
    for (int i = in.Byte() % 8; i > 0; --i) {
      reinterpret_cast<uint8_t *>(&frame)[in.Word() % sizeof frame] = in.Byte();
    }
    break;
  default: // the previous frame again
    break;
  }
  const int repeats = 1 + (audio >> 5);

  // The frame the module sees is an exact-size copy on the heap, so a read
  // past its end is caught.
  std::unique_ptr<AudioFrame> exact(new AudioFrame(frame));
  modulecheck::GuardedBuffer buffer = MakeBuffer(width, height, pad, upward);
  const int64_t cost = static_cast<int64_t>(buffer.Storage().size()) + gridCells;
  for (int i = 0; i < repeats && budget >= cost; ++i) {
    budget -= cost;
    const int32_t result =
        RenderVisual(buffer.Origin(), width, height, buffer.Window().pitch, exact.get());
    if (result != 1) {
      Fail("RenderVisual did not return 1", result);
    }
    CheckBuffer(buffer);
    CheckFieldAfterRender();
    CheckSettingsAndCounters();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ByteReader in(data, size);
  ResetModuleState();
  AudioFrame frame = SilentFrame();
  FieldSnapshot snapshot;
  int64_t budget = pixelBudget;

  for (int call = 0; call < 48 && !in.Empty() && budget > 0; ++call) {
    switch (in.Byte() % 7) {
    case 0:
      InitVisual();
      for (int32_t level : visualState.heightField) {
        if (level != restLevel) {
          Fail("InitVisual left a cell away from rest", level);
        }
      }
      CheckSettingsAndCounters();
      break;
    case 1:
    case 2:
      Render(in, frame, budget);
      break;
    case 3: // any bytes at all as the settings file
      WriteFile(SettingsPath(), in.Text(4096));
      snapshot.Take();
      if (LoadVisualSettings(SettingsPath().c_str()) != 1) {
        Fail("LoadVisualSettings did not return 1", 0);
      }
      snapshot.ExpectUnchanged("a load");
      CheckSettingsAndCounters();
      break;
    case 4: // a file shaped like the module's own
      WriteFile(SettingsPath(), StructuredSettings(in));
      snapshot.Take();
      LoadVisualSettings(SettingsPath().c_str());
      snapshot.ExpectUnchanged("a load");
      CheckSettingsAndCounters();
      break;
    case 5: { // save, then load the same file: the settings come back as they were
      const int32_t before[] = {visualState.resizeImageBuffer, visualState.doubleUnsizedBuffer,
                                visualState.blendResized, visualState.blendUnresized};
      snapshot.Take();
      if (SaveVisualSettings(SettingsPath().c_str()) != 1) {
        Fail("SaveVisualSettings did not return 1", 0);
      }
      LoadVisualSettings(SettingsPath().c_str());
      snapshot.ExpectUnchanged("a save and a load");
      const int32_t after[] = {visualState.resizeImageBuffer, visualState.doubleUnsizedBuffer,
                               visualState.blendResized, visualState.blendUnresized};
      if (std::memcmp(before, after, sizeof before) != 0) {
        Fail("a save and a load of the same file changed the settings", 0);
      }
      break;
    }
    default: { // the four switches as a load of "True" and "False" leaves them
      const uint8_t bits = in.Byte();
      visualState.resizeImageBuffer = bits & 1;
      visualState.doubleUnsizedBuffer = (bits >> 1) & 1;
      visualState.blendResized = (bits >> 2) & 1;
      visualState.blendUnresized = (bits >> 3) & 1;
      break;
    }
    }
  }
  return 0;
}
