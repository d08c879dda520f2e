// A module of the plug-in ABI whose settings callbacks do nothing at all, as
// the ABI allows: it draws one colour and keeps no switches.
#include "module/module_abi.h"

namespace {

void QM_CALL Init() {}

int32_t QM_CALL Render(Pixel *pixels, int32_t width, int32_t height, int32_t pitch,
                       const AudioFrame *) {
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      pixels[static_cast<ptrdiff_t>(y) * pitch + x] = 0x00204060u;
    }
  }
  return 1;
}

int32_t QM_CALL NoSettings(const char *) { return 1; }

constinit const ModuleInfo record = {0,      "Silent Settings", 3,          Init,
                                     Render, NoSettings,        NoSettings, {0, 0, 0, 0, 0}};

} // namespace

const ModuleInfo *QM_CALL QueryModule(void) { return &record; }
