// A record with a reserved word that is not zero, handed out from two copies
// in turn, so that QueryModule does not return the same pointer twice.
#include "broken_module.h"

namespace {
int32_t QM_CALL Render(Pixel *pixels, int32_t width, int32_t height, int32_t pitch,
                       const AudioFrame *) {
  broken::Fill(pixels, width, height, pitch, 0);
  return 1;
}
constinit const ModuleInfo records[2] = {
    {0, "Broken", 3, broken::Init, Render, broken::Save, broken::Load, {0, 0, 7, 0, 0}},
    {0, "Broken", 3, broken::Init, Render, broken::Save, broken::Load, {0, 0, 7, 0, 0}},
};
int calls = 0;
} // namespace

BROKEN_EXPORT const ModuleInfo *QM_CALL QueryModule(void) { return &records[calls++ % 2]; }
