// The straightforward forms of the module's hot loops, kept beside the fast
// ones that ship. Each does exactly what the fast form must do, one cell or
// pixel at a time in the order the results are defined by, so the tests
// can compare the two on random inputs and the benchmarks can show what the
// fast forms gain. Nothing here is part of the module.
#ifndef QUILLMERE_TESTS_REFERENCE_H
#define QUILLMERE_TESTS_REFERENCE_H

#include <cstdint>

#include "module/module_abi.h"

namespace reference {

// The relaxation: a copy of the grid into the scratch image, then every cell
// of rows 1 .. gridSize - 3 from its own RelaxCell.
int32_t RelaxCell(int32_t index, float k, const int32_t *source);
void RelaxField(int32_t mode, int32_t lowLevel);

// The presentation's pieces: the level guard, the doubled image pixel by
// pixel, the blur through BlurPixel, the stretch per pixel, and the choice of
// path with each path in its plainest form, the doubled and direct pictures
// through PutPixel.
Pixel LevelColour(int32_t level);
void BuildDoubledImage();
void BlurImage();
void DrawStretched(Pixel *pixels);
void PresentField(Pixel *pixels, int32_t centreOffsetX, int32_t centreOffsetY);

// The five-pixel average of image[index] and its right, left, lower and upper
// neighbours (row length 256), each channel's sum times factor, truncated and
// held at 255. The image is read as one run, so a row's first pixel has the
// previous row's last as its left neighbour. Reads image[index - 256] to
// image[index + 256]; only reads.
Pixel BlurPixel(int32_t index, float factor, const Pixel *image);

// Writes value at pixel (x, y) of the host's buffer when it lies inside this
// frame's window, else does nothing.
void PutPixel(int32_t x, int32_t y, Pixel value, Pixel *pixels);

// A whole frame as the frame driver first did it: blanking every pixel of a
// large window, then the drawing, the relaxation and the presentation above.
// The analysis, the mode and palette step and the drawings are the module's
// own.
int32_t RenderVisual(Pixel *pixels, int32_t width, int32_t height, int32_t pitch,
                     const AudioFrame *frame);

} // namespace reference

#endif
