// The three ways of showing the grid, chosen per frame by the settings and
// the window size, and the pieces they share: the level guard, the doubled
// image, the blur and the clip of a picture to the window.
//
// Everything here runs once per frame over up to a window's worth of pixels,
// so the loops are written for speed: each distinct row of the stretch is
// built once and copied to the window rows that share it, a picture is
// clipped to the window once rather than pixel by pixel, the doubled image
// looks each cell's colour up once and copies each image row to the row
// below it, and the blur works four pixels a step in 16-bit lanes. Each gives
// exactly the pixels of the plain per-pixel forms that the tests keep beside
// them, in the order that defines them.
#include "present/present.h"

#include <cstring>
#include <emmintrin.h>

#include "module/frame_driver.h"
#include "module/visual_state.h"

namespace {

bool IsOn(int32_t setting) { return setting == 1; }

// The columns [first, end) and rows [top, bottom) of a picture of the given
// size placed with its (0, 0) at window (x0, y0) that fall inside the window:
// the clip that a per-pixel write would make pixel by pixel, made once.
struct Clip {
  int32_t first;
  int32_t end;
  int32_t top;
  int32_t bottom;
};

// Picture columns 0 .. columns - 1 and rows firstRow .. endRow - 1 at
// window (x0 + x, y0 + y). Coordinates are formed in 64 bits so that no
// offset near the ends of the 32-bit range can wrap.
Clip ClipPicture(int32_t x0, int32_t y0, int32_t columns, int32_t firstRow, int32_t endRow) {
  const int64_t width = visualState.screenWidth;
  const int64_t height = visualState.screenHeight;
  auto clamp = [](int64_t low, int64_t high, int64_t value) {
    return static_cast<int32_t>(value < low ? low : (value > high ? high : value));
  };
  Clip clip{};
  clip.first = clamp(0, columns, -static_cast<int64_t>(x0));
  clip.end = clamp(clip.first, columns, width - x0);
  clip.top = clamp(firstRow, endRow, -static_cast<int64_t>(y0));
  clip.bottom = clamp(clip.top, endRow, height - y0);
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

// The stretch, one window pixel after another, row by row and left to right.
// Used when rows of the host's buffer overlap in memory (a pitch shorter than
// the width), where only writing every pixel in that order gives each shared
// element its last value.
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
    // Every entry is set: this runs only for windows wider than 256 pixels,
    // where each source column starts a run (above).
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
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

namespace {

// The blur's channels in 16-bit lanes, four pixels to a 128-bit vector: one
// set of vectors holds B and R of each pixel (its bits as they lie, masked
// with 0xFF00FF), the other G with a lane of zero beside it. Every lane holds
// at most 6720, so nothing carries from lane to lane and the comparison may
// take the lanes as signed. SSE2 only, which both builds have.
constexpr int32_t lanePixels = 4;

// Room before a row's first pixel for the last pixels of the row before it,
// which the first pixels of a row still reach back to.
constexpr int32_t lead = lanePixels;

__m128i Load(const void *from) { return _mm_loadu_si128(static_cast<const __m128i *>(from)); }
void Store(void *to, __m128i value) { _mm_storeu_si128(static_cast<__m128i *>(to), value); }

// The lanes of each set from four pixels: B and R masked where they lie, G
// shifted down into the lower lane of each pixel and masked.
__m128i RedBlueLanes(__m128i pixels) { return _mm_and_si128(pixels, _mm_set1_epi32(0xFF00FF)); }
__m128i GreenLanes(__m128i pixels) {
  return _mm_and_si128(_mm_srli_epi32(pixels, 8), _mm_set1_epi32(0xFF));
}

// The four pixels before these: the last of `before` and the first three of
// `these`.
__m128i OnePixelBack(__m128i before, __m128i these) {
  return _mm_or_si128(_mm_slli_si128(these, 4), _mm_srli_si128(before, 12));
}

// Quotients by multiplying and shifting, exact for every numerator that
// occurs: n * 41944 >> 20 is n / 25 for every n below 43690, n * 6711 >> 22
// is n / 625 for every n below 59074. Each multiplier is 2^20 / 25 or
// 2^22 / 625 rounded up; _mm_mulhi_epu16 keeps the upper 16 bits of each
// product and the shift does the rest.
//
// _mm_set1_epi16 takes a signed 16-bit value, and 41944 is above 32767, so it
// is written as the signed number with the same 16 bits, 41944 - 65536 =
// -23592. _mm_mulhi_epu16 reads its lanes unsigned and so multiplies by 41944.
__m128i Over25(__m128i n) { return _mm_srli_epi16(_mm_mulhi_epu16(n, _mm_set1_epi16(-23592)), 4); }
__m128i Over625(__m128i n) { return _mm_srli_epi16(_mm_mulhi_epu16(n, _mm_set1_epi16(6711)), 6); }

// Why a fifth in integers is the blur: its weight is the single-precision
// 0.2, which is not a fifth but (2^26 + 1) / (5 * 2^26), a fifth and
// 1 / (5 * 2^26) more. A channel sum s times it, exact in double precision,
// is s / 5 and s / (5 * 2^26) more. For every s below 2^26 that excess is
// below 1/5, while the fraction of s / 5 is at most 4/5, so the product never
// reaches the next whole number and truncates to s / 5 in integer division;
// a multiple of 5 comes out just above its fifth, never below. The sums the
// blur meets are of five channels, 0 .. 1275, so each result is the sum / 5,
// never above 255, and needs no clamp.
//
// One vector of four results from the four results before them. With a_x
// the known sum of pixel x and b_x its result, b_x = (a_x + b_{x-1}) / 5,
// and nested truncating divisions compose: (n + m / 5) / 5 = (5n + m) / 25
// for non-negative integers. So
//   b_x = (125 a_x + 25 a_{x-1} + 5 a_{x-2} + a_{x-3} + b_{x-4}) / 625,
// four pixels at once from the four before. With h_x = 5 a_x + a_{x-1}
// (at most 6120) the sum is 25 h_x + h_{x-2}; split h_x = 25 u + v and the
// sum is 625 u + w, where w = 25 v + h_{x-2} is at most 6720, and
// w = 625 m + r. So b_x = u + m + (r + b_{x-4} >= 625), as b_{x-4} is at
// most 255 and r below 625: the chain from vector to vector is one add, one
// compare and one subtract.
__m128i BlurStep(__m128i h, __m128i hTwoBack, __m128i previous) {
  const __m128i u = Over25(h);
  const __m128i w = _mm_add_epi16(
      hTwoBack, _mm_mullo_epi16(_mm_sub_epi16(h, _mm_mullo_epi16(u, _mm_set1_epi16(25))),
                                _mm_set1_epi16(25)));
  const __m128i m = Over625(w);
  const __m128i q = _mm_add_epi16(u, m);
  const __m128i r = _mm_sub_epi16(w, _mm_mullo_epi16(m, _mm_set1_epi16(625)));
  // A true comparison is -1 in every bit of its lane.
  return _mm_sub_epi16(q, _mm_cmpgt_epi16(_mm_add_epi16(r, previous), _mm_set1_epi16(624)));
}

// 5 a + a_{x-1} for a vector of known sums and the vector before it.
__m128i Weighted(__m128i before, __m128i these) {
  return _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(these, 2), these), OnePixelBack(before, these));
}

} // namespace

void BlurImage() {
  // In place and in index order: the guard rows before and after the image
  // answer the reads beyond its first and last rows with black. Four of the
  // five inputs of a pixel (itself, its right neighbour, the blurred pixel
  // above and the unblurred one below) are known before its row starts and
  // are summed for the whole row first; only the left neighbour, the pixel
  // just blurred, is left for the chain along the row (BlurStep), which
  // runs four pixels a step, B and R in one chain and G in another. The
  // chain carries across rows, the first pixel of a row taking the last of
  // the row before as its left neighbour.
  Pixel *image = ScratchImage();
  // h_x of each set, from lead pixels before the row (the row before's
  // last); the results of the row before, the upper neighbours of this one.
  uint32_t weightedRB[lead + imageSide];
  uint32_t weightedG[lead + imageSide];
  uint32_t blurredRB[imageSide];
  uint32_t blurredG[imageSide];
  // Before the first pixel the chain starts from the pixel just before the
  // image, the guard's last, g. Taken as the result of every pixel before the
  // image, with known sums 4g, it repeats itself ((4g + g) / 5 = g), as if
  // the run had always held it. The first row's upper neighbours are the
  // guard row above.
  const __m128i before = _mm_set1_epi32(static_cast<int32_t>(image[-1]));
  __m128i previousRB = RedBlueLanes(before);
  __m128i previousG = GreenLanes(before);
  __m128i knownRB = _mm_slli_epi16(previousRB, 2);
  __m128i knownG = _mm_slli_epi16(previousG, 2);
  Store(weightedRB, Weighted(knownRB, knownRB));
  Store(weightedG, Weighted(knownG, knownG));
  for (int32_t x = 0; x < imageSide; x += lanePixels) {
    const __m128i above = Load(image - imageSide + x);
    Store(blurredRB + x, RedBlueLanes(above));
    Store(blurredG + x, GreenLanes(above));
  }
  for (int32_t y = 0; y < imageSide; ++y) {
    Pixel *row = image + imageSide * y;
    if (y > 0) {
      std::memcpy(weightedRB, weightedRB + imageSide, lead * sizeof(uint32_t));
      std::memcpy(weightedG, weightedG + imageSide, lead * sizeof(uint32_t));
    }
    for (int32_t x = 0; x < imageSide; x += lanePixels) {
      const __m128i centre = Load(row + x);
      const __m128i right = Load(row + x + 1);
      const __m128i below = Load(row + x + imageSide);
      const __m128i sumRB = _mm_add_epi32(_mm_add_epi32(RedBlueLanes(centre), RedBlueLanes(right)),
                                          _mm_add_epi32(RedBlueLanes(below), Load(blurredRB + x)));
      const __m128i sumG = _mm_add_epi32(_mm_add_epi32(GreenLanes(centre), GreenLanes(right)),
                                         _mm_add_epi32(GreenLanes(below), Load(blurredG + x)));
      Store(weightedRB + lead + x, Weighted(knownRB, sumRB));
      Store(weightedG + lead + x, Weighted(knownG, sumG));
      knownRB = sumRB;
      knownG = sumG;
    }
    for (int32_t x = 0; x < imageSide; x += lanePixels) {
      const uint32_t *hRB = weightedRB + lead + x;
      const uint32_t *hG = weightedG + lead + x;
      previousRB = BlurStep(Load(hRB), Load(hRB - 2), previousRB);
      previousG = BlurStep(Load(hG), Load(hG - 2), previousG);
      Store(blurredRB + x, previousRB);
      Store(blurredG + x, previousG);
      Store(row + x, _mm_or_si128(previousRB, _mm_slli_epi32(previousG, 8)));
    }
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
