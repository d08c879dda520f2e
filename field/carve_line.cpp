// The module's only line primitive. An all-integer walk whose stepping rules
// shape every line the module draws: shallow lines take their row steps late
// and stop one row short of the end point, steep lines take their column steps
// early and reach the end point exactly.
#include "field/field.h"

#include "module/visual_state.h"

namespace {

// Subtract first, floor second: even a depth of 0 lifts a level below 1.
// There is no upper limit, so a negative depth raises a cell without bound.
void CarveCell(int32_t *cells, int32_t index, int32_t depth) {
  int32_t level = cells[index] - depth;
  if (level < 1) {
    level = 1;
  }
  cells[index] = level;
}

} // namespace

void CarveLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t depth, int32_t *cells) {
  const int32_t n = gridSize;
  const int32_t dx = x1 - x0;
  const int32_t dy = y1 - y0;
  const int32_t sx = dx >= 0 ? 1 : -1;
  const int32_t sy = dy >= 0 ? 1 : -1;
  const int32_t ax = dx >= 0 ? dx : -dx;
  const int32_t ay = dy >= 0 ? dy : -dy;
  int32_t x = x0;
  int32_t y = y0;
  int32_t error = 0;

  // No clipping: every step is walked and cells outside the band are skipped
  // one by one. Column 0 is never carved; column n - 1 is.
  if (ax > ay) {
    for (int32_t step = 0; step <= ax; ++step) {
      if (x >= 1 && x <= n - 1 && y >= 2 && y <= n - 3) {
        CarveCell(cells, x + y * n, depth);
      }
      error += ay;
      if (error > ax) {
        error -= ax;
        y += sy;
      }
      x += sx;
    }
  } else {
    for (int32_t step = 0; step <= ay; ++step) {
      if (x >= 1 && x <= n - 1 && y >= 1 && y <= n - 2) {
        CarveCell(cells, x + y * n, depth);
      }
      error += ax;
      if (error > 0) {
        error -= ay;
        x += sx;
      }
      y += sy;
    }
  }
}
