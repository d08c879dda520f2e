// One frame size and fit with the buffers they need: the canvas each call
// of the module is drawn on and the frame shown after it. Every front end
// frames its calls through one of these, so the same size and fit give the
// same frames everywhere.
//
// The buffers are kept between calls, as a window keeps its picture: for
// one size, fit and set of switches the module writes the same pixels on
// every call, so what it never writes (the pad bars, the edge of a small
// picture) stays the black they start with. A new size or fit is a new
// Framing, black again.
#ifndef QUILLMERE_HOSTING_FRAMING_H
#define QUILLMERE_HOSTING_FRAMING_H

#include <cstddef>
#include <vector>

#include "hosting/canvas.h"

class Framing {
public:
  // No frame: 0 x 0, nothing to draw on.
  Framing() = default;
  // width and height within kMinFrameSide .. kMaxFrameSide.
  Framing(int width, int height, Fit fit);

  int Width() const { return width_; }
  int Height() const { return height_; }
  Fit FitOfFrame() const { return fit_; }
  std::size_t FramePixels() const { return static_cast<std::size_t>(width_) * height_; }

  // The canvas of the next call, in the framing's own buffer: the whole
  // frame (stretch), its centred square (pad), or at cover the square whose
  // middle is the frame (CoverFor).
  Canvas ModuleCanvas();
  // The frame that call drew: width x height pixels, rows width apart. At
  // cover, a wide frame's rows lie in the square one after another (no
  // copy); a tall frame's columns are copied out into a frame of its own.
  const Pixel *Frame();

  // For a call drawn straight into a frame another library holds, rows
  // pitch pixels apart (pitch >= width): the canvas in that frame, or at
  // cover the framing's square still. Once the call is drawn, FinishIn
  // gives the frame its picture: at cover the square's middle copied into
  // it; otherwise the module drew it there already.
  Canvas ModuleCanvasIn(Pixel *frame, int pitch);
  void FinishIn(Pixel *frame, int pitch) const;

private:
  Pixel *OwnFrame(); // stretch and pad

  int width_ = 0;
  int height_ = 0;
  Fit fit_ = Fit::Stretch;
  CoverLayout cover_;
  // The frame (stretch, pad) or the square (cover) the module draws into.
  std::vector<Pixel> drawn_;
  std::vector<Pixel> tallFrame_; // a tall frame copied out of the square
};

#endif
