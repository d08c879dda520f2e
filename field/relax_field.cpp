// The border reset and the relaxation that follow every drawing: together
// they spread and fade each frame's carvings, or deepen them under loud bass.
#include "field/field.h"

#include "module/visual_state.h"

void ResetBorder() {
  int32_t *cells = visualState.heightField;
  const int32_t n = gridSize;
  for (int32_t x = 0; x < n; ++x) {
    cells[x] = restLevel;
    cells[x + n] = restLevel;
    cells[x + (n - 2) * n] = restLevel;
    cells[x + (n - 1) * n] = restLevel;
  }
  // Two columns deep on the left, one on the right: column n - 2 keeps its
  // carvings and spreads them into column n - 1 during the relaxation.
  for (int32_t y = 0; y < n; ++y) {
    cells[y * n] = restLevel;
    cells[1 + y * n] = restLevel;
    cells[n - 1 + y * n] = restLevel;
  }
}

namespace {

// Below 0.2 the carvings fade towards rest; above it they deepen. Only whole
// hundreds of the low band count.
float RelaxationCoefficient(int32_t mode, int32_t lowLevel) {
  if (mode == spectrumBarsMode) {
    return 0.185f;
  }
  if (mode == spokesMode) {
    return 0.2059f;
  }
  // Whole hundreds of the level, dropped before the conversion on purpose.
  return 0.178f + static_cast<float>(lowLevel / 100); // NOLINT(bugprone-integer-division)
}

} // namespace

void RelaxField(int32_t mode, int32_t lowLevel) {
  const int32_t n = gridSize;
  // The copy shares the scratch image with the doubled picture that is built
  // later in the frame; the levels are stored there bit for bit.
  auto *copy = reinterpret_cast<int32_t *>(ScratchImage());
  for (int32_t i = 0; i < gridCells; ++i) {
    copy[i] = visualState.heightField[i];
  }
  const double coefficient = RelaxationCoefficient(mode, lowLevel);
  // Neighbours are taken in row-major order: at column 0 the left neighbour
  // is the last cell of the row above, at column n - 1 the right neighbour
  // the first cell of the row below. Both lie in the reset border. So rows
  // 1 .. n - 3 are one run of cells, each cell's new level written without
  // branches, so that the run is computed several cells at a time.
  int32_t *cells = visualState.heightField;
  for (int32_t index = n; index < (n - 2) * n; ++index) {
    const int32_t deficit = 5 * restLevel - (copy[index] + copy[index - 1] + copy[index + 1] +
                                             copy[index - n] + copy[index + n]);
    // The product is exact in double for every deficit that can occur, so the
    // truncation sees the single-precision coefficient as it is.
    const auto lowered = static_cast<int32_t>(static_cast<double>(deficit) * coefficient);
    int32_t level = restLevel - lowered;
    level = level < 1 ? 1 : level;
    level = level > restLevel ? restLevel : level;
    cells[index] = level;
  }
}
