// Turning the height field into pixels of the host's buffer: stretched,
// doubled or direct, with the in-place blur on the doubled image.
#ifndef QUILLMERE_PRESENT_H
#define QUILLMERE_PRESENT_H

#include <cstdint>

#include "module/module_abi.h"

// Draws the grid into the host's buffer, last in every render call, through
// the stored geometry of this frame and the settings. The centring offsets
// place the direct picture; the doubled picture finds its own place.
void PresentField(Pixel *pixels, int32_t centreOffsetX, int32_t centreOffsetY);

// Whether PresentField stretches over the whole window of this size with the
// current settings, writing every one of its pixels.
bool TakesStretchedPath(int32_t width, int32_t height);

// Stretches the doubled image over the whole window of this frame, every
// pixel written.
void DrawStretched(Pixel *pixels);

// Fills all 256 x 256 pixels of ScratchImage(), each grid cell a 2 x 2 block.
void BuildDoubledImage();

// Blurs ScratchImage() in place in index order: each channel of a pixel
// becomes the sum of that channel over the pixel and its right, left, lower
// and upper neighbours, divided by 5. The image is read as one run, so a
// row's first pixel has the previous row's last as its left neighbour, and
// each pixel already sees its left neighbour and the row above blurred. Reads
// the guard rows around the image as black and never writes them.
void BlurImage();

// The colour of a level through the guard: above rest (and every negative
// level) shows black, 0 shows entry 1.
Pixel LevelColour(int32_t level);

#endif
