// A library whose only export is misspelt: no QueryModule to find.
#include "broken_module.h"

namespace {
int32_t QM_CALL Render(Pixel *, int32_t, int32_t, int32_t, const AudioFrame *) { return 1; }
constinit const ModuleInfo record = broken::Record(Render);
} // namespace

BROKEN_EXPORT const ModuleInfo *QM_CALL QueryModul(void) { return &record; }
