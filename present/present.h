// Turning the height field into pixels of the host's buffer: stretched,
// doubled or direct, with the in-place blur on the doubled image.
#ifndef QUILLMERE_PRESENT_H
#define QUILLMERE_PRESENT_H

#include <cstdint>

#include "../module/module_abi.h"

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

// Blurs ScratchImage() in place in index order, so each pixel already sees
// its left neighbour and the row above blurred. Reads the guard rows around
// the image as black and never writes them.
void BlurImage();

// The five-pixel average of image[index] and its right, left, lower and upper
// neighbours (row length 256), each channel's sum times factor, truncated and
// held at 255. The image is read as one run, so a row's first pixel has the
// previous row's last as its left neighbour. Reads image[index - 256] to
// image[index + 256]; only reads.
Pixel BlurPixel(int32_t index, float factor, const Pixel *image);

// Writes value at pixel (x, y) of the host's buffer when it lies inside this
// frame's window, else does nothing.
void PutPixel(int32_t x, int32_t y, Pixel value, Pixel *pixels);

// The colour of a level through the guard: above rest (and every negative
// level) shows black, 0 shows entry 1.
Pixel LevelColour(int32_t level);

#endif
