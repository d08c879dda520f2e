#include "present.h"

#include "../module/visual_state.h"

// Not presented yet.
void PresentField(Pixel *, int32_t, int32_t) {}
void BuildDoubledImage() {}
void BlurImage() {}
Pixel BlurPixel(int32_t index, float, const Pixel *image) { return image[index]; }
void PutPixel(int32_t, int32_t, Pixel, Pixel *) {}
Pixel LevelColour(int32_t) { return 0; }
