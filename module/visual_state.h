// The module's entire memory: one static block, constant-initialised, so that
// loading the library runs none of our code and every field starts from the
// value written here. Nothing is ever allocated.
#ifndef QUILLMERE_VISUAL_STATE_H
#define QUILLMERE_VISUAL_STATE_H

#include <cstdint>

#include "module/module_abi.h"

constexpr int32_t gridSize = 128;   // side of the height field, in cells
constexpr int32_t restLevel = 1785; // level of a cell at rest; shown black
constexpr int32_t gridCells = gridSize * gridSize;
constexpr int32_t paletteEntries = restLevel + 1;
constexpr int32_t imageSide = 2 * gridSize; // the doubled image
constexpr int32_t imagePixels = imageSide * imageSide;

// The ten values of mode, each named for the drawing it selects. Two drawings
// serve two values each.
constexpr int32_t markedSpokesMode = 0;
constexpr int32_t mirroredWaveMode = 1;
constexpr int32_t fourfoldWaveMode = 2;
constexpr int32_t spokesMode = 3;
constexpr int32_t spectrumBarsMode = 4;
constexpr int32_t spectrumTipsMode = 5;
constexpr int32_t swayingWaveMode = 6;
constexpr int32_t stereoWavesMode = 7;
constexpr int32_t secondStereoWavesMode = 8;
constexpr int32_t secondMarkedSpokesMode = 9;
constexpr int32_t modeCount = 10;

struct VisualState {
  // The four display switches; LoadVisualSettings stores only 0 or 1. The
  // settings file names the two blends the other way round: its keys
  // (settings/switch_keys.h) run resize, double, blend unresized, blend
  // resized.
  int32_t resizeImageBuffer;
  int32_t doubleUnsizedBuffer;
  int32_t blendResized;
  int32_t blendUnresized;

  // Drawing state, written only by the frame driver.
  int32_t mode;
  int32_t paletteCountdown;

  // Geometry of the latest render call; 0 until the first one.
  int32_t screenWidth;
  int32_t screenHeight;
  int32_t screenPitch;

  // The two orbiting emitter sets, each two points stored x, y, x, y, with a
  // velocity for each coordinate: emitterA is the carving set, which lowers
  // cells along its spokes, and emitterB the erasing set, which raises them.
  int32_t emitterA[4];
  int32_t emitterB[4];
  double velocityA[4];
  double velocityB[4];

  int32_t heightField[gridCells]; // cell (x, y) at x + y * gridSize
  Pixel paletteTable[paletteEntries];

  // The scratch image with one guard row of black pixels on each side. The
  // blur reads one row beyond the image at the top and bottom (and one pixel
  // beyond each end); those reads land here and always see black, on every
  // build. Nothing ever writes the guard rows.
  Pixel scratchStorage[imageSide + imagePixels + imageSide];
};

inline constexpr VisualState initialVisualState = {
    .resizeImageBuffer = 1,
    .doubleUnsizedBuffer = 1,
    .blendResized = 1,
    .blendUnresized = 0,
    .mode = spokesMode,
    .paletteCountdown = 5000,
    .screenWidth = 0,
    .screenHeight = 0,
    .screenPitch = 0,
    .emitterA = {10, 30, 118, 98},
    .emitterB = {20, 40, 108, 88},
    .velocityA = {0.0, 0.0, 0.0, 0.0},
    .velocityB = {0.0, 0.0, 0.0, 0.0},
    .heightField = {},
    .paletteTable = {},
    .scratchStorage = {},
};

extern constinit VisualState visualState;

// The 65536-element scratch area, without its guard rows: the grid copy during
// the relaxation, then the 256 x 256 doubled image.
inline Pixel *ScratchImage() { return visualState.scratchStorage + imageSide; }

// Per-frame values of one render call; not part of the state.
struct BandEnergies {
  int32_t bassSum;  // bins 0..39, 0..10200
  int32_t lowLevel; // bins 0..19 / 10, 0..510
  int32_t midLevel; // bins 85..169 / 20, 0..1083
};

#endif
