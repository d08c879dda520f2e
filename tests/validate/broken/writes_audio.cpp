// Draws soundly but scribbles on the audio frame the host lent it.
#include "broken_module.h"

namespace {
int32_t QM_CALL Render(Pixel *pixels, int32_t width, int32_t height, int32_t pitch,
                       const AudioFrame *frame) {
  broken::Fill(pixels, width, height, pitch, 0x00102030u);
  const_cast<AudioFrame *>(frame)->spectrum[0][0] = 1;
  return 1;
}
constinit const ModuleInfo record = broken::Record(Render);
} // namespace

BROKEN_EXPORT const ModuleInfo *QM_CALL QueryModule(void) { return &record; }
