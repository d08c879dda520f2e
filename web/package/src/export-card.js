// The title card of the page's videos: the song's title and artist, and its
// cover, in the bottom-left corner on a band that darkens what is under it,
// laid out in the proportions `quillmere render --title` uses. The text is
// the browser's: canvas 2D in its own fonts, which find a glyph for any
// script the system has fonts for, so the card's place and sizes are the
// program's but its glyphs are not its pixels.
//
// The card is drawn once on an OffscreenCanvas (in the export's worker) and
// then laid over each frame's bgr0 bytes as the program lays its own: each
// pixel under it times (1 - opacity), plus the card's colour.
import { ALL_FORMATS, BlobSource, BufferSource, Input } from 'mediabunny';

// What is kept of a tag before it is laid out, as the program keeps it.
const kMaxCharacters = 256;
// The band darkens what is under it to 40%.
const kBackdropOpacity = 154 / 256;
// A cover larger than this a side is not decoded, as the program refuses it.
const kMaxPictureSide = 8192;
const kEllipsis = '\u2026';
// The smallest a title shrinks to, as a share of its size, before it wraps.
const kTitleFloorPercent = 60;

// Format characters that reorder or hide text (bidi overrides and isolates,
// zero-width marks other than the joiners scripts need) and the byte-order
// mark.
const dropped = (c) =>
  (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || [0x200b, 0x200e, 0x200f, 0xfeff, 0x061c].includes(c);
// Controls, line and paragraph breaks and every kind of space.
const space = (c) =>
  c <= 0x20 ||
  (c >= 0x7f && c <= 0xa0) ||
  (c >= 0x2000 && c <= 0x200a) ||
  [0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000].includes(c);

// A tag made safe to draw, as the program cleans it: a lone surrogate as
// U+FFFD, the characters above dropped, runs of spaces folded to one and
// trimmed, and at most kMaxCharacters kept.
export function cleanText(text) {
  const kept = [];
  let pendingSpace = false;
  for (const character of String(text ?? '')) {
    if (kept.length >= kMaxCharacters) break;
    let c = character.codePointAt(0);
    if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
    if (dropped(c)) continue;
    if (space(c)) {
      pendingSpace = kept.length > 0;
      continue;
    }
    if (pendingSpace) {
      kept.push(' ');
      pendingSpace = false;
      if (kept.length >= kMaxCharacters) break;
    }
    kept.push(String.fromCodePoint(c));
  }
  return kept.join('');
}

// The song's tags as the card takes them: {title, artist, cover} from
// mediabunny's reading of the file (ID3, Vorbis comments, RIFF INFO, MP4 and
// Matroska tags), empty where the file has none or cannot be read.
export async function readSongTags(source) {
  try {
    const blob = source instanceof Blob ? source : null;
    const bytes = blob ? null : await (await fetch(source)).arrayBuffer();
    const input = new Input({ formats: ALL_FORMATS, source: blob ? new BlobSource(blob) : new BufferSource(bytes) });
    try {
      const tags = await input.getMetadataTags();
      const image = tags.images?.find((i) => i.kind === 'coverFront') ?? tags.images?.[0];
      return {
        title: textTag(tags.title),
        artist: textTag(tags.artist) || textTag(tags.albumArtist),
        cover: image ? new Blob([image.data], { type: image.mimeType }) : null,
      };
    } finally {
      input.dispose();
    }
  } catch {
    return { title: '', artist: '', cover: null };
  }
}

const textTag = (value) => (typeof value === 'string' ? value : '');

// The choice of the dialog or the address, resolved as the program resolves
// --title, --artist and --cover. choice: {title, artist, cover}, each
// {source: 'none' | 'auto' | 'given', text?, file?}; song: the song's File
// or URL for its tags; songName: its file's name, the title's fallback.
// Returns {title, artist, cover: ImageBitmap | null}, or null for no card.
// A cover file that is no picture fails, naming it; a damaged embedded one
// is left out, as players leave it.
export async function resolveCard(choice, song, songName) {
  const wants = (what) => choice?.[what]?.source ?? 'none';
  if (['title', 'artist', 'cover'].every((what) => wants(what) === 'none')) return null;
  const needsTags = ['title', 'artist', 'cover'].some((what) => wants(what) === 'auto');
  const tags = needsTags && song ? await readSongTags(song) : { title: '', artist: '', cover: null };
  const text = (what, fallback) =>
    wants(what) === 'given' ? (choice[what].text ?? '') : wants(what) === 'auto' ? tags[what] || fallback : '';
  const stem = String(songName ?? '')
    .replace(/^.*[/\\]/, '')
    .replace(/\.[^.]*$/, '');
  let cover = null;
  if (wants('cover') === 'given') {
    const file = choice.cover.file;
    cover = await decodePicture(typeof file === 'string' ? await fetchPicture(file) : file);
    if (!cover) {
      const name = typeof file === 'string' ? lastSegment(file) : file?.name;
      throw new Error(
        `${name || 'the cover'}: not a picture this browser can decode within ${kMaxPictureSide}x${kMaxPictureSide} pixels`,
      );
    }
  } else if (wants('cover') === 'auto' && tags.cover) {
    cover = await decodePicture(tags.cover);
  }
  return { title: text('title', stem), artist: text('artist', ''), cover };
}

function lastSegment(url) {
  const segment = url.replace(/[?#].*$/, '').replace(/^.*\//, '');
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

async function fetchPicture(url) {
  try {
    const response = await fetch(url);
    return response.ok ? await response.blob() : null;
  } catch {
    return null;
  }
}

// A picture's pixels, or null when the browser cannot decode it or it is
// larger than kMaxPictureSide a side (its header says so before any
// decoding where it is a PNG or JPEG).
async function decodePicture(blob) {
  if (!(blob instanceof Blob)) return null;
  const size = pictureSize(new Uint8Array(await blob.slice(0, 1 << 16).arrayBuffer()));
  if (size && (size.width > kMaxPictureSide || size.height > kMaxPictureSide)) return null;
  try {
    const bitmap = await createImageBitmap(blob);
    if (bitmap.width > kMaxPictureSide || bitmap.height > kMaxPictureSide) {
      bitmap.close();
      return null;
    }
    return bitmap;
  } catch {
    return null;
  }
}

// The size a PNG's or a baseline or progressive JPEG's header gives, or
// null for another format or a header not in these bytes.
export function pictureSize(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length >= 24 && view.getUint32(0) === 0x89504e47 && view.getUint32(12) === 0x49484452) {
    return { width: view.getUint32(16), height: view.getUint32(20) };
  }
  if (bytes.length < 4 || view.getUint16(0) !== 0xffd8) return null;
  for (let at = 2; at + 9 <= bytes.length; ) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      ++at; // fill bytes before a marker
      continue;
    }
    // SOF0 .. SOF15, but for DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { width: view.getUint16(at + 7), height: view.getUint16(at + 5) };
    }
    at += 2 + view.getUint16(at + 2);
  }
  return null;
}

// Where the card and its parts go in a width x height frame, by the
// program's rules (LayOutTitleCard): a band 16% of the shorter side high, 4%
// of it from the bottom-left corner; the cover a square inside its padding,
// clipped to the card; the title 42% of the band high alone or 34% above an
// artist of 24%, as wide as the text. A title too wide for the frame shrinks,
// down to 60% of that size; still too wide, it wraps at a space onto a second
// line at that size (at a character where no word fits); only then is it cut
// with "…". The artist is cut at its size. measure(text, pixels) gives a
// text's width. Returns null when nothing fits.
export function cardLayout({ width, height, title, artist, hasCover }, measure) {
  const base = Math.min(width, height);
  const margin = Math.max(2, Math.floor((base * 4) / 100));
  const band = Math.max(12, Math.floor((base * 16) / 100));
  const pad = Math.max(1, Math.floor(band / 8));
  const coverSide = hasCover ? band - 2 * pad : 0;
  const titlePixels = Math.max(6, Math.floor((band * (artist ? 34 : 42)) / 100));
  const titleFloor = Math.max(6, Math.floor((titlePixels * kTitleFloorPercent) / 100));
  const artistPixels = Math.max(5, Math.floor((band * 24) / 100));
  const textLeft = pad + (hasCover ? coverSide + pad : 0);
  const textRoom = Math.max(0, width - 2 * margin - textLeft - pad);
  const cardHeight = Math.min(band, height - 2 * margin);

  // Two lines of the title at its smallest, one under the other, within the
  // padding and above the artist's line.
  const step = Math.floor((titleFloor * 12) / 10);
  const capital = Math.floor((titleFloor * 7) / 10);
  const twoLinesFirst = artist ? pad + titleFloor : Math.floor(Math.max(0, cardHeight + capital - step) / 2);
  const twoLinesFit =
    twoLinesFirst - capital >= pad && twoLinesFirst + step <= cardHeight - pad - (artist ? artistPixels : 0);
  const lines = [];
  if (title) {
    const size = largestFittingSize(title, titleFloor, titlePixels, textRoom, measure);
    const pieces = graphemes(title);
    const wrap = size === 0 && twoLinesFit ? wrapPoint(pieces, titleFloor, textRoom, measure) : 0;
    if (size > 0) {
      lines.push({ text: title, pixels: size, x: textLeft, baseline: 0 });
    } else if (wrap > 0) {
      const rest = pieces.slice(wrap).join('').trimStart();
      lines.push({ text: pieces.slice(0, wrap).join(''), pixels: titleFloor, x: textLeft, baseline: twoLinesFirst });
      lines.push({
        text: fitText(rest, titleFloor, textRoom, measure),
        pixels: titleFloor,
        x: textLeft,
        baseline: twoLinesFirst + step,
      });
    } else {
      lines.push({ text: fitText(title, titleFloor, textRoom, measure), pixels: titleFloor, x: textLeft, baseline: 0 });
    }
  }
  if (lines.length === 1) {
    const size = lines[0].pixels;
    lines[0].baseline = artist ? pad + size : Math.floor((cardHeight + Math.floor((size * 7) / 10)) / 2);
  }
  const lastTitle = lines.length ? lines.at(-1).baseline : pad + titlePixels;
  const artistLine = {
    text: artist ? fitText(artist, artistPixels, textRoom, measure) : '',
    pixels: artistPixels,
    x: textLeft,
    baseline: Math.min(cardHeight - pad, lastTitle + Math.floor((artistPixels * 13) / 10)),
  };

  const textWidth = Math.max(
    artistLine.text ? measure(artistLine.text, artistPixels) : 0,
    ...lines.map((line) => measure(line.text, line.pixels)),
  );
  let cardWidth = Math.min(width - 2 * margin, textLeft + Math.ceil(textWidth) + pad);
  cardWidth = Math.max(cardWidth, Math.min(width - 2 * margin, 2 * pad + coverSide));
  // Nothing to show, no band.
  if (cardWidth <= 0 || cardHeight <= 0 || (!title && !artist && !hasCover)) return null;
  // The cover keeps its place and size; what the card cannot hold of it is
  // cut away, and where the card has no room inside its padding it goes.
  const cover = {
    x: pad,
    y: pad,
    width: Math.min(coverSide, cardWidth - pad),
    height: Math.min(coverSide, cardHeight - pad),
  };
  return {
    card: { x: margin, y: height - margin - cardHeight, width: cardWidth, height: cardHeight },
    // Within the card; side is the picture's as scaled, which the box may clip.
    cover: hasCover && cover.width > 0 && cover.height > 0 ? { ...cover, side: coverSide } : null,
    title: lines,
    artist: artistLine,
    // Text stops short of the card's right edge.
    textRight: cardWidth - Math.floor(pad / 2),
  };
}

// As much of text as fits in room at this size, ending in "…" when cut, cut
// between characters as people see them (a letter and its marks together).
function fitText(text, pixels, room, measure) {
  if (!text || measure(text, pixels) <= room) return text;
  const pieces = graphemes(text);
  let low = 0; // fits
  let high = pieces.length; // does not
  while (high - low > 1) {
    const middle = (low + high) >> 1;
    if (measure(pieces.slice(0, middle).join('') + kEllipsis, pixels) <= room) low = middle;
    else high = middle;
  }
  return pieces.slice(0, low).join('').trimEnd() + kEllipsis;
}

// The largest size from smallest to largest at which text fits in room, or 0
// when it does not fit even at the smallest.
function largestFittingSize(text, smallest, largest, room, measure) {
  if (measure(text, largest) <= room) return largest;
  if (smallest >= largest || measure(text, smallest) > room) return 0;
  let low = smallest; // fits
  let high = largest; // does not
  while (high - low > 1) {
    const middle = (low + high) >> 1;
    if (measure(text, middle) <= room) low = middle;
    else high = middle;
  }
  return low;
}

// How many of the pieces go on the first line at this size: the most whole
// words that fit in room, else the most characters (a script written without
// spaces); 0 when not even one fits.
function wrapPoint(pieces, pixels, room, measure) {
  let words = 0;
  for (let at = pieces.indexOf(' '); at >= 0; at = pieces.indexOf(' ', at + 1)) {
    if (measure(pieces.slice(0, at).join(''), pixels) > room) break;
    words = at;
  }
  if (words > 0) return words;
  let low = 0; // fits
  let high = pieces.length; // does not
  while (high - low > 1) {
    const middle = (low + high) >> 1;
    if (measure(pieces.slice(0, middle).join(''), pixels) <= room) low = middle;
    else high = middle;
  }
  return low;
}

function graphemes(text) {
  if (typeof Intl.Segmenter !== 'function') return Array.from(text);
  return Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text), (s) => s.segment);
}

const font = (pixels) => `${pixels}px sans-serif`;

// The card for frames of width x height: content is resolveCard's answer.
// Its over(frame) lays the card over a frame's bgr0 bytes, in place.
export class TitleCard {
  constructor(content, width, height) {
    this.width = width;
    const title = cleanText(content.title);
    const artist = cleanText(content.artist);
    const probe = new OffscreenCanvas(1, 1).getContext('2d');
    const measure = (text, pixels) => {
      probe.font = font(pixels);
      return probe.measureText(text).width;
    };
    this.layout = cardLayout({ width, height, title, artist, hasCover: content.cover !== null }, measure);
    if (!this.layout) return;
    const { card, cover } = this.layout;
    const canvas = new OffscreenCanvas(card.width, card.height);
    const context = canvas.getContext('2d');
    context.fillStyle = `rgba(0, 0, 0, ${kBackdropOpacity})`;
    context.fillRect(0, 0, card.width, card.height);
    if (cover) {
      // The picture's middle square, opaque, as the program crops it.
      const side = Math.min(content.cover.width, content.cover.height);
      context.fillStyle = 'black';
      context.fillRect(cover.x, cover.y, cover.width, cover.height);
      context.save();
      context.beginPath();
      context.rect(cover.x, cover.y, cover.width, cover.height);
      context.clip();
      context.imageSmoothingQuality = 'high';
      context.drawImage(
        content.cover,
        (content.cover.width - side) / 2,
        (content.cover.height - side) / 2,
        side,
        side,
        cover.x,
        cover.y,
        cover.side,
        cover.side,
      );
      context.restore();
    }
    context.save();
    context.beginPath();
    context.rect(0, 0, this.layout.textRight, card.height);
    context.clip();
    context.fillStyle = 'white';
    context.textBaseline = 'alphabetic';
    for (const line of [...this.layout.title, this.layout.artist]) {
      if (!line.text) continue;
      context.font = font(line.pixels);
      context.fillText(line.text, line.x, line.baseline);
    }
    context.restore();
    // Straight RGBA: a pixel's colour and how opaque the card is there.
    this.overlay = context.getImageData(0, 0, card.width, card.height).data;
  }

  // The card's box in the frame, or null when there is none.
  get box() {
    return this.layout?.card ?? null;
  }

  over(frame) {
    if (!this.layout) return frame;
    const { x: left, y: top, width, height } = this.layout.card;
    const overlay = this.overlay;
    for (let y = 0; y < height; ++y) {
      let at = 4 * ((top + y) * this.width + left);
      let from = 4 * y * width;
      for (let x = 0; x < width; ++x, at += 4, from += 4) {
        const a = overlay[from + 3] / 255;
        const keep = 1 - a;
        // bgr0 under, RGBA over.
        frame[at] = frame[at] * keep + overlay[from + 2] * a + 0.5;
        frame[at + 1] = frame[at + 1] * keep + overlay[from + 1] * a + 0.5;
        frame[at + 2] = frame[at + 2] * keep + overlay[from] * a + 0.5;
      }
    }
    return frame;
  }
}
