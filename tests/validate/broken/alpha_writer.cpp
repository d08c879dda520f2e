// Stays inside its window but sets bits 24..31 of the pixels it writes.
#include "broken_module.h"

namespace {
int32_t QM_CALL Render(Pixel *pixels, int32_t width, int32_t height, int32_t pitch,
                       const AudioFrame *) {
  broken::Fill(pixels, width, height, pitch, 0xFF102030u);
  return 1;
}
constinit const ModuleInfo record = broken::Record(Render);
} // namespace

BROKEN_EXPORT const ModuleInfo *QM_CALL QueryModule(void) { return &record; }
