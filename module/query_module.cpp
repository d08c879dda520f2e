/*
 * Gives the host its way into the module: one constant record tying the callbacks to the ABI's
 * fields.
 */
#include "module/frame_driver.h"
#include "module/visual_state.h"

#include "settings/visual_settings.h"

namespace {
// The one record the host sees. Constant-initialised, never written.
constinit const ModuleInfo moduleInfo = {
    .hostValueA = 0,
    .displayName = "Quillmere :: drelk (v1.0b) {lite}",
    .hostValueB = 3,
    .onInit = InitVisual,
    .onRender = RenderVisual,
    .onSaveSettings = SaveVisualSettings,
    .onLoadSettings = LoadVisualSettings,
    .reserved = {0, 0, 0, 0, 0},
};
} // namespace

// The pointer is into the library's own image, so it holds only while that stays loaded.
extern "C" QM_EXPORT const ModuleInfo *QM_CALL QueryModule(void) { return &moduleInfo; }
