// The audio imprints of modes 1, 2, 4, 5, 7 and 8: the waveform as traces of
// single cells, the spectrum as bars or bar ends. Only mode 4 has a floor; the
// others may take a level to 0 or below, and the relaxation that follows
// brings every cell back within range.
#include "field.h"

#include "../module/visual_state.h"

namespace {

constexpr int32_t half = gridSize / 2;

// Mirrored changes may land on row gridSize or column gridSize, just off the
// grid; those are dropped rather than wrapped into the next row.
void LowerCell(int32_t x, int32_t y, int32_t amount) {
  if (x < 0 || x >= gridSize || y < 0 || y >= gridSize) {
    return;
  }
  visualState.heightField[x + y * gridSize] -= amount;
}

// The row of a waveform byte is two thirds of it. Formed in integers, which is
// exactly what the product with the double nearest 2/3 gives for every byte,
// on every build: drawn when twice the byte is below 3 * gridSize, at row
// twice / 3.
bool WaveRow(uint8_t byte, int32_t &row) {
  const int32_t twice = 2 * static_cast<int32_t>(byte);
  if (twice >= 3 * gridSize) {
    return false;
  }
  row = twice / 3;
  return true;
}

constexpr int32_t waveDepth = 400;

} // namespace

void DrawMirroredWave(const AudioFrame *frame) {
  for (int32_t k = 0; k < gridSize; ++k) {
    int32_t m = 0;
    if (!WaveRow(frame->waveform[0][k], m)) {
      continue;
    }
    // Mirrored about row half: the partner is gridSize - m, not
    // gridSize - 1 - m.
    LowerCell(k, m, waveDepth);
    LowerCell(k, gridSize - m, waveDepth);
  }
}

void DrawFourfoldWave(const AudioFrame *frame) {
  for (int32_t k = 0; k < gridSize; ++k) {
    int32_t m = 0;
    if (!WaveRow(frame->waveform[0][k], m)) {
      continue;
    }
    LowerCell(k, m, waveDepth);
    LowerCell(k, gridSize - m, waveDepth);
    LowerCell(m, k, waveDepth);
    LowerCell(gridSize - m, k, waveDepth);
  }
}

void DrawSpectrumBars(int32_t midLevel, const AudioFrame *frame) {
  const int32_t depth = midLevel + 400;
  int32_t *cells = visualState.heightField;
  // The bytes are not tested: the line's band cuts a long bar at the grid's
  // side, and a byte 0 makes a bar of the single centre-column cell.
  for (int32_t k = 0; k < half; ++k) {
    const int32_t a = frame->spectrum[0][2 * k];
    const int32_t b = frame->spectrum[1][2 * k];
    CarveLine(half + a, half - k, half, half - k, depth, cells);
    CarveLine(half + a, half + k, half, half + k, depth, cells);
    CarveLine(half - b, half - k, half, half - k, depth, cells);
    CarveLine(half - b, half + k, half, half + k, depth, cells);
  }
}

void DrawSpectrumTips(int32_t midLevel, const AudioFrame *frame) {
  const int32_t amount = midLevel + 400;
  for (int32_t k = 0; k < half; ++k) {
    const int32_t a = frame->spectrum[0][2 * k];
    if (a < half) {
      LowerCell(half + a, half - k, amount);
      LowerCell(half + a, half + k, amount);
    }
    const int32_t b = frame->spectrum[1][2 * k];
    if (b < half) {
      LowerCell(half - b, half - k, amount);
      LowerCell(half - b, half + k, amount);
    }
  }
}

void DrawStereoWaves(int32_t midLevel, const AudioFrame *frame) {
  const int32_t amount = midLevel + 400;
  // Channel 0 below and right of the centre, channel 1 above and left, each
  // trace drawn across the columns and again transposed down the rows.
  for (int32_t k = 0; k < gridSize; ++k) {
    const int32_t a = frame->waveform[0][k] / 2;
    if (a < half) {
      LowerCell(k, half + a, amount);
      LowerCell(half + a, k, amount);
    }
    const int32_t b = frame->waveform[1][k] / 2;
    if (b < half) {
      LowerCell(k, half - b, amount);
      LowerCell(half - b, k, amount);
    }
  }
}
