// The module's pictures as the program's videos hold them: 4:2:0 with
// BT.709's matrix in TV range (luma 16 .. 235, chroma 16 .. 240), flagged
// so. Handed RGB, a browser's encoder converts by its own rule and flags
// the video full range (yuvj420p), which players that ignore the flag show
// with the wrong levels.

// The flags of the frames, and so of the video, as the program writes them.
export const kColourSpace = { primaries: 'bt709', transfer: 'bt709', matrix: 'bt709', fullRange: false };

// BT.709 in TV range, times 2^16: Y from R, G, B; Cb and Cr likewise.
const kShift = 16;
const kHalf = 1 << (kShift - 1);
const [kYR, kYG, kYB] = [0.2126, 0.7152, 0.0722].map((k) => Math.round(((k * 219) / 255) * (1 << kShift)));
const kCb = (224 / 255 / 1.8556) * (1 << kShift);
const kCr = (224 / 255 / 1.5748) * (1 << kShift);
const [kUR, kUG, kUB] = [-0.2126 * kCb, -0.7152 * kCb, 0.9278 * kCb].map(Math.round);
const [kVR, kVG, kVB] = [0.7874 * kCr, -0.7152 * kCr, -0.0722 * kCr].map(Math.round);

// bgr0 pixels (the module's words in memory) of an even width x height
// into `out`, I420's planes one after another: Y, then Cb and Cr at half
// the size each way, each chroma sample from the mean of its four pixels.
// Returns out.
export function toI420(pixels, width, height, out = new Uint8Array((width * height * 3) / 2)) {
  const lumaSize = width * height;
  const chromaWidth = width >> 1;
  const cbAt = lumaSize;
  const crAt = lumaSize + (lumaSize >> 2);
  const luma = (p) => 16 + ((kYR * pixels[p + 2] + kYG * pixels[p + 1] + kYB * pixels[p] + kHalf) >> kShift);
  for (let y = 0; y < height; y += 2) {
    let c = (y >> 1) * chromaWidth;
    for (let at = y * width, end = at + width; at < end; at += 2, ++c) {
      const below = at + width;
      const [p, q, s, t] = [at * 4, at * 4 + 4, below * 4, below * 4 + 4];
      out[at] = luma(p);
      out[at + 1] = luma(q);
      out[below] = luma(s);
      out[below + 1] = luma(t);
      // The four pixels' sums are four times their means: two more places.
      const r = pixels[p + 2] + pixels[q + 2] + pixels[s + 2] + pixels[t + 2];
      const g = pixels[p + 1] + pixels[q + 1] + pixels[s + 1] + pixels[t + 1];
      const b = pixels[p] + pixels[q] + pixels[s] + pixels[t];
      out[cbAt + c] = 128 + ((kUR * r + kUG * g + kUB * b + (kHalf << 2)) >> (kShift + 2));
      out[crAt + c] = 128 + ((kVR * r + kVG * g + kVB * b + (kHalf << 2)) >> (kShift + 2));
    }
  }
  return out;
}

// BT.709 in TV range back to RGB, times 2^16, as FFmpeg's swscale turns a
// video's frames into RGB for check-flashes (its yuv2rgb coefficients).
const kY = 76309;
const [kRV, kGU, kGV, kBU] = [117489, 13975, 34925, 138438];
const clamp = (value) => (value < 0 ? 0 : value > 255 ? 255 : value);

// A decoded frame's planes (I420: Y, Cb, Cr; or NV12: Y, then Cb and Cr
// in turn), of an even width x height, as bgr0 pixels into `out`, each
// chroma sample for its four pixels, as swscale converts a frame of the
// same size.
export function fromYuv420(planes, format, width, height, out) {
  const lumaSize = width * height;
  const chromaWidth = width >> 1;
  const nv12 = format === 'NV12';
  const cbAt = lumaSize;
  const crAt = nv12 ? lumaSize + 1 : lumaSize + (lumaSize >> 2);
  const step = nv12 ? 2 : 1;
  for (let y = 0; y < height; ++y) {
    const chromaRow = (y >> 1) * chromaWidth;
    for (let x = 0; x < width; ++x) {
      const c = (chromaRow + (x >> 1)) * step;
      const u = planes[cbAt + c] - 128;
      const v = planes[crAt + c] - 128;
      const luma = (planes[y * width + x] - 16) * kY + 32768;
      const p = (y * width + x) * 4;
      out[p] = clamp((luma + kBU * u) >> 16);
      out[p + 1] = clamp((luma - kGU * u - kGV * v) >> 16);
      out[p + 2] = clamp((luma + kRV * v) >> 16);
      out[p + 3] = 0;
    }
  }
  return out;
}
