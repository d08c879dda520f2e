// The nine colour schemes as one constant table. Every channel of every ramp
// is a straight line in the position along the ramp (0..254): a start value
// plus or minus the position divided by 1, 2, 4, 5 or 7. Each scheme runs
// without a jump from white at entry 0 through its seven ramps down to one
// step above black at entry 1784, next to the black rest entry.
#include "palette.h"

#include <cstdint>

#include "../module/frame_driver.h"

namespace {

constexpr int32_t rampLength = 255;
constexpr int32_t rampCount = 7;
constexpr int32_t schemeCount = 9;

// One channel of one ramp: start + slope * (position / divisor), slope -1, 0
// or +1.
struct ChannelRamp {
  int16_t start;
  int8_t slope;
  int8_t divisor;
};

// A ramp's three channels, R, G and B.
struct Ramp {
  ChannelRamp red;
  ChannelRamp green;
  ChannelRamp blue;
};

constexpr ChannelRamp Flat(int16_t value) { return {value, 0, 1}; }
constexpr ChannelRamp Down(int16_t start, int8_t divisor) { return {start, -1, divisor}; }
constexpr ChannelRamp Up(int16_t start, int8_t divisor) { return {start, 1, divisor}; }

// The quotients of the ramp position, named as they are used below.
constexpr int8_t byI = 1; // i
constexpr int8_t byH = 2; // h = i / 2
constexpr int8_t byQ = 4; // q = i / 4
constexpr int8_t byF = 5; // f = i / 5
constexpr int8_t byS = 7; // s = i / 7

constexpr Ramp Grey(ChannelRamp level) { return {level, level, level}; }

constexpr Ramp schemes[schemeCount][rampCount] = {
    {
        // 0: white, yellow, green, cyan, blue, back to yellow, red
        {Flat(255), Flat(255), Down(255, byI)},
        {Down(255, byH), Flat(255), Flat(0)},
        {Flat(127), Flat(255), Up(0, byI)},
        {Down(127, byH), Down(255, byI), Flat(255)},
        {Up(0, byI), Up(0, byI), Down(255, byI)},
        {Flat(255), Down(255, byI), Flat(0)},
        {Down(255, byI), Flat(0), Flat(0)},
    },
    {
        // 1: blues
        {Down(255, byH), Flat(255), Flat(255)},
        {Down(127, byH), Down(255, byH), Flat(255)},
        {Flat(0), Down(127, byH), Down(255, byH)},
        {Flat(0), Up(0, byH), Up(127, byH)},
        {Flat(0), Down(127, byH), Down(255, byH)},
        {Flat(0), Flat(0), Up(127, byH)},
        {Flat(0), Flat(0), Down(255, byI)},
    },
    {
        // 2: reds
        {Flat(255), Flat(255), Down(255, byH)},
        {Flat(255), Down(255, byH), Down(127, byH)},
        {Down(255, byH), Down(127, byH), Flat(0)},
        {Up(127, byH), Up(0, byH), Flat(0)},
        {Down(255, byH), Down(127, byH), Flat(0)},
        {Up(127, byH), Flat(0), Flat(0)},
        {Down(255, byI), Flat(0), Flat(0)},
    },
    {
        // 3: greens
        {Flat(255), Flat(255), Down(255, byH)},
        {Down(255, byH), Flat(255), Down(127, byH)},
        {Down(127, byH), Down(255, byH), Flat(0)},
        {Up(0, byH), Up(127, byH), Flat(0)},
        {Down(127, byH), Down(255, byH), Flat(0)},
        {Flat(0), Up(127, byH), Flat(0)},
        {Flat(0), Down(255, byI), Flat(0)},
    },
    {
        // 4: greys, falling and rising in turn
        Grey(Down(255, byI)),
        Grey(Up(0, byI)),
        Grey(Down(255, byI)),
        Grey(Up(0, byI)),
        Grey(Down(255, byI)),
        Grey(Up(0, byI)),
        Grey(Down(255, byI)),
    },
    {
        // 5: one slow grey fade over all seven ramps
        Grey(Down(255, byS)),
        Grey(Down(218, byS)),
        Grey(Down(182, byS)),
        Grey(Down(146, byS)),
        Grey(Down(109, byS)),
        Grey(Down(73, byS)),
        Grey(Down(37, byS)),
    },
    {
        // 6: yellows
        {Flat(255), Flat(255), Down(255, byH)},
        {Flat(255), Flat(255), Down(127, byH)},
        {Down(255, byH), Down(255, byH), Flat(0)},
        {Up(127, byH), Up(127, byH), Flat(0)},
        {Down(255, byH), Down(255, byH), Flat(0)},
        {Up(127, byH), Up(127, byH), Flat(0)},
        {Down(255, byI), Down(255, byI), Flat(0)},
    },
    {
        // 7: magentas
        {Flat(255), Down(255, byH), Flat(255)},
        {Flat(255), Down(127, byH), Flat(255)},
        {Down(255, byH), Flat(0), Down(255, byH)},
        {Up(127, byH), Flat(0), Up(127, byH)},
        {Down(255, byH), Flat(0), Down(255, byH)},
        {Up(127, byH), Flat(0), Up(127, byH)},
        {Down(255, byI), Flat(0), Down(255, byI)},
    },
    {
        // 8: golds, then yellow to red
        {Flat(255), Flat(255), Down(255, byI)},
        {Down(255, byF), Down(255, byQ), Flat(0)},
        {Up(204, byF), Up(191, byQ), Up(0, byH)},
        {Down(255, byQ), Down(255, byH), Down(127, byH)},
        {Up(191, byQ), Up(127, byH), Flat(0)},
        {Flat(255), Down(255, byI), Flat(0)},
        {Down(255, byI), Flat(0), Flat(0)},
    },
};

constexpr uint32_t ChannelAt(ChannelRamp channel, int32_t position) {
  return static_cast<uint32_t>(channel.start + channel.slope * (position / channel.divisor));
}

constexpr Pixel RampColour(const Ramp &ramp, int32_t position) {
  return ChannelAt(ramp.red, position) << 16 | ChannelAt(ramp.green, position) << 8 |
         ChannelAt(ramp.blue, position);
}

} // namespace

void GeneratePalette(Pixel *table) {
  int32_t draw = RandomBelow(10);
  // Ten draws share nine schemes: the tenth, 9, repeats scheme 0.
  const Ramp *scheme = schemes[draw == 9 ? 0 : draw];
  for (int32_t ramp = 0; ramp < rampCount; ++ramp) {
    for (int32_t position = 0; position < rampLength; ++position) {
      table[ramp * rampLength + position] = RampColour(scheme[ramp], position);
    }
  }
}
