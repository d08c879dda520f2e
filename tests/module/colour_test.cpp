// The colour table: the draw that picks a scheme, the entries of each scheme
// at its ramp boundaries and inside its ramps, and the unbroken run of every
// scheme from white down to the black rest entry.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "colour/palette.h"
#include "module_state.h"

namespace {

using Table = std::array<Pixel, paletteEntries>;

// Marks entries so that a write shows: no scheme produces bits 24..31.
constexpr Pixel unwritten = 0xAB000000u;

// Puts the generator where its next RandomBelow(10) gives draw.
void PrepareDraw(int32_t draw) {
  StoreRandomState(1);
  for (;;) {
    const uint32_t before = LoadRandomState();
    if (RandomBelow(10) == draw) {
      StoreRandomState(before);
      return;
    }
  }
}

Table TableForDraw(int32_t draw) {
  Table table;
  table.fill(unwritten);
  PrepareDraw(draw);
  GeneratePalette(table.data());
  return table;
}

class Palette : public ::testing::Test {
protected:
  void SetUp() override { ResetModuleState(); }
};

TEST_F(Palette, DrawsOnceFromTheThreadsSequence) {
  // From state 1 the draws run 1, 7, 4, ...: the first table is scheme 1,
  // whose last entry is the faintest blue, and the call takes exactly one.
  Table table;
  GeneratePalette(table.data());
  EXPECT_EQ(table[1784], 0x000001u);
  EXPECT_EQ(RandomBelow(10), 7);
}

TEST_F(Palette, NineAndZeroDrawTheSameScheme) { EXPECT_EQ(TableForDraw(9), TableForDraw(0)); }

struct Entry {
  int32_t draw;
  int32_t index;
  Pixel colour;
};

TEST_F(Palette, EntriesOfEachScheme) {
  // Ramp r, position i is entry 255 r + i. Entry 865 is ramp 3 at i = 100
  // (h 50, q 25, s 14); 355 and 610 are ramps 1 and 2 at i = 100 (f 20).
  const Entry entries[] = {
      {0, 254, 0xFFFF01},  {0, 255, 0xFFFF00},  {0, 1020, 0x0000FF}, {0, 865, 0x4D9BFF},
      {0, 1784, 0x010000}, {1, 865, 0x0032B1},  {1, 1784, 0x000001}, {2, 865, 0xB13200},
      {2, 1784, 0x010000}, {3, 865, 0x32B100},  {3, 1784, 0x000100}, {4, 255, 0x000000},
      {4, 865, 0x646464},  {4, 1784, 0x010101}, {5, 6, 0xFFFFFF},    {5, 7, 0xFEFEFE},
      {5, 255, 0xDADADA},  {5, 509, 0xB6B6B6},  {5, 510, 0xB6B6B6},  {5, 865, 0x848484},
      {5, 1784, 0x010101}, {6, 865, 0xB1B100},  {6, 1784, 0x010100}, {7, 865, 0xB100B1},
      {7, 1784, 0x010001}, {8, 355, 0xEBE600},  {8, 509, 0xCDC000},  {8, 510, 0xCCBF00},
      {8, 610, 0xE0D832},  {8, 764, 0xFEFE7F},  {8, 865, 0xE6CD4D},  {8, 1784, 0x010000},
  };
  for (const Entry &e : entries) {
    const Pixel got = TableForDraw(e.draw)[e.index];
    EXPECT_EQ(got, e.colour) << "scheme " << e.draw << ", entry " << e.index << std::hex
                             << ": got 0x" << got << ", want 0x" << e.colour;
  }
}

// Channel distance between two pixels: the largest of the three.
int32_t ChannelStep(Pixel a, Pixel b) {
  int32_t largest = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int32_t step = std::abs(static_cast<int32_t>((a >> shift) & 0xFF) -
                            static_cast<int32_t>((b >> shift) & 0xFF));
    largest = step > largest ? step : largest;
  }
  return largest;
}

TEST_F(Palette, EverySchemeRunsUnbrokenFromWhiteToBlack) {
  for (int32_t draw = 0; draw < 10; ++draw) {
    SCOPED_TRACE(testing::Message() << "draw " << draw);
    Table table = TableForDraw(draw);
    EXPECT_EQ(table[0], 0xFFFFFFu);
    EXPECT_EQ(table[restLevel], unwritten) << "the rest entry is never written";
    table[restLevel] = 0; // black, as it is in the state
    for (int32_t e = 0; e < restLevel; ++e) {
      ASSERT_EQ(table[e] >> 24, 0u) << "entry " << e << " written, top byte clear";
      ASSERT_LE(ChannelStep(table[e], table[e + 1]), 1) << "entries " << e << " and " << e + 1;
    }
  }
}

TEST_F(Palette, RepeatedChangesLeaveTheRestEntryBlack) {
  InitVisual();
  for (int32_t call = 0; call < 20; ++call) {
    GeneratePalette(visualState.paletteTable);
    ASSERT_EQ(visualState.paletteTable[restLevel], 0u) << "after call " << call;
  }
}

} // namespace
