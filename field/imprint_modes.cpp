// The audio imprints of modes 1, 2, 4, 5, 7 and 8: the waveform as traces of
// single cells, the spectrum as bars or bar ends. Only mode 4 has a floor; the
// others may take a level to 0 or below, and the relaxation that follows
// brings every cell back within range.
#include "field/field.h"

#include "module/visual_state.h"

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
  for (int32_t sample = 0; sample < gridSize; ++sample) {
    int32_t row = 0;
    if (!WaveRow(frame->waveform[0][sample], row)) {
      continue;
    }
    // Mirrored about row half: the partner is gridSize - row, not
    // gridSize - 1 - row.
    LowerCell(sample, row, waveDepth);
    LowerCell(sample, gridSize - row, waveDepth);
  }
}

void DrawFourfoldWave(const AudioFrame *frame) {
  for (int32_t sample = 0; sample < gridSize; ++sample) {
    int32_t row = 0;
    if (!WaveRow(frame->waveform[0][sample], row)) {
      continue;
    }
    LowerCell(sample, row, waveDepth);
    LowerCell(sample, gridSize - row, waveDepth);
    LowerCell(row, sample, waveDepth);
    LowerCell(gridSize - row, sample, waveDepth);
  }
}

void DrawSpectrumBars(int32_t midLevel, const AudioFrame *frame) {
  const int32_t depth = midLevel + 400;
  int32_t *cells = visualState.heightField;
  // Each bar lies `bar` rows above and below the centre row and is as long as
  // the byte of bin 2 * bar: channel 0 to the right of the centre column,
  // channel 1 to the left. The bytes are not tested: the line's band cuts a
  // long bar at the grid's side, and a byte 0 makes a bar of the single
  // centre-column cell.
  for (int32_t bar = 0; bar < half; ++bar) {
    const int32_t right = frame->spectrum[0][2 * bar];
    const int32_t left = frame->spectrum[1][2 * bar];
    CarveLine(half + right, half - bar, half, half - bar, depth, cells);
    CarveLine(half + right, half + bar, half, half + bar, depth, cells);
    CarveLine(half - left, half - bar, half, half - bar, depth, cells);
    CarveLine(half - left, half + bar, half, half + bar, depth, cells);
  }
}

void DrawSpectrumTips(int32_t midLevel, const AudioFrame *frame) {
  const int32_t amount = midLevel + 400;
  // The outer ends of the bars of DrawSpectrumBars, where they stay less than
  // half a grid from the centre column.
  for (int32_t bar = 0; bar < half; ++bar) {
    const int32_t right = frame->spectrum[0][2 * bar];
    if (right < half) {
      LowerCell(half + right, half - bar, amount);
      LowerCell(half + right, half + bar, amount);
    }
    const int32_t left = frame->spectrum[1][2 * bar];
    if (left < half) {
      LowerCell(half - left, half - bar, amount);
      LowerCell(half - left, half + bar, amount);
    }
  }
}

void DrawStereoWaves(int32_t midLevel, const AudioFrame *frame) {
  const int32_t amount = midLevel + 400;
  // Channel 0 below and right of the centre, channel 1 above and left, each
  // trace drawn across the columns and again transposed down the rows.
  for (int32_t sample = 0; sample < gridSize; ++sample) {
    const int32_t below = frame->waveform[0][sample] / 2;
    if (below < half) {
      LowerCell(sample, half + below, amount);
      LowerCell(half + below, sample, amount);
    }
    const int32_t above = frame->waveform[1][sample] / 2;
    if (above < half) {
      LowerCell(sample, half - above, amount);
      LowerCell(half - above, sample, amount);
    }
  }
}
