// The orbiting emitters of modes 0, 3, 6 and 9. Two sets of two points circle
// the centre on integer springs: the carving set lowers cells along its
// spokes, the erasing set raises them. The sets live in the visual state and
// carry over from frame to frame; nothing puts them back.
#include "field/field.h"

#include "module/visual_state.h"

namespace {

constexpr int32_t half = gridSize / 2;
constexpr int32_t spokePoints = 8;

// The two sets by what they do: the carving set lowers cells along its
// spokes, the erasing set raises them.
constinit int32_t (&carvingSet)[4] = visualState.emitterA;
constinit double (&carvingVelocities)[4] = visualState.velocityA;
constinit int32_t (&erasingSet)[4] = visualState.emitterB;
constinit double (&erasingVelocities)[4] = visualState.velocityB;

// The eight symmetric images of a set's two points: each point, its mirror
// across the centre column, its transpose and the mirror of the transpose.
// A mirror is gridSize minus the coordinate, not gridSize - 1 minus it: it
// reflects about column half, the centre's, where every spoke ends.
void SpokePoints(const int32_t set[4], int32_t xs[spokePoints], int32_t ys[spokePoints]) {
  const int32_t n = gridSize;
  const int32_t x[spokePoints] = {set[0], set[2], n - set[0], n - set[2],
                                  set[1], set[3], n - set[1], n - set[3]};
  const int32_t y[spokePoints] = {set[1], set[3], set[1], set[3], set[0], set[2], set[0], set[2]};
  for (int32_t i = 0; i < spokePoints; ++i) {
    xs[i] = x[i];
    ys[i] = y[i];
  }
}

void StampSpokePoints(const int32_t set[4], int32_t value) {
  int32_t xs[spokePoints];
  int32_t ys[spokePoints];
  SpokePoints(set, xs, ys);
  for (int32_t i = 0; i < spokePoints; ++i) {
    StampPlus(xs[i], ys[i], value);
  }
}

void CopySet(const int32_t from[4], int32_t to[4]) {
  for (int32_t i = 0; i < 4; ++i) {
    to[i] = from[i];
  }
}

void LowerCell(int32_t x, int32_t y, int32_t amount) {
  if (x < 0 || x >= gridSize || y < 0 || y >= gridSize) {
    return;
  }
  visualState.heightField[x + y * gridSize] -= amount;
}

} // namespace

void StepEmitters(int32_t coordinates[4], double velocities[4]) {
  const int32_t limitLow = -40;
  const int32_t limitHigh = gridSize + 40;
  for (int32_t i = 0; i < 4; ++i) {
    // The pull truncates toward zero, so it vanishes within 27 cells of the
    // centre on either side and a coordinate there keeps its velocity.
    const int32_t pull = (half - coordinates[i]) / 28;
    velocities[i] += static_cast<double>(pull);
    auto next = static_cast<int32_t>(velocities[i] + static_cast<double>(coordinates[i]));
    if (next > limitHigh) {
      next = limitHigh;
    } else if (next < limitLow) {
      next = limitLow;
    }
    coordinates[i] = next;
  }
}

void CarveSpokes(const int32_t coordinates[4], const int32_t previous[4], int32_t depth) {
  int32_t *cells = visualState.heightField;
  int32_t xs[spokePoints];
  int32_t ys[spokePoints];
  // From where the points are now and from where they were a step ago.
  SpokePoints(coordinates, xs, ys);
  for (int32_t i = 0; i < spokePoints; ++i) {
    CarveLine(xs[i], ys[i], half, half, depth, cells);
  }
  SpokePoints(previous, xs, ys);
  for (int32_t i = 0; i < spokePoints; ++i) {
    CarveLine(xs[i], ys[i], half, half, depth, cells);
  }
}

void StampPlus(int32_t x, int32_t y, int32_t value) {
  const int32_t dxs[5] = {0, -1, 1, 0, 0};
  const int32_t dys[5] = {0, 0, 0, -1, 1};
  for (int32_t i = 0; i < 5; ++i) {
    const int32_t cx = x + dxs[i];
    const int32_t cy = y + dys[i];
    // A point on the grid's edge would otherwise reach into the next row or
    // off the grid altogether; such cells are left alone.
    if (cx < 0 || cx >= gridSize || cy < 0 || cy >= gridSize) {
      continue;
    }
    visualState.heightField[cx + cy * gridSize] = value;
  }
}

void DrawSpokes(int32_t lowLevel) {
  int32_t previous[4];
  CopySet(carvingSet, previous);
  StepEmitters(carvingSet, carvingVelocities);
  CarveSpokes(carvingSet, previous, 3 * lowLevel);

  CopySet(erasingSet, previous);
  StepEmitters(erasingSet, erasingVelocities);
  CarveSpokes(erasingSet, previous, -3 * lowLevel);

  // The centre mark comes last, so it is exactly 1 whatever the spokes did.
  StampPlus(half, half, 1);
}

void DrawMarkedSpokes(int32_t lowLevel) {
  int32_t previous[4];
  StampSpokePoints(carvingSet, 1);
  CopySet(carvingSet, previous);
  StepEmitters(carvingSet, carvingVelocities);
  StampSpokePoints(carvingSet, 1);
  CarveSpokes(carvingSet, previous, 2 * lowLevel);

  // The erasing set works after all of the carving set's, so its marks and
  // spokes win wherever the two meet.
  StampSpokePoints(erasingSet, restLevel);
  CopySet(erasingSet, previous);
  StepEmitters(erasingSet, erasingVelocities);
  StampSpokePoints(erasingSet, restLevel);
  CarveSpokes(erasingSet, previous, -2 * lowLevel);
}

void DrawSwayingWave(int32_t midLevel, const AudioFrame *frame) {
  StepEmitters(erasingSet, erasingVelocities);
  StepEmitters(carvingSet, carvingVelocities);

  const int32_t amount = midLevel + 200;
  const int32_t offset = carvingSet[0];
  // A row's column is offset plus two thirds of its sample, formed in
  // integers: the row is drawn only when that column lies strictly between 0
  // and gridSize (0 < thrice < 3 * gridSize), at offset + twice / 3, and again
  // mirrored about column half. This is exactly what the product with the
  // double nearest 2/3 gives, for every sample and every offset of the orbit.
  for (int32_t row = 0; row < gridSize; ++row) {
    const int32_t twice = 2 * static_cast<int32_t>(frame->waveform[0][row]);
    const int32_t thrice = 3 * offset + twice;
    if (thrice <= 0 || thrice >= 3 * gridSize) {
      continue;
    }
    const int32_t x = offset + twice / 3;
    LowerCell(x, row, amount);
    // At x = 0 the mirror falls on column gridSize, off the row: dropped.
    LowerCell(gridSize - x, row, amount);
  }
}
