// Draws its window and then two pixels more, the classic overruns: one just
// past the last row's end (in the gap between rows when the pitch is wider
// than the window, past the end of the buffer when it is not), and the first
// of a row too many (before the start of the buffer with an upward pitch).
#include "broken_module.h"

namespace {
int32_t QM_CALL Render(Pixel *pixels, int32_t width, int32_t height, int32_t pitch,
                       const AudioFrame *) {
  broken::Fill(pixels, width, height, pitch, 0x00336699u);
  if (width > 0 && height > 0) {
    pixels[static_cast<ptrdiff_t>(height - 1) * pitch + width] = 0x00FFFFFFu;
    pixels[static_cast<ptrdiff_t>(height) * pitch] = 0x00FFFFFFu;
  }
  return 1;
}
constinit const ModuleInfo record = broken::Record(Render);
} // namespace

BROKEN_EXPORT const ModuleInfo *QM_CALL QueryModule(void) { return &record; }
