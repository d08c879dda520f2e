// The straightforward forms, written as the module first had them.
#include "reference.h"

#include "module/frame_driver.h"
#include "module/visual_state.h"

#include "field/field.h"

namespace reference {

// Computes the next level of one cell from the cell and its four neighbours. The deficit is how
// far the five together lie below restLevel: with each 10 below it, the deficit is 50, and k =
// 0.185 gives 9.25, cut to 9, so the cell ends 9 below rest.
int32_t RelaxCell(int32_t index, float k, const int32_t *source) {
  const int32_t n = gridSize;
  const int32_t deficit = 5 * restLevel - (source[index] + source[index - 1] + source[index + 1] +
                                           source[index - n] + source[index + n]);
  const auto lowered = static_cast<int32_t>(static_cast<double>(deficit) * static_cast<double>(k));
  int32_t level = restLevel - lowered;
  // The result stays between 1 and restLevel, however large k or the deficit is.
  if (level < 1) {
    level = 1;
  }
  if (level > restLevel) {
    level = restLevel;
  }
  return level;
}

namespace {

float RelaxationCoefficient(int32_t mode, int32_t lowLevel) {
  if (mode == spectrumBarsMode) {
    return 0.185f;
  }
  if (mode == spokesMode) {
    return 0.2059f;
  }
  // This is an integer division, so the coefficient moves in whole steps: a lowLevel of 99 adds
  // nothing, 100 adds 1.0.
  return 0.178f + static_cast<float>(lowLevel / 100);
}

} // namespace

// Works from a snapshot of the grid, so that each cell sees its neighbours' old levels and the
// order of the loops does not matter. The snapshot overwrites the scratch image, which must
// therefore be built afterwards.
void RelaxField(int32_t mode, int32_t lowLevel) {
  const int32_t n = gridSize;
  auto *copy = reinterpret_cast<int32_t *>(ScratchImage());
  for (int32_t i = 0; i < gridCells; ++i) {
    copy[i] = visualState.heightField[i];
  }
  const float k = RelaxationCoefficient(mode, lowLevel);
  // Row 0 and the last two rows are read as neighbours but never written. Columns do run the full
  // width: at x = 0 the left neighbour is the last cell of the row above, and at x = n - 1 the
  // right one is the first cell of the row below.
  for (int32_t y = 1; y <= n - 3; ++y) {
    for (int32_t x = 0; x < n; ++x) {
      const int32_t index = x + y * n;
      visualState.heightField[index] = RelaxCell(index, k, copy);
    }
  }
}

Pixel LevelColour(int32_t level) {
  // As unsigned, a negative level becomes a huge number and so takes the restLevel entry, like a
  // level that is too high.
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
      // Halving both coordinates turns each cell into a 2 by 2 block: pixels 6 and 7 of rows 4 and
      // 5 all show cell (3, 2).
      image[x + imageSide * y] = LevelColour(visualState.heightField[x / 2 + (y / 2) * gridSize]);
    }
  }
}

namespace {

uint32_t Channel(Pixel pixel, int shift) { return (pixel >> shift) & 0xFFu; }

} // namespace

Pixel BlurPixel(int32_t index, float factor, const Pixel *image) {
  const Pixel inputs[5] = {image[index], image[index + 1], image[index - 1],
                           image[index + imageSide], image[index - imageSide]};
  Pixel result = 0;
  // Red, green and blue are summed apart, so no carry leaks between them; the top byte of the
  // result stays 0.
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

// Blurs in place and in index order: the left and upper inputs are already blurred, the right and
// lower ones are not. A separate output buffer would change the picture.
void BlurImage() {
  Pixel *image = ScratchImage();
  for (int32_t index = 0; index < imagePixels; ++index) {
    image[index] = BlurPixel(index, 0.2f, image);
  }
}

// Steps through the source in 16.16 fixed point. At width 512 the step is 32767, so columns 0 to 2
// read source column 0 and column 3 reads column 1. Neither side may be zero; PresentField calls
// this only when both exceed 256.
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

void PutPixel(int32_t x, int32_t y, Pixel value, Pixel *pixels) {
  // The unscaled drawing below relies on this clipping, since a screen smaller than the image
  // gives a negative origin.
  if (x >= 0 && x < visualState.screenWidth && y >= 0 && y < visualState.screenHeight) {
    *PixelAt(pixels, x, y, visualState.screenPitch) = value;
  }
}

namespace {

void DrawDoubled(Pixel *pixels) {
  const int32_t x0 = visualState.screenWidth / 2 - imageSide / 2;
  const int32_t y0 = visualState.screenHeight / 2 - imageSide / 2;
  for (int32_t y = 1; y < imageSide - 2; ++y) {
    for (int32_t x = 0; x < imageSide; ++x) {
      PutPixel(x0 + x, y0 + y, ScratchImage()[x + imageSide * y], pixels);
    }
  }
}

void DrawDirect(Pixel *pixels, int32_t centreOffsetX, int32_t centreOffsetY) {
  for (int32_t y = 1; y < gridSize - 2; ++y) {
    for (int32_t x = 0; x < gridSize; ++x) {
      PutPixel(centreOffsetX + x, centreOffsetY + y,
               LevelColour(visualState.heightField[x + y * gridSize]), pixels);
    }
  }
}

} // namespace

// Stretching wins over doubling, and both sides must pass the size test. With both switches on,
// 400x300 is stretched, 400x200 is doubled and 400x100 is drawn cell by cell, without a blur.
void PresentField(Pixel *pixels, int32_t centreOffsetX, int32_t centreOffsetY) {
  const int32_t width = visualState.screenWidth;
  const int32_t height = visualState.screenHeight;
  if (visualState.resizeImageBuffer == 1 && width > 256 && height > 256) {
    BuildDoubledImage();
    if (visualState.blendResized == 1) {
      BlurImage();
    }
    DrawStretched(pixels);
  } else if (visualState.doubleUnsizedBuffer == 1 && width > 128 && height > 128) {
    BuildDoubledImage();
    if (visualState.blendUnresized == 1) {
      BlurImage();
    }
    DrawDoubled(pixels);
  } else {
    DrawDirect(pixels, centreOffsetX, centreOffsetY);
  }
}

int32_t RenderVisual(Pixel *pixels, int32_t width, int32_t height, int32_t pitch,
                     const AudioFrame *frame) {
  // The drawing functions take the screen's size and pitch from visualState, so these are set
  // before anything is drawn.
  visualState.screenPitch = pitch;
  visualState.screenHeight = height;
  visualState.screenWidth = width;
  const int32_t centreOffsetX = width / 2 - gridSize / 2;
  const int32_t centreOffsetY = height / 2 - gridSize / 2;

  const int32_t limit = visualState.doubleUnsizedBuffer == 1 ? 256 : 128;
  if (width > limit || height > limit) {
    for (int32_t y = 0; y < height; ++y) {
      Pixel *row = PixelAt(pixels, 0, y, pitch);
      for (int32_t x = 0; x < width; ++x) {
        row[x] = 0;
      }
    }
  }

  const BandEnergies energies = AnalyseSpectrum(frame);
  StepModeAndPalette(energies.bassSum);
  ::DrawCurrentMode(energies, frame);
  ResetBorder();
  // Relaxing comes after the mode has drawn, so the new shapes are already smoothed in the frame
  // that presents them, and the result stays in heightField for the next call.
  RelaxField(visualState.mode, energies.lowLevel);
  PresentField(pixels, centreOffsetX, centreOffsetY);
  return 1;
}

} // namespace reference
