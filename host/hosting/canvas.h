// Where the module's picture goes in a frame: the whole frame, or a centred
// square with black bars. Every front end fits its canvas the same way, so
// the same size and fit give the same pixels everywhere.
#ifndef QUILLMERE_HOSTING_CANVAS_H
#define QUILLMERE_HOSTING_CANVAS_H

#include <cstdint>

#include "module/module_abi.h"
#include "report/vocabulary.h"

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

// The sides a front end takes for its frames: each kMinFrameSide ..
// kMaxFrameSide pixels.
inline constexpr int kMinFrameSide = 2;
inline constexpr int kMaxFrameSide = 8192;

enum class Fit {
  Stretch, // the module draws over the whole frame
  Pad,     // a centred square, the side the frame's shorter one
  Cover,   // a square at the frame's longer side, its middle shown: round
           // shapes stay round and nothing is black (CoverLayout)
};

// The words of a fit, for every front end: --fit, the element's fit, the
// page's ?fit= and a batch's record of a request.
inline constexpr Vocabulary<Fit, 3> kFitWords{
    "a fit",
    {{{Fit::Stretch, "stretch", "the visual fills the frame (circles become ovals off the square)"},
      {Fit::Pad, "pad", "a centred square with black bars"},
      {Fit::Cover, "cover",
       "the square at the frame's longer side, its middle shown (round stays round, nothing is "
       "black, the edges are cut)"}}}};

// The area of a width x height buffer the module draws into: all of it
// (stretch) or a centred square (pad), as a pointer into the buffer with the
// buffer's pitch. Cover draws on a square larger than the frame, which only
// a Framing (hosting/framing.h) has: asked for cover, this throws
// std::invalid_argument.
Canvas FitCanvas(Pixel *buffer, int width, int height, Fit fit);
// The same in a buffer whose rows are pitch pixels apart (pitch >= width),
// such as a video frame another library allocated.
Canvas FitCanvas(Pixel *buffer, int width, int height, int pitch, Fit fit);

// Fit::Cover: the module draws a side x side square, side the frame's
// longer one, and the frame is its middle: the rows [top, top + height) of
// a wide frame, the columns [left, left + width) of a tall one. A wide
// frame's rows are then contiguous in the square (a pointer into it, no
// copy); a tall one's are `side` pixels apart. The module takes any square
// the host allows: its offsets y x pitch + x stay within 32 bits up to a
// side of 46 340, and the host's frames are at most 8192 a side.
struct CoverLayout {
  int side = 0;
  int left = 0;
  int top = 0;
};
CoverLayout CoverFor(int width, int height);

#endif
