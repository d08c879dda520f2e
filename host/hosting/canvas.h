// Where the module's picture goes in a frame: the whole frame, or a centred
// square with black bars. Every front end fits its canvas the same way, so
// the same size and fit give the same pixels everywhere.
#ifndef QUILLMERE_HOSTING_CANVAS_H
#define QUILLMERE_HOSTING_CANVAS_H

#include <cstdint>

#include "module/module_abi.h"

// A pixel area handed to RenderVisual: pixel (x, y) is pixels[y * pitch + x].
// A sub-rectangle of a larger buffer is a pointer into it with the larger
// buffer's pitch.
struct Canvas {
  Pixel *pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;
};

// A frame's size in pixels.
struct FrameSize {
  int width = 1280;
  int height = 720;
};

enum class Fit {
  Stretch, // the module draws over the whole frame
  Pad,     // a centred square, the side the frame's shorter one
};

// The area of a width x height buffer the module draws into: all of it
// (stretch) or a centred square (pad), as a pointer into the buffer with the
// buffer's pitch.
Canvas FitCanvas(Pixel *buffer, int width, int height, Fit fit);
// The same in a buffer whose rows are pitch pixels apart (pitch >= width),
// such as a video frame another library allocated.
Canvas FitCanvas(Pixel *buffer, int width, int height, int pitch, Fit fit);

#endif
