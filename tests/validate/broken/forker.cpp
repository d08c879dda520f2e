// Starts a process of its own in its first render call, one that never
// ends, as a module that runs a helper and forgets it would; it writes the
// process's id to the file QUILLMERE_FORKER_LOG names. Otherwise sound.
#include "broken_module.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
bool started = false;

int32_t QM_CALL Render(Pixel *pixels, int32_t width, int32_t height, int32_t pitch,
                       const AudioFrame *) {
  if (!started) {
    started = true;
    const pid_t child = fork();
    if (child == 0) {
      for (;;) {
        pause();
      }
    }
    // Written here, not by the child, which may be ended before it runs.
    if (const char *log = std::getenv("QUILLMERE_FORKER_LOG"); log != nullptr && child > 0) {
      if (std::FILE *out = std::fopen(log, "a")) {
        std::fprintf(out, "%d\n", static_cast<int>(child));
        std::fclose(out);
      }
    }
  }
  broken::Fill(pixels, width, height, pitch, 0x00102030u);
  return 1;
}
constinit const ModuleInfo record = broken::Record(Render);
} // namespace

BROKEN_EXPORT const ModuleInfo *QM_CALL QueryModule(void) { return &record; }
