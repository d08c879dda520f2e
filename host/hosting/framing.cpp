#include "hosting/framing.h"

#include <algorithm>

namespace {

// The frame out of the square the module drew at cover, into a frame whose
// rows are pitch pixels apart.
void CopyCoverFrame(const Pixel *square, const CoverLayout &layout, int width, int height,
                    Pixel *frame, int pitch) {
  for (int y = 0; y < height; ++y) {
    std::copy_n(square + static_cast<std::ptrdiff_t>(y + layout.top) * layout.side + layout.left,
                width, frame + static_cast<std::ptrdiff_t>(y) * pitch);
  }
}

} // namespace

Framing::Framing(int width, int height, Fit fit)
    : width_(width), height_(height), fit_(fit), cover_(CoverFor(width, height)) {
  if (fit == Fit::Cover) {
    drawn_.assign(static_cast<std::size_t>(cover_.side) * cover_.side, Pixel{0});
  }
}

Pixel *Framing::OwnFrame() {
  // Made on first use: a front end that draws into frames of its own needs
  // it only for a call nobody shows.
  if (drawn_.empty()) {
    drawn_.assign(FramePixels(), Pixel{0});
  }
  return drawn_.data();
}

Canvas Framing::ModuleCanvas() {
  if (fit_ == Fit::Cover) {
    return Canvas{drawn_.data(), cover_.side, cover_.side, cover_.side};
  }
  return FitCanvas(OwnFrame(), width_, height_, fit_);
}

const Pixel *Framing::Frame() {
  if (fit_ != Fit::Cover) {
    return OwnFrame();
  }
  if (cover_.left == 0) {
    return drawn_.data() + static_cast<std::ptrdiff_t>(cover_.top) * cover_.side;
  }
  tallFrame_.resize(FramePixels());
  CopyCoverFrame(drawn_.data(), cover_, width_, height_, tallFrame_.data(), width_);
  return tallFrame_.data();
}

Canvas Framing::ModuleCanvasIn(Pixel *frame, int pitch) {
  if (fit_ == Fit::Cover) {
    return ModuleCanvas();
  }
  return FitCanvas(frame, width_, height_, pitch, fit_);
}

void Framing::FinishIn(Pixel *frame, int pitch) const {
  if (fit_ == Fit::Cover) {
    CopyCoverFrame(drawn_.data(), cover_, width_, height_, frame, pitch);
  }
}
