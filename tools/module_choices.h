// The module's choices of drawing and colour scheme, followed from the audio
// it is given. It draws them from a generator whose sequence is fixed (it
// starts at 1 on every thread and is never seeded): a drawing on each call
// whose bass sum passes kModeChangeBass, a scheme on InitVisual and whenever
// the palette countdown, which each call's bass runs down, has run out. So a
// host that sees the AudioFrames knows which drawing is on screen.
#ifndef QUILLMERE_TOOLS_MODULE_CHOICES_H
#define QUILLMERE_TOOLS_MODULE_CHOICES_H

#include <cstdint>

#include "analysis/analysis.h"

// What one call chose.
struct ModuleChoice {
  bool drawn = false;         // a drawing was drawn, perhaps the same again
  bool modeChanged = false;   // ... and it is another one
  bool schemeChanged = false; // a new colour scheme
};

class ModuleChoices {
public:
  ModuleChoices() { Below10(); } // InitVisual's colour scheme

  // The choices of the call whose AudioFrame has this bass sum.
  ModuleChoice Follow(int bass) {
    ModuleChoice choice;
    if (bass > kModeChangeBass) {
      const int drawn = Below10();
      choice.drawn = true;
      choice.modeChanged = drawn != mode_;
      mode_ = drawn;
    }
    if (countdown_ < 0) {
      Below10();
      countdown_ = kPaletteCountdown;
      choice.schemeChanged = true;
    } else {
      countdown_ -= bass / 10;
    }
    return choice;
  }

  // The drawing on screen.
  int Mode() const { return mode_; }

private:
  static constexpr int kPaletteCountdown = 5000;

  // The module's generator, as the frame driver uses it.
  int Below10() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF) % 10;
  }

  uint32_t state_ = 1;
  int mode_ = 3;
  int countdown_ = kPaletteCountdown;
};

#endif
