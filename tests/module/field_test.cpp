// The height field: line carving, the border reset and relaxation, the audio
// imprints and the orbiting emitters, and the range of every level after a
// long run of frames through all modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "field/field.h"
#include "module_state.h"

namespace {

// The grid is 128 cells wide, so n - 1 is the last column or row and h = 64 is the centre. A
// mirror at n - x therefore maps h onto itself and sends 0 to n, which is off the grid.
constexpr int32_t n = gridSize;
constexpr int32_t h = gridSize / 2;

using Cell = std::pair<int32_t, int32_t>; // (column, row)
using Lowering = std::map<Cell, int32_t>; // how far below its start each changed cell ends

// Rows follow one another in memory and nothing is checked here. An x of n would reach column 0 of
// the next row, so callers must keep both coordinates on the grid.
int32_t &At(int32_t x, int32_t y) { return visualState.heightField[x + y * n]; }

void Fill(int32_t level) {
  for (int32_t &cell : visualState.heightField) {
    cell = level;
  }
}

// Every cell that differs from start, with how far it was lowered.
Lowering LoweredFrom(int32_t start) {
  // Unchanged cells get no entry, so an expected map must not hold zeros either. A raised cell
  // appears with a negative amount.
  Lowering lowered;
  for (int32_t y = 0; y < n; ++y) {
    for (int32_t x = 0; x < n; ++x) {
      if (At(x, y) != start) {
        lowered[{x, y}] = start - At(x, y);
      }
    }
  }
  return lowered;
}

std::vector<int32_t> Grid() {
  return std::vector<int32_t>(std::begin(visualState.heightField),
                              std::end(visualState.heightField));
}

// The whole grid is put at rest after the module reset, so that anything a test finds below
// restLevel was carved by the call under test.
class HeightField : public ::testing::Test {
protected:
  void SetUp() override {
    ResetModuleState();
    Fill(restLevel);
  }
};

// ---------------------------------------------------------------------------
// Line carving

std::vector<Cell> RowCells(int32_t y, int32_t x0, int32_t x1) {
  std::vector<Cell> cells;
  for (int32_t x = x0; x <= x1; ++x) {
    cells.push_back({x, y});
  }
  return cells;
}

std::vector<Cell> ColumnCells(int32_t x, int32_t y0, int32_t y1) {
  std::vector<Cell> cells;
  for (int32_t y = y0; y <= y1; ++y) {
    cells.push_back({x, y});
  }
  return cells;
}

// The cells in carved are in drawing order for the reader only; the comparison goes through a map
// and ignores order.
struct LineCase {
  const char *name;
  int32_t x0, y0, x1, y1;
  std::vector<Cell> carved;
};

// A line with more columns than rows is shallow and takes one cell per column, on rows 2 to n - 3;
// any other line is steep and takes one cell per row, on rows 1 to n - 2. Both keep to columns 1
// to n - 1. From (10, 10) to (20, 15) the exact row at column 12 is 11, yet row 10 is carved: a
// shallow line moves on one column late, so it ends at row 14 and not 15.
TEST_F(HeightField, CarveLineVisitsItsOwnCellsInsideTheBand) {
  const LineCase cases[] = {
      {"shallow, rows step late and stop short",
       10,
       10,
       20,
       15,
       {{10, 10},
        {11, 10},
        {12, 10},
        {13, 11},
        {14, 11},
        {15, 12},
        {16, 12},
        {17, 13},
        {18, 13},
        {19, 14},
        {20, 14}}},
      {"shallow, reversed",
       20,
       15,
       10,
       10,
       {{20, 15},
        {19, 15},
        {18, 15},
        {17, 14},
        {16, 14},
        {15, 13},
        {14, 13},
        {13, 12},
        {12, 12},
        {11, 11},
        {10, 11}}},
      {"steep, columns step early",
       10,
       10,
       15,
       20,
       {{10, 10},
        {11, 11},
        {11, 12},
        {12, 13},
        {12, 14},
        {13, 15},
        {13, 16},
        {14, 17},
        {14, 18},
        {15, 19},
        {15, 20}}},
      {"steep, reversed",
       15,
       20,
       10,
       10,
       {{15, 20},
        {14, 19},
        {14, 18},
        {13, 17},
        {13, 16},
        {12, 15},
        {12, 14},
        {11, 13},
        {11, 12},
        {10, 11},
        {10, 10}}},
      {"45 degrees is steep", 10, 10, 14, 14, {{10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}}},
      {"horizontal, both ends", 30, 50, 20, 50, RowCells(50, 20, 30)},
      {"horizontal on row 2", 5, 2, 9, 2, RowCells(2, 5, 9)},
      {"horizontal on row n - 3", 5, n - 3, 9, n - 3, RowCells(n - 3, 5, 9)},
      {"two cells on row 1 are shallow and skipped", 5, 1, 6, 1, {}},
      {"two cells on row n - 2 are skipped", 5, n - 2, 6, n - 2, {}},
      {"a point on row 1 is steep", 7, 1, 7, 1, {{7, 1}}},
      {"a point on row n - 2 is steep", 7, n - 2, 7, n - 2, {{7, n - 2}}},
      {"a point on row 0 is skipped", 7, 0, 7, 0, {}},
      {"vertical over the whole grid", 5, -20, 5, n + 20, ColumnCells(5, 1, n - 2)},
      {"vertical on column n - 1", n - 1, 0, n - 1, n - 1, ColumnCells(n - 1, 1, n - 2)},
      {"column 0 is never carved", 0, 0, 0, n - 1, {}},
      {"horizontal through column 0", -5, 40, 3, 40, RowCells(40, 1, 3)},
      {"from far right to the centre", 319, h, h, h, RowCells(h, h, n - 1)},
      {"from far left to the centre", -191, h, h, h, RowCells(h, 1, h)},
      {"entirely outside", 200, 10, 300, 20, {}},
  };
  for (const LineCase &c : cases) {
    Fill(restLevel);
    // The depth of 100 stays well clear of the floor, so a cell carved twice would show as 200 and
    // fail.
    CarveLine(c.x0, c.y0, c.x1, c.y1, 100, visualState.heightField);
    Lowering expected;
    for (const Cell &cell : c.carved) {
      expected[cell] = 100;
    }
    EXPECT_EQ(LoweredFrom(restLevel), expected) << c.name;
  }
}

// The end level is start minus depth, but at least 1. A negative depth raises the cell, and 1785
// less -300 gives 2085, above rest.
struct DepthCase {
  int32_t start;
  int32_t depth;
  int32_t end;
};

// The floor applies even when nothing is taken off: a level of 0 carved by 0 becomes 1, and -700
// raised by 300 is still below the floor and also becomes 1.
TEST_F(HeightField, CarveLineFloorsAtOneWithNoUpperLimit) {
  const DepthCase cases[] = {
      {1785, 400, 1385}, {1785, 1785, 1}, {1785, 5000, 1}, {1785, -300, 2085}, {5000, -300, 5300},
      {0, 0, 1},         {-700, 0, 1},    {-700, -300, 1}, {2, 1, 1},          {2, 2, 1},
  };
  for (const DepthCase &c : cases) {
    At(50, 50) = c.start;
    At(0, 50) = c.start; // outside the band: keeps its level whatever it is
    // Equal end points form a steep line of a single cell, so each call touches at most the one
    // cell that was just set.
    CarveLine(50, 50, 50, 50, c.depth, visualState.heightField);
    CarveLine(0, 50, 0, 50, c.depth, visualState.heightField);
    EXPECT_EQ(At(50, 50), c.end) << c.start << " carved by " << c.depth;
    EXPECT_EQ(At(0, 50), c.start);
  }
}

// ---------------------------------------------------------------------------
// Border reset and relaxation

TEST_F(HeightField, ResetBorderRestoresTwoCellsTopBottomAndLeftOneOnTheRight) {
  Fill(1);
  ResetBorder();
  for (int32_t y = 0; y < n; ++y) {
    for (int32_t x = 0; x < n; ++x) {
      // The sides are not alike: column n - 2 is left as it was, while column 1 on the left is
      // reset. The relaxation tests below depend on this.
      const bool border = y <= 1 || y >= n - 2 || x <= 1 || x == n - 1;
      EXPECT_EQ(At(x, y), border ? restLevel : 1) << x << ", " << y;
    }
  }
}

// D in the case names is the deficit sum: how far a cell and its four neighbours lie below rest,
// added together. With one carved cell among cells at rest, it and its neighbours all see the same
// D, so one expected level serves all five.
struct RelaxCase {
  const char *name;
  int32_t mode;
  int32_t lowLevel;
  int32_t carved;  // level of one interior cell among cells at rest
  int32_t relaxed; // the level it and its four neighbours take
};

// The new level is rest minus D times the coefficient, with the product truncated, then held
// between 1 and rest. For D 1784 and 0.178 the product is 317.55, so 1785 - 317 = 1468. In single
// precision 1.178 x 1000 falls just under 1178 and is cut to 1177, which gives 608 and not 607. A
// deficit of 5 gives 0.89, cut to 0, hence the jump to rest; under 0.2059 it gives 1.03 and one
// level remains.
TEST_F(HeightField, RelaxationOfOneCarvedCellUnderEachCoefficient) {
  const RelaxCase cases[] = {
      {"0.178, D 1784", 1, 0, 1, 1468},
      {"0.178 in mode 0", 0, 99, 1, 1468},
      {"0.178 in mode 9", 9, 50, 1, 1468},
      {"0.185 in mode 4, whatever the low band", 4, 510, 1, 1455},
      {"0.2059 in mode 3, whatever the low band", 3, 510, 1, 1418},
      {"1.178 from a low band of 100", 1, 100, 1, 1},
      {"0.178, D 1000", 2, 0, 785, 1607},
      {"1.178 in single precision, D 1000", 6, 150, 785, 608},
      {"1.178 up to a low band of 199", 7, 199, 785, 608},
      {"5.178, D 344", 8, 510, 1441, 4},
      {"5.178, D 345", 5, 510, 1440, 1},
      {"a small deficit jumps back to rest", 1, 0, 1780, restLevel},
      {"but not under 0.2059", 3, 0, 1780, 1784},
      {"above rest is clamped to rest", 1, 0, 3000, restLevel},
      {"a level far below 1 is read as it is", 1, 0, -4147, 730},
  };
  // The cell lies far from every side, so neither the border reset nor the wrap between rows can
  // affect it or its neighbours.
  const int32_t x = 40;
  const int32_t y = 70;
  for (const RelaxCase &c : cases) {
    Fill(restLevel);
    At(x, y) = c.carved;
    ResetBorder();
    RelaxField(c.mode, c.lowLevel);
    Lowering expected;
    // LoweredFrom leaves out cells at rest, so a case that ends at rest must expect an empty map
    // and not five zeros.
    if (c.relaxed != restLevel) {
      for (const Cell &cell :
           {Cell{x, y}, Cell{x - 1, y}, Cell{x + 1, y}, Cell{x, y - 1}, Cell{x, y + 1}}) {
        // The five levels agree only if each is computed from the grid as it was before the pass.
        // Had the left neighbour's new level been read, the carved cell would see a larger D than
        // 1784.
        expected[cell] = restLevel - c.relaxed;
      }
    }
    EXPECT_EQ(LoweredFrom(restLevel), expected) << c.name;
  }
}

// A grid carved to 1 everywhere shows how each part of the border takes part:
// reset cells read as rest, column 0 stays at rest through the row-major wrap,
// and columns 1 and n - 1 and row 1 take one step from their inner neighbours.
TEST_F(HeightField, RelaxationAtTheBorder) {
  // Each carved cell has a deficit of 1784, so the levels follow from how many of the five cells
  // are carved: one gives 1468, four give D 7136 and 515, five give D 8920 and 198.
  Fill(1);
  ResetBorder();
  RelaxField(1, 0);
  struct Expected {
    int32_t x, y, level;
  };
  const Expected cells[] = {
      {60, 60, 198},          // D 5 x 1784
      {0, 60, restLevel},     // column 0 reads only rest
      {0, 1, restLevel},      //
      {0, n - 3, restLevel},  //
      {1, 60, 1468},          // right neighbour only
      {n - 1, 60, 1468},      // left neighbour only; its right is (0, 61)
      {n - 2, 60, 515},       // not reset: four carved cells
      {60, 1, 1468},          // row 1 is relaxed from row 2
      {60, 2, 515},           //
      {60, n - 3, 515},       // row n - 2 below is at rest
      {60, 0, restLevel},     //
      {60, n - 2, restLevel}, // rows n - 2 and n - 1 are not relaxed
      {60, n - 1, restLevel}, //
      {n - 1, 1, restLevel},  // corner: all five read rest
  };
  for (const Expected &c : cells) {
    EXPECT_EQ(At(c.x, c.y), c.level) << c.x << ", " << c.y;
  }
}

TEST_F(HeightField, ACarvingInColumnNMinus2SpreadsIntoTheLastColumn) {
  // Column n - 2 is not part of the border reset, so this carving survives it. The reset last
  // column then takes its share, and the lowering does not carry on into column 0 of the next row.
  At(n - 2, 50) = 1;
  ResetBorder();
  RelaxField(1, 0);
  EXPECT_EQ(LoweredFrom(restLevel), (Lowering{{{n - 2, 50}, 317},
                                              {{n - 3, 50}, 317},
                                              {{n - 1, 50}, 317},
                                              {{n - 2, 49}, 317},
                                              {{n - 2, 51}, 317}}));
}

// ---------------------------------------------------------------------------
// Audio imprints

// One expected lowering over a rectangle of cells; overlapping rectangles add.
struct Block {
  // Both corners are included, so a single cell has equal corners.
  int32_t x0, y0, x1, y1, amount;
};

struct ImprintCase {
  const char *name;
  uint8_t fill;                               // every waveform and spectrum byte before the edits
  std::vector<std::pair<int, uint8_t>> edits; // (byte offset into the frame, value)
  int32_t midLevel;
  std::vector<Block> lowered;
};

// Byte offsets of the frame, so the cases read as the frame's own fields.
int Wave(int channel, int sample) { return 4 + channel * 512 + sample; }
int Bin(int channel, int bin) { return 1028 + channel * 256 + bin; }

Block At1(int32_t x, int32_t y, int32_t amount) { return {x, y, x, y, amount}; }

// Every case runs on a reset module and a grid at rest, because the imprints add to what is
// already there. The callback has the signature of the drawing functions that take a mid level, so
// those can be passed directly.
void RunImprintCases(const std::vector<ImprintCase> &cases,
                     void (*draw)(int32_t midLevel, const AudioFrame *frame)) {
  for (const ImprintCase &c : cases) {
    ResetModuleState();
    Fill(restLevel);
    AudioFrame frame = SilentFrame();
    auto *bytes = reinterpret_cast<uint8_t *>(&frame);
    // The loop starts after the four header bytes, which stay as SilentFrame made them. The edits
    // come afterwards, since the fill would overwrite them.
    for (int i = 4; i < static_cast<int>(sizeof frame); ++i) {
      bytes[i] = c.fill;
    }
    for (const auto &[offset, value] : c.edits) {
      bytes[offset] = value;
    }
    draw(c.midLevel, &frame);
    Lowering expected;
    for (const Block &b : c.lowered) {
      for (int32_t y = b.y0; y <= b.y1; ++y) {
        for (int32_t x = b.x0; x <= b.x1; ++x) {
          // A cell's entry starts at zero on first use, so blocks that overlap add up, just as
          // repeated imprints on one cell do.
          expected[{x, y}] += b.amount;
        }
      }
    }
    EXPECT_EQ(LoweredFrom(restLevel), expected) << c.name;
  }
}

// The two wave functions take no mid level. These wrappers drop it so that both fit the callback
// of RunImprintCases.
void MirroredWave(int32_t, const AudioFrame *frame) { DrawMirroredWave(frame); }
void FourfoldWave(int32_t, const AudioFrame *frame) { DrawFourfoldWave(frame); }

// Filled with 200, a waveform byte that no wave mode draws, so only the edited
// sample shows.
TEST_F(HeightField, MirroredWave) {
  RunImprintCases(
      {
          {"byte 0 drops the mirror at row n", 200, {{Wave(0, 5), 0}}, 0, {At1(5, 0, 400)}},
          {"byte 1 likewise", 200, {{Wave(0, 5), 1}}, 0, {At1(5, 0, 400)}},
          {"byte 3 is row 2", 200, {{Wave(0, 5), 3}}, 0, {At1(5, 2, 400), At1(5, 126, 400)}},
          {"byte 96 meets its mirror", 200, {{Wave(0, 5), 96}}, 0, {At1(5, h, 800)}},
          {"byte 97 likewise", 200, {{Wave(0, 5), 97}}, 0, {At1(5, h, 800)}},
          {"byte 191 is the last drawn",
           200,
           {{Wave(0, 5), 191}},
           0,
           {At1(5, 127, 400), At1(5, 1, 400)}},
          {"byte 192 is not drawn", 200, {{Wave(0, 5), 192}}, 0, {}},
          {"only channel 0", 200, {{Wave(1, 5), 30}}, 0, {}},
          {"only the first n samples", 200, {{Wave(0, n), 30}}, 0, {}},
          {"silence", 0, {}, 0, {{0, 0, n - 1, 0, 400}}},
      },
      MirroredWave);
}

// Each sample marks its row, the mirror of that row, and both again with column and row exchanged.
// Byte 30 gives row 20, so sample 10 lands on (10, 20), (10, 108), (20, 10) and (108, 10). When
// row and sample are equal the exchanged cell is the same one, hence 800 at (20, 20).
TEST_F(HeightField, FourfoldWave) {
  RunImprintCases(
      {
          {"byte 30 at sample 10",
           200,
           {{Wave(0, 10), 30}},
           0,
           {At1(10, 20, 400), At1(10, 108, 400), At1(20, 10, 400), At1(108, 10, 400)}},
          {"byte 96 at sample h, four times on the centre",
           200,
           {{Wave(0, h), 96}},
           0,
           {At1(h, h, 1600)}},
          {"byte 0 drops row n and column n",
           200,
           {{Wave(0, 7), 0}},
           0,
           {At1(7, 0, 400), At1(0, 7, 400)}},
          {"row equal to the sample",
           200,
           {{Wave(0, 20), 30}},
           0,
           {At1(20, 20, 800), At1(20, 108, 400), At1(108, 20, 400)}},
          {"byte 192 is not drawn", 200, {{Wave(0, 20), 192}}, 0, {}},
          {"only channel 0", 200, {{Wave(1, 20), 30}}, 0, {}},
      },
      FourfoldWave);
}

// In silence every bar is the single centre-column cell, which the point's
// steep band lets reach row 1 but not row n - 1.
TEST_F(HeightField, SpectrumBars) {
  RunImprintCases(
      {
          {"silence", 0, {}, 0, {{h, 1, h, n - 2, 800}, At1(h, h, 800)}},
          {"floored at 1 on the centre", 0, {}, 100, {{h, 1, h, n - 2, 1000}, At1(h, h, 784)}},
          {"a long bar is cut at the grid's side",
           0,
           {{Bin(0, 0), 200}},
           0,
           {{h, 1, h, n - 2, 800}, {h, h, n - 1, h, 800}}},
          {"channel 1 grows to the left, mirrored about row h",
           0,
           {{Bin(1, 2), 10}},
           0,
           {{h, 1, h, n - 2, 800},
            At1(h, h, 800),
            {h - 10, h - 1, h - 1, h - 1, 400},
            {h - 10, h + 1, h - 1, h + 1, 400}}},
          {"odd bins are not read",
           0,
           {{Bin(0, 1), 50}, {Bin(1, 3), 50}},
           0,
           {{h, 1, h, n - 2, 800}, At1(h, h, 800)}},
          {"only bins below n are read",
           0,
           {{Bin(0, n), 50}},
           0,
           {{h, 1, h, n - 2, 800}, At1(h, h, 800)}},
          // Row 1 is outside the shallow band: the whole bar is skipped,
          // centre cell included, and only channel 1's point carves there.
          {"a bar on row 1 is shallow and skipped",
           0,
           {{Bin(0, 2 * (h - 1)), 5}},
           0,
           {{h, 2, h, n - 2, 800}, At1(h, 1, 400), At1(h, h, 800)}},
      },
      DrawSpectrumBars);
}

// Filled with 64, a byte whose tip lies beyond h and is not drawn.
TEST_F(HeightField, SpectrumTips) {
  RunImprintCases(
      {
          {"channel 0 byte 63 at the grid's side",
           64,
           {{Bin(0, 6), 63}},
           0,
           {At1(127, 61, 400), At1(127, 67, 400)}},
          {"channel 1 byte 63", 64, {{Bin(1, 6), 63}}, 0, {At1(1, 61, 400), At1(1, 67, 400)}},
          {"byte 64 is not drawn", 64, {{Bin(1, 6), 64}}, 0, {}},
          {"the two tips of bin 0 share row h", 64, {{Bin(0, 0), 10}}, 50, {At1(h + 10, h, 900)}},
          {"silence at full mid level, no floor",
           0,
           {},
           1083,
           {{h, 1, h, n - 1, 2966}, At1(h, h, 2966)}},
          {"odd bins are not read", 64, {{Bin(0, 7), 0}}, 0, {}},
      },
      DrawSpectrumTips);
}

// Filled with 255, a waveform byte that draws nothing.
TEST_F(HeightField, StereoWaves) {
  RunImprintCases(
      {
          {"channel 0 byte 127", 255, {{Wave(0, 9), 127}}, 0, {At1(9, 127, 400), At1(127, 9, 400)}},
          {"channel 0 byte 128 is not drawn", 255, {{Wave(0, 10), 128}}, 0, {}},
          {"channel 1 byte 0", 255, {{Wave(1, 20), 0}}, 0, {At1(20, h, 400), At1(h, 20, 400)}},
          {"channel 1 byte 127", 255, {{Wave(1, 20), 127}}, 10, {At1(20, 1, 410), At1(1, 20, 410)}},
          {"only the first n samples", 255, {{Wave(0, n), 0}, {Wave(1, 300), 0}}, 0, {}},
          {"silence", 0, {}, 0, {{0, h, n - 1, h, 800}, {h, 0, h, n - 1, 800}}},
      },
      DrawStereoWaves);
}

// ---------------------------------------------------------------------------
// Orbiting emitters

TEST_F(HeightField, FirstStepFromTheInitialSets) {
  StepEmitters(visualState.emitterA, visualState.velocityA);
  StepEmitters(visualState.emitterB, visualState.velocityB);
  EXPECT_EQ(std::vector<int32_t>(visualState.emitterA, visualState.emitterA + 4),
            (std::vector<int32_t>{11, 31, 117, 97}));
  EXPECT_EQ(std::vector<double>(visualState.velocityA, visualState.velocityA + 4),
            (std::vector<double>{1, 1, -1, -1}));
  EXPECT_EQ(std::vector<int32_t>(visualState.emitterB, visualState.emitterB + 4),
            (std::vector<int32_t>{21, 40, 107, 88}));
  EXPECT_EQ(std::vector<double>(visualState.velocityB, visualState.velocityB + 4),
            (std::vector<double>{1, 0, -1, 0}));
}

// The coordinate and velocity before one step, and both after it.
struct StepCase {
  int32_t coordinate;
  double velocity;
  int32_t stepped;
  double pulled;
};

// The velocity first gains the distance to h divided by 28, truncated, and is then added to the
// coordinate. At 92 the distance is -28 and the pull -1, while at 91 it is -27 and there is none.
// From 160 at speed 20 the pull is -3, the sum 177 is held at 168, and the velocity stays 17.
TEST_F(HeightField, SpringPullTruncatesTowardZeroAndTheClampKeepsTheVelocity) {
  const StepCase cases[] = {
      {91, 0, 91, 0},     {92, 0, 91, -1},      {36, 0, 37, 1},     {37, 0, 37, 0},
      {8, 0, 10, 2},      {120, 0, 118, -2},    {-40, 0, -37, 3},   {168, 0, 165, -3},
      {60, 2.5, 62, 2.5}, {60, -2.5, 57, -2.5}, {160, 20, 168, 17}, {-30, -20, -40, -17},
  };
  for (const StepCase &c : cases) {
    // The other three coordinates rest at h with no velocity, where the pull is zero, so they stay
    // still.
    int32_t coordinates[4] = {c.coordinate, h, h, h};
    double velocities[4] = {c.velocity, 0, 0, 0};
    StepEmitters(coordinates, velocities);
    EXPECT_EQ(coordinates[0], c.stepped) << c.coordinate << " at " << c.velocity;
    EXPECT_EQ(velocities[0], c.pulled) << c.coordinate << " at " << c.velocity;
  }
}

// low and high are the extremes over the whole run, and period is the number of steps until the
// coordinate is back at its start with zero velocity. An empty first checks no opening values.
struct OrbitCase {
  int index;
  bool carving; // emitterA, else emitterB
  int32_t low;
  int32_t high;
  int period;
  std::vector<int32_t> first;
};

TEST_F(HeightField, EmitterOrbits) {
  const OrbitCase cases[] = {
      {0, true, 10, 115, 44, {10, 11, 13, 16, 20, 25, 31, 38, 45, 52, 59, 66, 73, 80, 87, 94}},
      {1, true, 30, 98, 42, {30, 31, 33, 36, 40, 44, 48, 52, 56, 60, 64, 68}},
      {2, true, 13, 118, 44, {}},
      {3, true, 30, 98, 42, {}},
      {0, false, 20, 110, 42, {20, 21, 23, 26, 30, 35, 41, 47, 53, 59, 65, 71}},
      {1, false, 40, 40, 1, {40, 40, 40}},
      {2, false, 18, 108, 42, {}},
      {3, false, 88, 88, 1, {88, 88, 88}},
  };
  // The product is a multiple of both long periods, 44 and 42, so every orbit is followed through
  // many complete rounds.
  const int steps = 44 * 42 * 2;
  for (const OrbitCase &c : cases) {
    ResetModuleState();
    int32_t *set = c.carving ? visualState.emitterA : visualState.emitterB;
    double *velocity = c.carving ? visualState.velocityA : visualState.velocityB;
    const int32_t start = set[c.index];
    std::vector<int32_t> values{start};
    int period = 0;
    for (int step = 1; step <= steps; ++step) {
      StepEmitters(set, velocity);
      values.push_back(set[c.index]);
      // The mirror holds because truncation toward zero treats both directions alike: the pull on
      // n - x is exactly the negative of the pull on x. Rounding down would break this.
      ASSERT_EQ(set[2], n - set[0]) << "Q mirrors P, step " << step;
      ASSERT_EQ(set[3], n - set[1]) << "Q mirrors P, step " << step;
      // The velocity must be zero as well, because coordinate and velocity together determine the
      // next step. Once both match the start, the orbit has to repeat.
      if (period == 0 && set[c.index] == start && velocity[c.index] == 0.0) {
        period = step;
      }
    }
    const std::string name =
        std::string(c.carving ? "emitterA[" : "emitterB[") + std::to_string(c.index) + "]";
    EXPECT_EQ(period, c.period) << name;
    EXPECT_EQ(*std::min_element(values.begin(), values.end()), c.low) << name;
    EXPECT_EQ(*std::max_element(values.begin(), values.end()), c.high) << name;
    EXPECT_EQ(std::vector<int32_t>(values.begin(), values.begin() + c.first.size()), c.first)
        << name;
    // Comparing every value with the one a period later checks the whole run, not just the first
    // return.
    for (size_t i = 0; i + c.period < values.size(); ++i) {
      ASSERT_EQ(values[i + c.period], values[i]) << name << " repeats, step " << i;
    }
  }
}

TEST_F(HeightField, EmittersStepOnlyInTheirModesAndSurviveInit) {
  const AudioFrame silence = SilentFrame();
  std::vector<Pixel> pixels(64 * 64);
  const int32_t emitterModes[] = {0, 3, 6, 9};
  for (int32_t mode : emitterModes) {
    ResetModuleState();
    visualState.mode = mode;
    // A silent frame has too little bass to draw a new mode, so the mode set above is the one that
    // runs.
    RenderVisual(pixels.data(), 64, 64, 64, &silence);
    // Initialising after the frame, not before it, is what shows that the stepped positions and
    // velocities are kept.
    InitVisual();
    EXPECT_EQ(visualState.emitterA[0], 11) << "mode " << mode;
    EXPECT_EQ(visualState.emitterB[0], 21) << "mode " << mode;
    EXPECT_EQ(visualState.velocityA[1], 1.0) << "mode " << mode;
  }
  const int32_t otherModes[] = {1, 2, 4, 5, 7, 8};
  for (int32_t mode : otherModes) {
    ResetModuleState();
    visualState.mode = mode;
    RenderVisual(pixels.data(), 64, 64, 64, &silence);
    EXPECT_EQ(visualState.emitterA[0], 10) << "mode " << mode;
    EXPECT_EQ(visualState.emitterB[0], 20) << "mode " << mode;
  }
}

// The first frame of mode 3 after loading, carved line by line from the
// points the two sets hold before and after their first step.
TEST_F(HeightField, FirstSpokesFromTheInitialSets) {
  const Cell carving[] = {{11, 31}, {117, 97}, {117, 31}, {11, 97},  {31, 11},  {97, 117},
                          {97, 11}, {31, 117}, {10, 30},  {118, 98}, {118, 30}, {10, 98},
                          {30, 10}, {98, 118}, {98, 10},  {30, 118}};
  const Cell erasing[] = {{21, 40}, {107, 88}, {107, 40}, {21, 88},  {40, 21},  {88, 107},
                          {88, 21}, {40, 107}, {20, 40},  {108, 88}, {108, 40}, {20, 88},
                          {40, 20}, {88, 108}, {88, 20},  {40, 108}};
  const int32_t lowLevel = 150;
  Fill(1000);
  for (const Cell &from : carving) {
    CarveLine(from.first, from.second, h, h, 3 * lowLevel, visualState.heightField);
  }
  // All carving must come before the erasing, as the floor makes the order count. A cell at 1000
  // under three carving spokes of 450 and one erasing spoke goes 550, 100, 1, 451; with the
  // erasing first it would end at 100.
  for (const Cell &from : erasing) {
    CarveLine(from.first, from.second, h, h, -3 * lowLevel, visualState.heightField);
  }
  for (const Cell &mark :
       {Cell{h, h}, Cell{h, h - 1}, Cell{h, h + 1}, Cell{h + 1, h}, Cell{h - 1, h}}) {
    // The plus at the centre is set last, because the erasing spokes have just raised those cells.
    At(mark.first, mark.second) = 1;
  }
  const std::vector<int32_t> expected = Grid();

  Fill(1000);
  DrawSpokes(lowLevel);
  EXPECT_EQ(Grid(), expected);
  EXPECT_EQ(At(h, h), 1);
  EXPECT_EQ(At(h, h - 1), 1);
  EXPECT_EQ(At(64, 63), 1) << "the shallow spoke from (11, 31) stops one row short";
}

// In silence the spokes lower nothing, so only the 32 marks show: the
// carving set's at 1 first, then the erasing set's at rest.
TEST_F(HeightField, MarkedSpokesInSilenceLeaveOnlyTheMarks) {
  const Cell carving[] = {{10, 30}, {118, 98}, {118, 30}, {10, 98},  {30, 10},  {98, 118},
                          {98, 10}, {30, 118}, {11, 31},  {117, 97}, {117, 31}, {11, 97},
                          {31, 11}, {97, 117}, {97, 11},  {31, 117}};
  const Cell erasing[] = {{20, 40}, {108, 88}, {108, 40}, {20, 88},  {40, 20},  {88, 108},
                          {88, 20}, {40, 108}, {21, 40},  {107, 88}, {107, 40}, {21, 88},
                          {40, 21}, {88, 107}, {88, 21},  {40, 107}};
  Fill(1000);
  auto stamp = [](const Cell &at, int32_t value) {
    for (const Cell &d : {Cell{0, 0}, Cell{-1, 0}, Cell{1, 0}, Cell{0, -1}, Cell{0, 1}}) {
      At(at.first + d.first, at.second + d.second) = value;
    }
  };
  for (const Cell &at : carving) {
    stamp(at, 1);
  }
  for (const Cell &at : erasing) {
    stamp(at, restLevel);
  }
  const std::vector<int32_t> expected = Grid();

  Fill(1000);
  DrawMarkedSpokes(0);
  EXPECT_EQ(Grid(), expected);
  EXPECT_EQ(visualState.emitterA[0], 11);
  EXPECT_EQ(visualState.emitterB[0], 21);
}

// A carving-set mark covered by the erasing set's ends at rest or above.
TEST_F(HeightField, MarkedSpokesLetTheErasingSetWin) {
  visualState.emitterA[0] = visualState.emitterB[0] = 20;
  visualState.emitterA[1] = visualState.emitterB[1] = 40;
  visualState.emitterA[2] = visualState.emitterB[2] = 108;
  visualState.emitterA[3] = visualState.emitterB[3] = 88;
  DrawMarkedSpokes(100);
  EXPECT_GE(At(20, 40), restLevel);
  EXPECT_GE(At(21, 40), restLevel);
  EXPECT_GE(At(19, 40), restLevel);
  EXPECT_EQ(At(h, h), restLevel) << "the erasing spokes raise what the same carving spokes lowered";
}

TEST_F(HeightField, StampPlusSkipsCellsOffTheGrid) {
  Fill(1000);
  StampPlus(0, 0, 7);
  // The right arm would be at column n, which in memory is cell (0, 51). The expected map has no
  // such entry, so a wrapped write would fail here.
  StampPlus(n - 1, 50, 7);
  EXPECT_EQ(LoweredFrom(1000), (Lowering{{{0, 0}, 993},
                                         {{1, 0}, 993},
                                         {{0, 1}, 993},
                                         {{n - 1, 50}, 993},
                                         {{n - 2, 50}, 993},
                                         {{n - 1, 49}, 993},
                                         {{n - 1, 51}, 993}}));
}

// The step comes before the drawing, so the columns follow from the stepped emitter: a start of 10
// draws from 11, 15 from 16, and -14 from -12.
struct SwayCase {
  const char *name;
  int32_t before; // emitterA[0] before the step, velocity 0
  uint8_t byte;   // waveform byte of sample 5; the others draw nothing
  int32_t midLevel;
  std::vector<Block> lowered;
};

// The column is the emitter plus two thirds of the byte, and it must lie strictly between 0 and n
// before truncation. From -12, byte 18 gives exactly 0 and is not drawn, while byte 19 gives 0.67,
// passes, and lands in column 0. From 11, byte 175 gives 127.67 and column 127, but byte 176 gives
// 128.33 and is out.
TEST_F(HeightField, SwayingWave) {
  const SwayCase cases[] = {
      {"byte 175 with the emitter at 11", 10, 175, 0, {At1(127, 5, 200), At1(1, 5, 200)}},
      {"byte 176 with the emitter at 11", 10, 176, 0, {}},
      {"mirrored onto itself at h", 10, 80, 30, {At1(h, 5, 460)}},
      {"byte 0", 10, 0, 0, {At1(11, 5, 200), At1(117, 5, 200)}},
      {"exactly n is not drawn", 15, 168, 0, {}},
      {"exactly 0 is not drawn", -14, 18, 0, {}},
      {"column 0 drops its mirror at column n", -14, 19, 0, {At1(0, 5, 200)}},
  };
  for (const SwayCase &c : cases) {
    ResetModuleState();
    Fill(restLevel);
    visualState.emitterA[0] = c.before;
    AudioFrame frame = SilentFrame();
    for (uint8_t &byte : frame.waveform[0]) {
      // Byte 255 adds 170, which puts the column beyond n for every start used here, so only
      // sample 5 can mark the grid.
      byte = 255;
    }
    frame.waveform[0][5] = c.byte;
    frame.waveform[1][5] = 0; // channel 1 is not read
    DrawSwayingWave(c.midLevel, &frame);
    Lowering expected;
    for (const Block &b : c.lowered) {
      expected[{b.x0, b.y0}] += b.amount;
    }
    EXPECT_EQ(LoweredFrom(restLevel), expected) << c.name;
  }
}

// Only emitterA[0] places the wave, at column 11 and its mirror 117, yet the second set must move
// as well, so that its orbit advances in this mode too.
TEST_F(HeightField, SwayingWaveInSilenceStepsBothSets) {
  const AudioFrame silence = SilentFrame();
  DrawSwayingWave(0, &silence);
  Lowering expected;
  for (int32_t y = 0; y < n; ++y) {
    expected[{11, y}] = 200;
    expected[{117, y}] = 200;
  }
  EXPECT_EQ(LoweredFrom(restLevel), expected);
  EXPECT_EQ(visualState.emitterB[0], 21);
}

// ---------------------------------------------------------------------------
// Every mode, many frames

TEST_F(HeightField, LevelsStayInRangeAndTheBorderAtRestThroughEveryMode) {
  // The fixed seed gives the same frames on every run, so a failing frame index can be reproduced.
  std::mt19937 random(20240611u);
  std::vector<Pixel> pixels(256 * 256);
  bool modeSeen[10] = {};
  InitVisual();
  for (int frameIndex = 0; frameIndex < 4000; ++frameIndex) {
    AudioFrame frame = SilentFrame();
    // One kind is picked per frame: 0 is full scale, 1 is silence, 2 keeps bytes below 128, and
    // the rest are random, with quiet bass from 5 up.
    const uint32_t kind = random() % 8;
    auto *bytes = reinterpret_cast<uint8_t *>(&frame);
    for (size_t i = 4; i < sizeof frame; ++i) {
      const auto value = static_cast<uint8_t>(random());
      switch (kind) {
      case 0:
        bytes[i] = 255;
        break;
      case 1:
        bytes[i] = 0;
        break;
      case 2:
        bytes[i] = static_cast<uint8_t>(value & 0x7F); // waveform within the wave modes' reach
        break;
      default:
        bytes[i] = value;
        break;
      }
    }
    if (kind >= 5) {
      // Quiet bass keeps the mode for a while; the mid band stays free.
      for (int bin = 0; bin < 40; ++bin) {
        // The remainder is at most 11, so forty bins sum to no more than 440. That stays under the
        // 500 a new mode needs, and the current mode carries on.
        frame.spectrum[0][bin] %= 12;
        frame.spectrum[1][bin] %= 12;
      }
    }
    RenderVisual(pixels.data(), 256, 256, 256, &frame);
    modeSeen[visualState.mode] = true;
    for (int32_t y = 0; y < n; ++y) {
      for (int32_t x = 0; x < n; ++x) {
        const int32_t level = At(x, y);
        ASSERT_GE(level, 1) << x << ", " << y << " frame " << frameIndex;
        ASSERT_LE(level, restLevel) << x << ", " << y << " frame " << frameIndex;
        // Rows 0, n - 2 and n - 1 and column 0 must be exactly at rest. Row 1 and columns 1 and n
        // - 1 are reset too, but the relaxation may lower them again, so they only have to stay in
        // range.
        if (y == 0 || y == n - 2 || y == n - 1 || x == 0) {
          ASSERT_EQ(level, restLevel) << x << ", " << y << " frame " << frameIndex;
        }
      }
    }
  }
  for (int32_t mode = 0; mode < 10; ++mode) {
    // Without this check the range test could pass while some mode never ran.
    EXPECT_TRUE(modeSeen[mode]) << "mode " << mode;
  }
}

} // namespace
