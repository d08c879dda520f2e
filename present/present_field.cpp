// The three ways of showing the grid, chosen per frame by the settings and
// the window size, and the pieces they share: the level guard, the doubled
// image, the blur and the clipped pixel write.
#include "present.h"

#include "../module/callbacks.h"
#include "../module/visual_state.h"

namespace {

// The weight of each of the blur's five pixels: the single-precision number
// nearest to 0.2, with which every channel comes out as its sum divided by 5.
constexpr float blurFactor = 0.2f;

bool IsOn(int32_t setting) { return setting == 1; }

Pixel ImagePixel(int32_t x, int32_t y) { return ScratchImage()[x + imageSide * y]; }

// The channel at shift of a pixel, as 0..255; bits 24..31 never take part.
uint32_t Channel(Pixel pixel, int shift) { return (pixel >> shift) & 0xFFu; }

// The doubled image at its own size, centred on the window, with its own
// origin rather than the grid's centring offsets. Image rows 0, 254 and 255
// (grid rows 0 and 127, always at rest) are not drawn.
void DrawDoubled(Pixel *pixels) {
  const int32_t x0 = visualState.screenWidth / 2 - imageSide / 2;
  const int32_t y0 = visualState.screenHeight / 2 - imageSide / 2;
  for (int32_t y = 1; y < imageSide - 2; ++y) {
    for (int32_t x = 0; x < imageSide; ++x) {
      PutPixel(x0 + x, y0 + y, ImagePixel(x, y), pixels);
    }
  }
}

// The grid at its own size from the centring offsets. Rows 0, 126 and 127
// are always at rest and are not drawn.
void DrawDirect(Pixel *pixels, int32_t centreOffsetX, int32_t centreOffsetY) {
  for (int32_t y = 1; y < gridSize - 2; ++y) {
    for (int32_t x = 0; x < gridSize; ++x) {
      PutPixel(centreOffsetX + x, centreOffsetY + y,
               LevelColour(visualState.heightField[x + y * gridSize]), pixels);
    }
  }
}

} // namespace

// Stretches the doubled image over the whole window. The source position is
// kept in 16.16 fixed point by running sums; the dividend 2^24 - 1 keeps every
// accumulator below 2^24, so the source row and column (bits 16..23) never
// pass 255 and need no clamp.
void DrawStretched(Pixel *pixels) {
  const int32_t width = visualState.screenWidth;
  const int32_t height = visualState.screenHeight;
  const uint32_t xStep = 16777215u / static_cast<uint32_t>(width);
  const uint32_t yStep = 16777215u / static_cast<uint32_t>(height);
  const Pixel *image = ScratchImage();
  uint32_t rowAccumulator = 0;
  for (int32_t r = 0; r < height; ++r) {
    const Pixel *sourceRow = image + imageSide * ((rowAccumulator >> 16) & 0xFFu);
    Pixel *row = PixelAt(pixels, 0, r, visualState.screenPitch);
    uint32_t columnAccumulator = 0;
    for (int32_t c = 0; c < width; ++c) {
      row[c] = sourceRow[(columnAccumulator >> 16) & 0xFFu];
      columnAccumulator += xStep;
    }
    rowAccumulator += yStep;
  }
}

Pixel LevelColour(int32_t level) {
  // Compared unsigned, so a negative level counts as above rest.
  uint32_t entry = static_cast<uint32_t>(level);
  if (entry > static_cast<uint32_t>(restLevel)) {
    entry = restLevel;
  } else if (entry == 0) {
    entry = 1;
  }
  return visualState.paletteTable[entry];
}

void BuildDoubledImage() {
  Pixel *image = ScratchImage();
  for (int32_t y = 0; y < imageSide; ++y) {
    for (int32_t x = 0; x < imageSide; ++x) {
      image[x + imageSide * y] = LevelColour(visualState.heightField[x / 2 + (y / 2) * gridSize]);
    }
  }
}

Pixel BlurPixel(int32_t index, float factor, const Pixel *image) {
  const Pixel inputs[5] = {image[index], image[index + 1], image[index - 1],
                           image[index + imageSide], image[index - imageSide]};
  Pixel result = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    uint32_t sum = 0;
    for (Pixel input : inputs) {
      sum += Channel(input, shift);
    }
    // The product is exact in double precision. Holding it at 255 before the
    // conversion gives the same channel as truncating first and clamping
    // after, and keeps a large factor from overflowing the conversion.
    const double product = static_cast<double>(sum) * static_cast<double>(factor);
    const uint32_t value =
        product < 256.0 ? static_cast<uint32_t>(static_cast<int32_t>(product)) : 255u;
    result |= value << shift;
  }
  return result;
}

void BlurImage() {
  // In place and in index order: the guard rows before and after the image
  // answer the reads beyond its first and last rows with black.
  Pixel *image = ScratchImage();
  for (int32_t index = 0; index < imagePixels; ++index) {
    image[index] = BlurPixel(index, blurFactor, image);
  }
}

void PutPixel(int32_t x, int32_t y, Pixel value, Pixel *pixels) {
  if (x >= 0 && x < visualState.screenWidth && y >= 0 && y < visualState.screenHeight) {
    *PixelAt(pixels, x, y, visualState.screenPitch) = value;
  }
}

void PresentField(Pixel *pixels, int32_t centreOffsetX, int32_t centreOffsetY) {
  const int32_t width = visualState.screenWidth;
  const int32_t height = visualState.screenHeight;
  // Fixed limits, compared strictly: they stay 256 and 128 whatever the
  // grid's side.
  if (IsOn(visualState.resizeImageBuffer) && width > 256 && height > 256) {
    BuildDoubledImage();
    if (IsOn(visualState.blendResized)) {
      BlurImage();
    }
    DrawStretched(pixels);
  } else if (IsOn(visualState.doubleUnsizedBuffer) && width > 128 && height > 128) {
    BuildDoubledImage();
    if (IsOn(visualState.blendUnresized)) {
      BlurImage();
    }
    DrawDoubled(pixels);
  } else {
    DrawDirect(pixels, centreOffsetX, centreOffsetY);
  }
}
