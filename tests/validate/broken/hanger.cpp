// Its render call never returns: a module stuck in a loop, as a player would
// meet it. Everything that does not render still works.
#include "broken_module.h"

namespace {
volatile bool forever = true;

int32_t QM_CALL Render(Pixel *, int32_t, int32_t, int32_t, const AudioFrame *) {
  while (forever) {
  }
  return 1;
}
constinit const ModuleInfo record = broken::Record(Render);
} // namespace

BROKEN_EXPORT const ModuleInfo *QM_CALL QueryModule(void) { return &record; }
