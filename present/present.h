// Turning the height field into pixels of the host's buffer: stretched,
// doubled or direct, with the in-place blur on the doubled image.
#ifndef QUILLMERE_PRESENT_H
#define QUILLMERE_PRESENT_H

#include <cstdint>

#include "../module/module_abi.h"

void PresentField(Pixel *pixels, int32_t centreOffsetX, int32_t centreOffsetY);
void BuildDoubledImage();
void BlurImage();
Pixel BlurPixel(int32_t index, float factor, const Pixel *image);
void PutPixel(int32_t x, int32_t y, Pixel value, Pixel *pixels);

// The colour of a level through the guard: above rest (and every negative
// level) shows black, 0 shows entry 1.
Pixel LevelColour(int32_t level);

#endif
