// Draws soundly except in a window of exactly one pixel, where it writes
// through a null pointer.
#include "broken_module.h"

namespace {
Pixel *volatile nowhere = nullptr;

int32_t QM_CALL Render(Pixel *pixels, int32_t width, int32_t height, int32_t pitch,
                       const AudioFrame *) {
  if (width == 1 && height == 1) {
    *nowhere = 0;
  }
  broken::Fill(pixels, width, height, pitch, 0x00102030u);
  return 1;
}
constinit const ModuleInfo record = broken::Record(Render);
} // namespace

BROKEN_EXPORT const ModuleInfo *QM_CALL QueryModule(void) { return &record; }
