// Shared pieces of the deliberately broken modules that the checker must
// catch: the export macro and a record filled in the usual way.
#ifndef QUILLMERE_TESTS_VALIDATE_BROKEN_MODULE_H
#define QUILLMERE_TESTS_VALIDATE_BROKEN_MODULE_H

#include "module/module_abi.h"

#ifdef _WIN32
#define BROKEN_EXPORT extern "C" __declspec(dllexport)
#else
#define BROKEN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace broken {

inline void QM_CALL Init() {}
inline int32_t QM_CALL Save(const char *) { return 1; }
inline int32_t QM_CALL Load(const char *) { return 1; }

// Fills the window with one colour, row by row through the pitch, as a sound
// module would.
inline void Fill(Pixel *pixels, int32_t width, int32_t height, int32_t pitch, Pixel colour) {
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      pixels[static_cast<ptrdiff_t>(y) * pitch + x] = colour;
    }
  }
}

constexpr ModuleInfo Record(RenderVisualFn render) {
  return ModuleInfo{0, "Broken", 3, Init, render, Save, Load, {0, 0, 0, 0, 0}};
}

} // namespace broken

#endif
