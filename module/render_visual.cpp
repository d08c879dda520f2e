// InitVisual, RenderVisual and RandomBelow: the frame driver. It is the only
// place where time passes in the module; everything else is called from here.
#include "module/frame_driver.h"
#include "module/random_state.h"
#include "module/visual_state.h"

#include "colour/palette.h"
#include "field/field.h"
#include "present/present.h"

namespace {

// A linear congruential generator modulo 2^32. With an odd increment and a
// multiplier one more than a multiple of four it passes through all 2^32
// states before it repeats. Its low bits repeat far sooner (bit k of the
// state after 2^(k + 1) draws), so a draw uses bits 16 .. 30 of the new
// state, 0 .. 32767. From state 1 the first of those are 41, 18467 and 6334.
constexpr uint32_t randomMultiplier = 214013u;
constexpr uint32_t randomIncrement = 2531011u;

} // namespace

int32_t RandomBelow(int32_t n) {
  uint32_t state = LoadRandomState() * randomMultiplier + randomIncrement;
  StoreRandomState(state);
  auto drawn = static_cast<int32_t>((state >> 16) & 0x7FFFu);
  return drawn % n;
}

extern "C" void QM_CALL InitVisual(void) {
  GeneratePalette(visualState.paletteTable);
  for (int32_t &cell : visualState.heightField) {
    cell = restLevel;
  }
}

namespace {

// A window larger than what the chosen path draws keeps stale pixels around
// the picture unless it is cleared first. The limits are fixed numbers: no
// setting but doubling takes part.
bool NeedsBlanking(int32_t width, int32_t height) {
  int32_t limit = visualState.doubleUnsizedBuffer == 1 ? 256 : 128;
  return width > limit || height > limit;
}

void BlankBuffer(Pixel *pixels, int32_t width, int32_t height, int32_t pitch) {
  for (int32_t y = 0; y < height; ++y) {
    Pixel *row = PixelAt(pixels, 0, y, pitch);
    for (int32_t x = 0; x < width; ++x) {
      row[x] = 0;
    }
  }
}

} // namespace

// Spectrum energy per band, from the per-bin integer mean of both channels.
BandEnergies AnalyseSpectrum(const AudioFrame *frame) {
  auto average = [frame](int32_t bin) {
    return (static_cast<int32_t>(frame->spectrum[0][bin]) + frame->spectrum[1][bin]) / 2;
  };
  int32_t bass = 0;
  int32_t low = 0;
  for (int32_t bin = 0; bin < 40; ++bin) {
    bass += average(bin);
    if (bin < 20) {
      low += average(bin);
    }
  }
  int32_t mid = 0;
  for (int32_t bin = 85; bin < 170; ++bin) {
    mid += average(bin);
  }
  return BandEnergies{bass, low / 10, mid / 20};
}

void StepModeAndPalette(int32_t bassSum) {
  if (bassSum > 500) {
    visualState.mode = RandomBelow(modeCount);
  }

  // Loud bass spends the countdown; the first frame that finds it negative
  // changes the colours and starts again, subtracting nothing that frame.
  if (visualState.paletteCountdown < 0) {
    GeneratePalette(visualState.paletteTable);
    visualState.paletteCountdown = 5000;
  } else {
    visualState.paletteCountdown -= bassSum / 10;
  }
}

void DrawCurrentMode(const BandEnergies &energies, const AudioFrame *frame) {
  switch (visualState.mode) {
  case mirroredWaveMode:
    DrawMirroredWave(frame);
    break;
  case fourfoldWaveMode:
    DrawFourfoldWave(frame);
    break;
  case spokesMode:
    DrawSpokes(energies.lowLevel);
    break;
  case spectrumBarsMode:
    DrawSpectrumBars(energies.midLevel, frame);
    break;
  case spectrumTipsMode:
    DrawSpectrumTips(energies.midLevel, frame);
    break;
  case swayingWaveMode:
    DrawSwayingWave(energies.midLevel, frame);
    break;
  case stereoWavesMode:
  case secondStereoWavesMode:
    DrawStereoWaves(energies.midLevel, frame);
    break;
  default:
    // markedSpokesMode, secondMarkedSpokesMode and any value without a
    // drawing of its own.
    DrawMarkedSpokes(energies.lowLevel);
    break;
  }
}

extern "C" int32_t QM_CALL RenderVisual(Pixel *pixels, int32_t width, int32_t height, int32_t pitch,
                                        const AudioFrame *frame) {
  visualState.screenPitch = pitch;
  visualState.screenHeight = height;
  visualState.screenWidth = width;
  const int32_t centreOffsetX = width / 2 - gridSize / 2;
  const int32_t centreOffsetY = height / 2 - gridSize / 2;

  // The stretched path writes every pixel of the window, so clearing it first
  // would change nothing the host can see.
  if (NeedsBlanking(width, height) && !TakesStretchedPath(width, height)) {
    BlankBuffer(pixels, width, height, pitch);
  }

  const BandEnergies energies = AnalyseSpectrum(frame);
  StepModeAndPalette(energies.bassSum);
  DrawCurrentMode(energies, frame);
  ResetBorder();
  RelaxField(visualState.mode, energies.lowLevel);
  PresentField(pixels, centreOffsetX, centreOffsetY);
  return 1;
}
