/*
 * Builds the operations to be timed, the state each one starts from and the table that compares
 * their times. A caller takes the list from Operations, calls an operation's setUp once, then its
 * run repeatedly, and hands the times to PrintSummary, which joins them into rows by name. The
 * operations share the global visualState, so they must run one after another, each behind its own
 * setUp. Every setUp except a fill's goes through PrepareModule, which resets that state and plays
 * the fixed audio loop. Buffers, the saved grid and the audio position live in a Shared block held
 * by both halves of an operation.
 */
#include "bench_cases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "module/frame_driver.h"
#include "module/visual_state.h"
#include "module_state.h"

namespace bench {

// Names become the middle part of the benchmark names, so they must be unique and free of a slash
// at the end. PrepareCarvedGrid takes the switches of entry 3, so a row inserted before it can
// change the grid that the part benchmarks work on.
const std::vector<WindowCase> &WindowCases() {
  // Switches: resize, doubling, blendResized, blendUnresized.
  static const std::vector<WindowCase> cases = {
      {"direct-128x128", 128, 128, 1, 1, 1, 0},
      {"doubled-256x256", 256, 256, 1, 1, 1, 0},
      {"doubled-blur-256x256", 256, 256, 1, 1, 1, 1},
      {"stretched-blur-640x480", 640, 480, 1, 1, 1, 0},
      {"stretched-blur-1280x720", 1280, 720, 1, 1, 1, 0},
      {"stretched-blur-1920x1080", 1920, 1080, 1, 1, 1, 0},
      {"stretched-blur-3840x2160", 3840, 2160, 1, 1, 1, 0},
  };
  return cases;
}

namespace {

// A sine of a phase in 1/1024 turns, -32767 .. 32767, from Bhaskara's
// rational approximation: plenty for something that only has to look like
// music, and the same bytes on every build.
int32_t Sine(int32_t phase) {
  // The mask wraps any phase into one turn, negative ones included: -1 becomes 1023.
  const int32_t p = phase & 1023;
  const int32_t half = p & 511;                 // 0 .. 511 over half a turn
  // 64 bits wide because the numerator below reaches 32767 * 4 * 65536, about 8.6e9, which an
  // int32_t cannot hold.
  const int64_t x = static_cast<int64_t>(half); // x * (512 - x), peak 65536
  const int64_t product = x * (512 - x);
  const auto value = static_cast<int32_t>(32767 * 4 * product / (5 * 65536 * 4 - 4 * product));
  return p < 512 ? value : -value;
}

uint8_t Byte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// A pure function of f: the noise is seeded from the frame number alone, so a frame has the same
// bytes whichever frames were made before it.
AudioFrame MakeFrame(int32_t f) {
  AudioFrame frame;
  std::memset(&frame, 0, sizeof frame);
  const int32_t sinceBeat = f % 24;
  // 255 at the beat, about 0.6 times as loud each frame after it.
  int32_t bass = 255;
  // Integer division makes the decay end at exactly zero: 255, 153, 91, 54, 32, 19, 11, 6, 3, 1,
  // 0. From the tenth frame after a beat the bass is silent until the next one.
  for (int32_t i = 0; i < sinceBeat; ++i) {
    bass = bass * 6 / 10;
  }
  uint32_t noise = 0x9E3779B9u ^ static_cast<uint32_t>(f) * 2654435761u;
  // An xorshift step that hands out the low byte, 0 .. 255. Each call advances the state, so
  // adding or moving a call changes all the noise after it in the frame.
  auto next = [&noise] {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    return static_cast<int32_t>(noise & 0xFF);
  };
  const int32_t mid = 50 + Sine(f * 9) / 1000; // wanders 17 .. 83
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t bin = 0; bin < 256; ++bin) {
      int32_t level = 0;
      if (bin < 40) {
        // Falls off linearly across the band: on the beat bin 0 starts at 255 and bin 39 at 255 -
        // 165 = 90, before 0 .. 15 of noise. Byte cuts off what passes 255.
        level = bass - bin * bass / 60 + next() / 16;
      } else if (bin < 170) {
        level = mid + next() / 4 - bin / 8;
      } else {
        level = (256 - bin) / 4 + next() / 32;
      }
      frame.spectrum[c][bin] = Byte(level);
    }
    // Two tones, louder on the beat; the right channel a little behind.
    const int32_t loudness = 40 + bass / 3;
    for (int32_t i = 0; i < 512; ++i) {
      // The 512 * f term carries the phase on from the previous frame, so the first tone runs
      // unbroken across frame borders.
      const int32_t t = i + 512 * f + 40 * c;
      const int32_t tone = Sine(t * 7) + Sine(t * 23 + f) / 2;
      frame.waveform[c][i] = Byte(128 + tone * loudness / 49151 + next() / 32 - 4);
    }
  }
  return frame;
}

} // namespace

// Built on the first call and kept for the life of the program, so references and pointers to its
// frames stay valid. PrepareModule makes that first call during a setUp, which keeps the synthesis
// out of the timed part.
const std::vector<AudioFrame> &AudioLoop() {
  static const std::vector<AudioFrame> loop = [] {
    std::vector<AudioFrame> frames;
    for (int32_t f = 0; f < audioLoopFrames; ++f) {
      frames.push_back(MakeFrame(f));
    }
    return frames;
  }();
  return loop;
}

// Uses only the switches of the case, not its size: the warm-up always draws at 640x480. The
// switches are set after the reset, which could otherwise overwrite them, and before InitVisual
// and the first frame. The 240 warm-up frames go through the 96-frame loop two and a half times.
void PrepareModule(const WindowCase &window) {
  ResetModuleState();
  visualState.resizeImageBuffer = window.resize;
  visualState.doubleUnsizedBuffer = window.doubling;
  visualState.blendResized = window.blendResized;
  visualState.blendUnresized = window.blendUnresized;
  InitVisual();
  std::vector<Pixel> scratch(640 * 480);
  const std::vector<AudioFrame> &audio = AudioLoop();
  for (int32_t f = 0; f < warmUpFrames; ++f) {
    RenderVisual(scratch.data(), 640, 480, 640, &audio[f % audioLoopFrames]);
  }
}

// The constructor writes every pixel, so the memory is already touched before timing starts.
// Widening the width first keeps the product out of 32-bit arithmetic.
std::vector<Pixel> MakeBuffer(const WindowCase &window) {
  return std::vector<Pixel>(static_cast<size_t>(window.width) * window.height, 0x00FFFFFFu);
}

void FillBuffer(std::vector<Pixel> &buffer) { std::fill(buffer.begin(), buffer.end(), 0u); }

// Timings may come in any order and a case may lack variants. A repeated name overwrites the
// earlier time, and an unknown variant leaves its columns empty.
void PrintSummary(const std::vector<Timing> &timings) {
  struct Row {
    double fast = 0;
    double reference = 0;
    double fill = 0;
  };
  // The map sorts by key, so this list keeps the order in which cases first appeared for printing.
  std::vector<std::string> order;
  std::map<std::string, Row> rows;
  for (const Timing &t : timings) {
    // Only the last slash separates the variant: "frame/direct-128x128/fast" gives the key
    // "frame/direct-128x128" and the variant "fast". A name without a slash belongs to no row and
    // is dropped.
    const size_t cut = t.name.rfind('/');
    if (cut == std::string::npos) {
      continue;
    }
    const std::string key = t.name.substr(0, cut);
    const std::string variant = t.name.substr(cut + 1);
    if (rows.find(key) == rows.end()) {
      order.push_back(key);
    }
    Row &row = rows[key];
    if (variant == "fast") {
      row.fast = t.nanoseconds;
    } else if (variant == "reference") {
      row.reference = t.nanoseconds;
    } else if (variant == "fill") {
      row.fill = t.nanoseconds;
    }
  }
  std::printf("\n%-40s %12s %12s %12s %9s %9s\n", "case", "fast us", "reference us", "fill us",
              "fast/fill", "speed-up");
  for (const std::string &key : order) {
    const Row &row = rows[key];
    // Zero means that the variant was not timed, as for the cover frames, which have no reference
    // or fill; it prints as a dash.
    auto cell = [](double ns) {
      char text[32];
      if (ns > 0) {
        std::snprintf(text, sizeof text, "%.2f", ns / 1000.0);
      } else {
        std::snprintf(text, sizeof text, "-");
      }
      return std::string(text);
    };
    // Needs both times, which also rules out a division by zero. With fast at 500 us, reference at
    // 2000 us and fill at 250 us, the row ends in 2.00 and 4.00.
    auto ratio = [](double a, double b) {
      char text[32];
      if (a > 0 && b > 0) {
        std::snprintf(text, sizeof text, "%.2f", a / b);
      } else {
        std::snprintf(text, sizeof text, "-");
      }
      return std::string(text);
    };
    std::printf("%-40s %12s %12s %12s %9s %9s\n", key.c_str(), cell(row.fast).c_str(),
                cell(row.reference).c_str(), cell(row.fill).c_str(),
                ratio(row.fast, row.fill).c_str(), ratio(row.reference, row.fast).c_str());
  }
}

} // namespace bench

#include <memory>

#include "field/field.h"
#include "present/present.h"
#include "reference.h"

namespace bench {

namespace {

// What setUp leaves for run. Both closures hold it through a shared_ptr, so copies of an Operation
// work on the same block and it lives as long as the last of them.
struct Shared {
  std::vector<Pixel> buffer;
  std::vector<Pixel> frame; // a tall cover frame, copied out of the square
  int32_t next = 0;
  std::vector<int32_t> grid;
};

const AudioFrame &NextAudio(Shared &shared) {
  const AudioFrame &frame = AudioLoop()[shared.next % audioLoopFrames];
  ++shared.next;
  return frame;
}

// Has to come after PrepareModule, whose reset and warm-up determine the grid's contents.
void SaveGrid(Shared &shared) {
  shared.grid.assign(std::begin(visualState.heightField), std::end(visualState.heightField));
}

// Copies back as many cells as SaveGrid stored, so before the first save it changes nothing.
void RestoreGrid(const Shared &shared) {
  std::copy(shared.grid.begin(), shared.grid.end(), visualState.heightField);
}

using RenderFn = int32_t (*)(Pixel *, int32_t, int32_t, int32_t, const AudioFrame *);

int32_t ShippedRender(Pixel *pixels, int32_t width, int32_t height, int32_t pitch,
                      const AudioFrame *frame) {
  return RenderVisual(pixels, width, height, pitch, frame);
}

// The warm-up inside PrepareModule runs the shipped code for either variant, so the fast and the
// reference renderer start from the same state and hear the same audio from frame 0.
Operation FrameOperation(const WindowCase &window, const char *variant, RenderFn render) {
  auto shared = std::make_shared<Shared>();
  return Operation{std::string("frame/") + window.name + "/" + variant,
                   [shared, window] {
                     PrepareModule(window);
                     shared->buffer = MakeBuffer(window);
                     shared->next = 0;
                   },
                   [shared, window, render] {
                     render(shared->buffer.data(), window.width, window.height, window.width,
                            &NextAudio(*shared));
                   }};
}

// --fit cover as the offline clock does it: the module draws the square at
// the frame's longer side; a tall frame's middle columns are then copied
// out (a wide frame's rows are a pointer into the square). Beside the
// stretched frame of the same size, this is what cover costs.
Operation CoverOperation(const char *name, int32_t width, int32_t height) {
  auto shared = std::make_shared<Shared>();
  const int32_t side = std::max(width, height);
  const WindowCase square{name, side, side, 1, 1, 1, 0};
  return Operation{std::string("frame/") + name + "/fast",
                   [shared, square, width, height] {
                     PrepareModule(square);
                     shared->buffer = MakeBuffer(square);
                     shared->frame.assign(static_cast<size_t>(width) * height, 0);
                     shared->next = 0;
                   },
                   [shared, side, width, height] {
                     ShippedRender(shared->buffer.data(), side, side, side, &NextAudio(*shared));
                     // For 1080x1920 the side is 1920 and left is 420, so columns 420 .. 1499 of
                     // each row are copied. For 1920x1080 left is 0 and the copy is skipped.
                     const int32_t left = (side - width) / 2;
                     if (left > 0) {
                       for (int32_t y = 0; y < height; ++y) {
                         std::copy_n(shared->buffer.data() + static_cast<size_t>(y) * side + left,
                                     width, shared->frame.data() + static_cast<size_t>(y) * width);
                       }
                     }
                   }};
}

// The group has to match that of the timings it stands beside, or PrintSummary puts the fill in a
// row of its own. It leaves the module's state alone.
Operation FillOperation(const std::string &group, const WindowCase &window) {
  auto shared = std::make_shared<Shared>();
  return Operation{group + "/" + window.name + "/fill",
                   [shared, window] { shared->buffer = MakeBuffer(window); },
                   [shared] { FillBuffer(shared->buffer); }};
}

// A carved grid to work on, the one the warm-up leaves with the defaults.
void PrepareCarvedGrid(Shared &shared) {
  PrepareModule(WindowCases()[3]);
  SaveGrid(shared);
}

// Takes the complete name, variant included. Nothing is put back between calls, so each call works
// on what the one before it left.
Operation PartOperation(const std::string &name, void (*part)()) {
  auto shared = std::make_shared<Shared>();
  return Operation{name, [shared] { PrepareCarvedGrid(*shared); }, part};
}

// The relaxation of one carved grid, put back before every call so that each
// call sees carvings to spread: the copy back is part of the time of both.
Operation RelaxOperation(const char *variant, void (*relax)(int32_t, int32_t)) {
  auto shared = std::make_shared<Shared>();
  return Operation{std::string("relax/grid-with-restore/") + variant,
                   [shared] { PrepareCarvedGrid(*shared); },
                   [shared, relax] {
                     // The restore pulls the speed-up towards 1: with 5 us of copying, relaxations
                     // of 10 and 40 us show as 45 / 15 = 3.00.
                     RestoreGrid(*shared);
                     relax(0, 50);
                   }};
}

Operation StretchOperation(const WindowCase &window, const char *variant,
                           void (*stretch)(Pixel *)) {
  auto shared = std::make_shared<Shared>();
  return Operation{std::string("stretch/") + window.name + "/" + variant,
                   [shared, window] {
                     // The order matters: the grid is carved first, the doubled image is built
                     // from the module's state and then blurred. Both variants get their input
                     // from the shipped functions, so they stretch the same image.
                     PrepareCarvedGrid(*shared);
                     BuildDoubledImage();
                     BlurImage();
                     shared->buffer = MakeBuffer(window);
                     // The stretch receives only a pixel pointer, so the target size has to be in
                     // visualState. It is set after PrepareCarvedGrid, which resets the module,
                     // and must match the buffer from MakeBuffer.
                     visualState.screenWidth = window.width;
                     visualState.screenHeight = window.height;
                     visualState.screenPitch = window.width;
                   },
                   [shared, stretch] { stretch(shared->buffer.data()); }};
}

// One drawing on the carved grid. Most drawings lower cells without a floor,
// so the grid is put back now and then, long before any level could wrap.
Operation DrawOperation(const char *name, std::function<void(const AudioFrame &)> draw) {
  auto shared = std::make_shared<Shared>();
  return Operation{std::string("draw/") + name + "/fast",
                   [shared] {
                     PrepareCarvedGrid(*shared);
                     shared->next = 0;
                   },
                   [shared, draw] {
                     // The counter starts at 0, so the first call restores the grid, then every
                     // 256th after it. NextAudio advances it on each call, even for drawings that
                     // ignore the audio.
                     if (shared->next % 256 == 0) {
                       RestoreGrid(*shared);
                     }
                     draw(NextAudio(*shared));
                   }};
}

} // namespace

std::vector<Operation> Operations() {
  std::vector<Operation> operations;
  for (const WindowCase &window : WindowCases()) {
    operations.push_back(FrameOperation(window, "fast", ShippedRender));
    operations.push_back(FrameOperation(window, "reference", reference::RenderVisual));
    operations.push_back(FillOperation("frame", window));
  }
  operations.push_back(CoverOperation("cover-1920x1080", 1920, 1080));
  operations.push_back(CoverOperation("cover-1080x1920", 1080, 1920));
  operations.push_back(RelaxOperation("fast", RelaxField));
  operations.push_back(RelaxOperation("reference", reference::RelaxField));
  operations.push_back(PartOperation("doubled-image/256x256/fast", BuildDoubledImage));
  operations.push_back(
      PartOperation("doubled-image/256x256/reference", reference::BuildDoubledImage));
  operations.push_back(PartOperation("blur/256x256/fast", BlurImage));
  operations.push_back(PartOperation("blur/256x256/reference", reference::BlurImage));
  for (const WindowCase &window : WindowCases()) {
    // Both sides must exceed 256, which lets the four stretched-blur windows through and leaves
    // out the 128 and 256 ones.
    if (window.width > 256 && window.height > 256) {
      operations.push_back(StretchOperation(window, "fast", DrawStretched));
      operations.push_back(StretchOperation(window, "reference", reference::DrawStretched));
      operations.push_back(FillOperation("stretch", window));
    }
  }
  // The levels stay the same on every call, so a drawing's work varies only with the audio frame
  // and the state of the grid. These rows have no reference or fill.
  const int32_t lowLevel = 50;
  const int32_t midLevel = 60;
  operations.push_back(DrawOperation("mode-0-9-marked-spokes",
                                     [=](const AudioFrame &) { DrawMarkedSpokes(lowLevel); }));
  operations.push_back(DrawOperation("mode-1-mirrored-wave",
                                     [](const AudioFrame &frame) { DrawMirroredWave(&frame); }));
  operations.push_back(DrawOperation("mode-2-fourfold-wave",
                                     [](const AudioFrame &frame) { DrawFourfoldWave(&frame); }));
  operations.push_back(
      DrawOperation("mode-3-spokes", [=](const AudioFrame &) { DrawSpokes(lowLevel); }));
  operations.push_back(DrawOperation("mode-4-spectrum-bars", [=](const AudioFrame &frame) {
    DrawSpectrumBars(midLevel, &frame);
  }));
  operations.push_back(DrawOperation("mode-5-spectrum-tips", [=](const AudioFrame &frame) {
    DrawSpectrumTips(midLevel, &frame);
  }));
  operations.push_back(DrawOperation(
      "mode-6-swaying-wave", [=](const AudioFrame &frame) { DrawSwayingWave(midLevel, &frame); }));
  operations.push_back(DrawOperation("mode-7-8-stereo-waves", [=](const AudioFrame &frame) {
    DrawStereoWaves(midLevel, &frame);
  }));
  return operations;
}

} // namespace bench
