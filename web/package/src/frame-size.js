// A frame's size as the program's --size reads it, for the address's
// ?size= and the export dialog alike.
import { UserError } from './user-error.js';

// The program's bounds on a side (the hosting's kMinFrameSide and
// kMaxFrameSide).
export const kMinFrameSide = 2;
export const kMaxFrameSide = 8192;

// "1280x720" (or "1280X720") to [1280, 720], each side a whole number
// within the program's bounds, and even for a video, as H.264 and VP9 take
// their frames; anything else is refused in the program's words, after
// `name`, the page's name for the value.
export function parseFrameSize(text, { name = 'size', video = false } = {}) {
  const match = /^(-?\d{1,9})[xX](-?\d{1,9})$/.exec(text);
  if (!match) throw new UserError(`${name}: '${text}' is not WIDTHxHEIGHT, such as 1280x720`);
  const sides = [Number(match[1]), Number(match[2])];
  if (sides.some((side) => side < kMinFrameSide || side > kMaxFrameSide)) {
    throw new UserError(`${name}: ${text}: each side must be ${kMinFrameSide} .. ${kMaxFrameSide} pixels`);
  }
  if (video && sides.some((side) => side % 2)) {
    throw new UserError(`${name}: ${text}: a video's sides must be even numbers of pixels`);
  }
  return sides;
}
