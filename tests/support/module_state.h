// Test-only access to the module's insides: put the state back to what a
// fresh load gives, and build audio frames.
#ifndef QUILLMERE_TESTS_MODULE_STATE_H
#define QUILLMERE_TESTS_MODULE_STATE_H

#include <cstring>

#include "module/frame_driver.h"
#include "module/random_state.h"
#include "module/visual_state.h"

#include "settings/visual_settings.h"

// As if the library had just been loaded on this thread.
inline void ResetModuleState() {
  visualState = initialVisualState;
  StoreRandomState(1);
}

inline AudioFrame SilentFrame() {
  AudioFrame frame;
  std::memset(&frame, 0, sizeof frame);
  return frame;
}

// Every spectrum byte of both channels set to value; waveform silent.
inline AudioFrame SpectrumFrame(uint8_t value) {
  AudioFrame frame = SilentFrame();
  std::memset(frame.spectrum, value, sizeof frame.spectrum);
  return frame;
}

#endif
