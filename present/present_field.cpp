// The three ways of showing the grid, chosen per frame by the settings and
// the window size, and the pieces they share: the level guard, the doubled
// image, the blur and the clipped pixel write.
//
// Everything here runs once per frame over up to a window's worth of pixels,
// so the loops are written for speed: each distinct row of the stretch is
// built once and copied to the window rows that share it, the doubled image
// is built a cell pair at a time, and the blur carries its three channels
// together in one wide integer. Each gives exactly the pixels of the plain
// per-pixel form (BlurPixel, PutPixel, LevelColour) in the order that defines
// them.
#include "present.h"

#include <cstring>

#include "../module/callbacks.h"
#include "../module/visual_state.h"

namespace {

// The weight of each of the blur's five pixels: the single-precision number
// nearest to 0.2, with which every channel comes out as its sum divided by 5.
constexpr float blurFactor = 0.2f;

bool IsOn(int32_t setting) { return setting == 1; }

// The channel at shift of a pixel, as 0..255; bits 24..31 never take part.
uint32_t Channel(Pixel pixel, int shift) { return (pixel >> shift) & 0xFFu; }

// The columns [first, end) and rows [top, bottom) of a picture of the given
// size placed with its (0, 0) at window (x0, y0) that fall inside the window:
// the clip that PutPixel would make pixel by pixel, made once.
struct Clip {
  int32_t first;
  int32_t end;
  int32_t top;
  int32_t bottom;
};

// Picture columns 0 .. columns - 1 and rows firstRow .. lastRow - 1 at
// window (x0 + x, y0 + y). Coordinates are formed in 64 bits so that no
// offset near the ends of the 32-bit range can wrap.
Clip ClipPicture(int32_t x0, int32_t y0, int32_t columns, int32_t firstRow, int32_t endRow) {
  const int64_t width = visualState.screenWidth;
  const int64_t height = visualState.screenHeight;
  auto inside = [](int64_t low, int64_t high, int64_t value) {
    return static_cast<int32_t>(value < low ? low : (value > high ? high : value));
  };
  Clip clip{};
  clip.first = inside(0, columns, -static_cast<int64_t>(x0));
  clip.end = inside(clip.first, columns, width - x0);
  clip.top = inside(firstRow, endRow, -static_cast<int64_t>(y0));
  clip.bottom = inside(clip.top, endRow, height - y0);
  if (width <= 0 || height <= 0) {
    clip.end = clip.first;
    clip.bottom = clip.top;
  }
  return clip;
}

// The doubled image at its own size, centred on the window, with its own
// origin rather than the grid's centring offsets. Image rows 0, 254 and 255
// (grid rows 0 and 127, always at rest) are not drawn.
void DrawDoubled(Pixel *pixels) {
  const int32_t x0 = visualState.screenWidth / 2 - imageSide / 2;
  const int32_t y0 = visualState.screenHeight / 2 - imageSide / 2;
  const Clip clip = ClipPicture(x0, y0, imageSide, 1, imageSide - 2);
  const Pixel *image = ScratchImage();
  const auto bytes = static_cast<size_t>(clip.end - clip.first) * sizeof(Pixel);
  for (int32_t y = clip.top; y < clip.bottom; ++y) {
    Pixel *row = PixelAt(pixels, x0 + clip.first, y0 + y, visualState.screenPitch);
    std::memcpy(row, image + clip.first + imageSide * y, bytes);
  }
}

// The grid at its own size from the centring offsets. Rows 0, 126 and 127
// are always at rest and are not drawn.
void DrawDirect(Pixel *pixels, int32_t centreOffsetX, int32_t centreOffsetY) {
  const Clip clip = ClipPicture(centreOffsetX, centreOffsetY, gridSize, 1, gridSize - 2);
  for (int32_t y = clip.top; y < clip.bottom; ++y) {
    Pixel *row = PixelAt(pixels, 0, centreOffsetY + y, visualState.screenPitch);
    const int32_t *cells = visualState.heightField + y * gridSize;
    for (int32_t x = clip.first; x < clip.end; ++x) {
      row[centreOffsetX + x] = LevelColour(cells[x]);
    }
  }
}

// The stretch, pixel by pixel as it is defined. Used when rows of the host's
// buffer overlap in memory (a pitch shorter than the width), where only
// writing every pixel in order gives each shared element its last value.
void DrawStretchedPixelByPixel(Pixel *pixels, uint32_t xStep, uint32_t yStep) {
  const Pixel *image = ScratchImage();
  uint32_t rowAccumulator = 0;
  for (int32_t r = 0; r < visualState.screenHeight; ++r) {
    const Pixel *sourceRow = image + imageSide * ((rowAccumulator >> 16) & 0xFFu);
    Pixel *row = PixelAt(pixels, 0, r, visualState.screenPitch);
    uint32_t columnAccumulator = 0;
    for (int32_t c = 0; c < visualState.screenWidth; ++c) {
      row[c] = sourceRow[(columnAccumulator >> 16) & 0xFFu];
      columnAccumulator += xStep;
    }
    rowAccumulator += yStep;
  }
}

// Where each source column's run of window columns starts. With a window
// wider than 256 pixels every step is below 1.0 in 16.16, so every source
// column 0 .. 255 has a run of at least one window column, in order; the
// entry after the last is the width.
struct ColumnRuns {
  int32_t start[imageSide + 1];
  int32_t longest;
};

void MapColumns(ColumnRuns &runs, int32_t width, uint32_t xStep) {
  int32_t next = 0;
  uint32_t accumulator = 0;
  runs.longest = 0;
  for (int32_t c = 0; c < width; ++c) {
    const auto source = static_cast<int32_t>((accumulator >> 16) & 0xFFu);
    if (source == next) {
      runs.start[next] = c;
      ++next;
    }
    accumulator += xStep;
  }
  runs.start[imageSide] = width;
  for (int32_t s = 0; s < imageSide; ++s) {
    const int32_t length = runs.start[s + 1] - runs.start[s];
    runs.longest = length > runs.longest ? length : runs.longest;
  }
}

// One window row from one source row: each source pixel over its run. Runs
// are written as whole blocks of Block pixels from their start, the block
// reaching into the next run, which the next run's own block then
// overwrites; only the runs whose blocks would pass the row's end are
// written exactly. Block is a whole number of four-pixel stores at least as
// long as the longest run, fixed for the frame, so each run is a few stores.
template <int32_t Block>
void ExpandRowInBlocks(Pixel *row, const Pixel *source, const ColumnRuns &runs, int32_t width) {
  int32_t s = 0;
  for (; s < imageSide && runs.start[s] + Block <= width; ++s) {
    const Pixel value = source[s];
    const Pixel four[4] = {value, value, value, value};
    Pixel *at = row + runs.start[s];
    for (int32_t j = 0; j < Block; j += 4) {
      std::memcpy(at + j, four, sizeof four);
    }
  }
  for (; s < imageSide; ++s) {
    for (int32_t c = runs.start[s]; c < runs.start[s + 1]; ++c) {
      row[c] = source[s];
    }
  }
}

void ExpandRow(Pixel *row, const Pixel *source, const ColumnRuns &runs, int32_t width) {
  switch ((runs.longest + 3) / 4) {
  case 1:
    ExpandRowInBlocks<4>(row, source, runs, width);
    break;
  case 2:
    ExpandRowInBlocks<8>(row, source, runs, width);
    break;
  case 3:
    ExpandRowInBlocks<12>(row, source, runs, width);
    break;
  case 4:
    ExpandRowInBlocks<16>(row, source, runs, width);
    break;
  default: // windows over 4096 pixels wide
    for (int32_t s = 0; s < imageSide; ++s) {
      for (int32_t c = runs.start[s]; c < runs.start[s + 1]; ++c) {
        row[c] = source[s];
      }
    }
    break;
  }
}

} // namespace

bool TakesStretchedPath(int32_t width, int32_t height) {
  // Fixed limits, compared strictly: they stay 256 and 128 whatever the
  // grid's side.
  return IsOn(visualState.resizeImageBuffer) && width > 256 && height > 256;
}

// Stretches the doubled image over the whole window. The source position is
// kept in 16.16 fixed point by running sums; the dividend 2^24 - 1 keeps every
// accumulator below 2^24, so the source row and column (bits 16..23) never
// pass 255 and need no clamp. Window rows that show the same source row are
// neighbours, so each source row is expanded once, into the first window row
// that shows it, and copied from there to the rest.
void DrawStretched(Pixel *pixels) {
  const int32_t width = visualState.screenWidth;
  const int32_t height = visualState.screenHeight;
  const int32_t pitch = visualState.screenPitch;
  const uint32_t xStep = 16777215u / static_cast<uint32_t>(width);
  const uint32_t yStep = 16777215u / static_cast<uint32_t>(height);
  if ((pitch < 0 ? -static_cast<int64_t>(pitch) : pitch) < width) {
    DrawStretchedPixelByPixel(pixels, xStep, yStep);
    return;
  }
  ColumnRuns runs;
  MapColumns(runs, width, xStep);
  const Pixel *image = ScratchImage();
  const auto bytes = static_cast<size_t>(width) * sizeof(Pixel);
  const Pixel *expanded = nullptr;
  uint32_t expandedSource = imageSide; // no source row yet
  uint32_t rowAccumulator = 0;
  for (int32_t r = 0; r < height; ++r) {
    const uint32_t source = (rowAccumulator >> 16) & 0xFFu;
    Pixel *row = PixelAt(pixels, 0, r, pitch);
    if (source == expandedSource) {
      std::memcpy(row, expanded, bytes);
    } else {
      ExpandRow(row, image + imageSide * source, runs, width);
      expanded = row;
      expandedSource = source;
    }
    rowAccumulator += yStep;
  }
}

Pixel LevelColour(int32_t level) {
  // Compared unsigned, so a negative level counts as above rest.
  uint32_t entry = static_cast<uint32_t>(level);
  entry = entry > static_cast<uint32_t>(restLevel) ? static_cast<uint32_t>(restLevel) : entry;
  entry += entry == 0 ? 1u : 0u;
  return visualState.paletteTable[entry];
}

// Each cell's colour is looked up once and written as a pair; the second
// image row of each grid row is a copy of the first.
void BuildDoubledImage() {
  Pixel *image = ScratchImage();
  for (int32_t y = 0; y < gridSize; ++y) {
    Pixel *upper = image + 2 * imageSide * y;
    const int32_t *cells = visualState.heightField + y * gridSize;
    for (int32_t x = 0; x < gridSize; ++x) {
      const Pixel colour = LevelColour(cells[x]);
      upper[2 * x] = colour;
      upper[2 * x + 1] = colour;
    }
    std::memcpy(upper + imageSide, upper, imageSide * sizeof(Pixel));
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

namespace {

// The blur's channels in wide lanes: R and B of a pixel side by side in one
// 64-bit integer, B in bits 0.. and R in bits 32.., and G on its own. Each
// lane holds at most a few thousand, and its products below stay under 2^25,
// so no lane ever carries into the next.
constexpr uint64_t laneBytesRB = 0xFFull | 0xFFull << 32;

uint64_t LanesRB(uint32_t sumsRB) {
  return (sumsRB & 0xFFFFu) | static_cast<uint64_t>(sumsRB >> 16) << 32;
}

// Exact truncated quotients for every numerator that can occur: sum * 1639 /
// 2^13 is sum / 5 for every sum 0 .. 1275 (what the single-precision 0.2
// gives, never above 255), and sum * 5243 / 2^17 is sum / 25 for every sum
// 0 .. 6375.
uint64_t FifthRB(uint64_t lanes) { return ((lanes * 1639u) >> 13) & laneBytesRB; }
uint64_t TwentyFifthRB(uint64_t lanes) { return ((lanes * 5243u) >> 17) & laneBytesRB; }
uint32_t FifthG(uint32_t sum) { return (sum * 1639u) >> 13; }
uint32_t TwentyFifthG(uint32_t sum) { return (sum * 5243u) >> 17; }

Pixel Combine(uint64_t rb, uint32_t g) {
  return static_cast<Pixel>((rb & 0xFFu) | ((rb >> 16) & 0xFF0000u)) | g << 8;
}

} // namespace

void BlurImage() {
  // In place and in index order: the guard rows before and after the image
  // answer the reads beyond its first and last rows with black. Four of the
  // five inputs of a pixel (itself, its right neighbour, the blurred pixel
  // above and the unblurred one below) are known before its row starts, and
  // are summed for the whole row first, R and B together in 32-bit lanes
  // (four sums are at most 1020, so R never reaches bit 32) and G apart.
  // Only the left neighbour, the pixel just blurred, is left for the run
  // along the row, and the run takes two pixels a step: with a and b the
  // known sums of pixels x and x + 1 and l the blurred left neighbour,
  //   pixel x     = (a + l) / 5
  //   pixel x + 1 = (b + (a + l) / 5) / 5 = (5b + a + l) / 25,
  // since truncating twice by 5 is truncating once by 25. Both follow from
  // l alone, so the run waits on one quotient per two pixels.
  Pixel *image = ScratchImage();
  uint64_t leftRB = LanesRB(image[-1] & 0xFF00FFu);
  uint32_t leftG = (image[-1] >> 8) & 0xFFu;
  uint32_t knownRB[imageSide];
  uint32_t knownG[imageSide];
  for (int32_t y = 0; y < imageSide; ++y) {
    Pixel *row = image + imageSide * y;
    for (int32_t x = 0; x < imageSide; ++x) {
      const Pixel centre = row[x];
      const Pixel right = row[x + 1];
      const Pixel below = row[x + imageSide];
      const Pixel above = row[x - imageSide];
      knownRB[x] =
          (centre & 0xFF00FFu) + (right & 0xFF00FFu) + (below & 0xFF00FFu) + (above & 0xFF00FFu);
      knownG[x] = ((centre >> 8) & 0xFFu) + ((right >> 8) & 0xFFu) + ((below >> 8) & 0xFFu) +
                  ((above >> 8) & 0xFFu);
    }
    for (int32_t x = 0; x < imageSide; x += 2) {
      const uint64_t aRB = LanesRB(knownRB[x]);
      const uint64_t pairRB = aRB + 5 * LanesRB(knownRB[x + 1]);
      const uint32_t aG = knownG[x];
      const uint32_t pairG = aG + 5 * knownG[x + 1];
      row[x] = Combine(FifthRB(aRB + leftRB), FifthG(aG + leftG));
      leftRB = TwentyFifthRB(pairRB + leftRB);
      leftG = TwentyFifthG(pairG + leftG);
      row[x + 1] = Combine(leftRB, leftG);
    }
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
  if (TakesStretchedPath(width, height)) {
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
