// How large a video of the export is expected to be, said before one is
// kept in memory and used to refuse one past what memory can hold.

// About what the export's videos take a pixel at each quality
// (export-worker.js spends less where the pictures allow).
const kBitsPerPixelSecond = { draft: 0.15, publish: 0.15, archive: 0.45 };
// The sound's bit rate the estimate allows for, the larger of the two the
// export encodes.
export const kAudioBits = 192e3;

export function estimatedBytes({ width, height, fps, seconds, quality = 'publish' }) {
  return Math.round(((width * height * fps * kBitsPerPixelSecond[quality] + kAudioBits) * seconds) / 8);
}
