// The nine colour schemes as one constant table. Every channel of every ramp
// is a straight line in the position along the ramp (0..254): a start value
// plus or minus the position divided by 1, 2, 4, 5 or 7. Each scheme runs
// without a jump from white at entry 0 through its seven ramps down to one
// step above black at entry 1784, next to the black rest entry.
#include "colour/palette.h"

#include <cstdint>

#include "module/frame_driver.h"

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

// How often a sloped channel moves by one along its ramp: at every position,
// every second, fourth, fifth or seventh.
constexpr int8_t everyPosition = 1;
constexpr int8_t everySecond = 2;
constexpr int8_t everyFourth = 4;
constexpr int8_t everyFifth = 5;
constexpr int8_t everySeventh = 7;

constexpr Ramp Grey(ChannelRamp level) { return {level, level, level}; }

constexpr Ramp schemes[schemeCount][rampCount] = {
    {
        // 0: white, yellow, green, cyan, blue, back to yellow, red
        {Flat(255), Flat(255), Down(255, everyPosition)},
        {Down(255, everySecond), Flat(255), Flat(0)},
        {Flat(127), Flat(255), Up(0, everyPosition)},
        {Down(127, everySecond), Down(255, everyPosition), Flat(255)},
        {Up(0, everyPosition), Up(0, everyPosition), Down(255, everyPosition)},
        {Flat(255), Down(255, everyPosition), Flat(0)},
        {Down(255, everyPosition), Flat(0), Flat(0)},
    },
    {
        // 1: blues
        {Down(255, everySecond), Flat(255), Flat(255)},
        {Down(127, everySecond), Down(255, everySecond), Flat(255)},
        {Flat(0), Down(127, everySecond), Down(255, everySecond)},
        {Flat(0), Up(0, everySecond), Up(127, everySecond)},
        {Flat(0), Down(127, everySecond), Down(255, everySecond)},
        {Flat(0), Flat(0), Up(127, everySecond)},
        {Flat(0), Flat(0), Down(255, everyPosition)},
    },
    {
        // 2: reds
        {Flat(255), Flat(255), Down(255, everySecond)},
        {Flat(255), Down(255, everySecond), Down(127, everySecond)},
        {Down(255, everySecond), Down(127, everySecond), Flat(0)},
        {Up(127, everySecond), Up(0, everySecond), Flat(0)},
        {Down(255, everySecond), Down(127, everySecond), Flat(0)},
        {Up(127, everySecond), Flat(0), Flat(0)},
        {Down(255, everyPosition), Flat(0), Flat(0)},
    },
    {
        // 3: greens
        {Flat(255), Flat(255), Down(255, everySecond)},
        {Down(255, everySecond), Flat(255), Down(127, everySecond)},
        {Down(127, everySecond), Down(255, everySecond), Flat(0)},
        {Up(0, everySecond), Up(127, everySecond), Flat(0)},
        {Down(127, everySecond), Down(255, everySecond), Flat(0)},
        {Flat(0), Up(127, everySecond), Flat(0)},
        {Flat(0), Down(255, everyPosition), Flat(0)},
    },
    {
        // 4: greys, falling and rising in turn
        Grey(Down(255, everyPosition)),
        Grey(Up(0, everyPosition)),
        Grey(Down(255, everyPosition)),
        Grey(Up(0, everyPosition)),
        Grey(Down(255, everyPosition)),
        Grey(Up(0, everyPosition)),
        Grey(Down(255, everyPosition)),
    },
    {
        // 5: one slow grey fade over all seven ramps
        Grey(Down(255, everySeventh)),
        Grey(Down(218, everySeventh)),
        Grey(Down(182, everySeventh)),
        Grey(Down(146, everySeventh)),
        Grey(Down(109, everySeventh)),
        Grey(Down(73, everySeventh)),
        Grey(Down(37, everySeventh)),
    },
    {
        // 6: yellows
        {Flat(255), Flat(255), Down(255, everySecond)},
        {Flat(255), Flat(255), Down(127, everySecond)},
        {Down(255, everySecond), Down(255, everySecond), Flat(0)},
        {Up(127, everySecond), Up(127, everySecond), Flat(0)},
        {Down(255, everySecond), Down(255, everySecond), Flat(0)},
        {Up(127, everySecond), Up(127, everySecond), Flat(0)},
        {Down(255, everyPosition), Down(255, everyPosition), Flat(0)},
    },
    {
        // 7: magentas
        {Flat(255), Down(255, everySecond), Flat(255)},
        {Flat(255), Down(127, everySecond), Flat(255)},
        {Down(255, everySecond), Flat(0), Down(255, everySecond)},
        {Up(127, everySecond), Flat(0), Up(127, everySecond)},
        {Down(255, everySecond), Flat(0), Down(255, everySecond)},
        {Up(127, everySecond), Flat(0), Up(127, everySecond)},
        {Down(255, everyPosition), Flat(0), Down(255, everyPosition)},
    },
    {
        // 8: golds, then yellow to red
        {Flat(255), Flat(255), Down(255, everyPosition)},
        {Down(255, everyFifth), Down(255, everyFourth), Flat(0)},
        {Up(204, everyFifth), Up(191, everyFourth), Up(0, everySecond)},
        {Down(255, everyFourth), Down(255, everySecond), Down(127, everySecond)},
        {Up(191, everyFourth), Up(127, everySecond), Flat(0)},
        {Flat(255), Down(255, everyPosition), Flat(0)},
        {Down(255, everyPosition), Flat(0), Flat(0)},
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
  // Ten draws share nine schemes: the tenth, 9, repeats scheme 0.
  int32_t draw = RandomBelow(schemeCount + 1);
  const Ramp *scheme = schemes[draw == schemeCount ? 0 : draw];
  for (int32_t ramp = 0; ramp < rampCount; ++ramp) {
    for (int32_t position = 0; position < rampLength; ++position) {
      table[ramp * rampLength + position] = RampColour(scheme[ramp], position);
    }
  }
}
