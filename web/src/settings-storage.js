// The switches' settings file, kept in the browser's local storage between
// visits.

// The settings file's bytes in local storage, in base64: the file may hold
// any bytes (a NUL, text in no encoding), and local storage keeps only
// strings. Pages before kept the file's text under the older key.
const kSettingsKey = 'quillmere.ini.base64';
const kOlderSettingsKey = 'quillmere.ini';

// The program's bound on a settings file, which the core refuses past: a
// file of a few lines, and anything larger was never one.
const kMaxSettingsBytes = 1 << 20;

// Local storage may be switched off (or full); the switches then last as
// long as the page. Returns the file's bytes, or null when none are kept
// (the module then starts from its defaults). A kept file larger than a
// settings file can be is not used: refuse(line) says so.
export function readStorage(refuse = () => {}) {
  let bytes;
  try {
    const stored = localStorage.getItem(kSettingsKey);
    if (stored !== null) {
      bytes = Uint8Array.from(atob(stored), (c) => c.charCodeAt(0));
    } else {
      const older = localStorage.getItem(kOlderSettingsKey);
      bytes = older === null ? null : textBytes(older);
    }
  } catch {
    // switched off, or not base64
    return null;
  }
  if (bytes !== null && bytes.length > kMaxSettingsBytes) {
    refuse(
      `The switches this browser kept are ${(bytes.length / 1e6).toFixed(1)} MB, far too large for a settings file (a few lines, at most 1 MB): the page starts from the defaults.`,
    );
    return null;
  }
  return bytes;
}

export function writeStorage(bytes) {
  try {
    let binary = '';
    // A chunk at a time: a call takes only so many arguments.
    for (let at = 0; at < bytes.length; at += 0x8000) {
      binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    }
    localStorage.setItem(kSettingsKey, btoa(binary));
    localStorage.removeItem(kOlderSettingsKey);
  } catch {
    // kept for this visit only
  }
}

// An older page's stored text as the bytes of a file: UTF-8, a NUL as a
// zero byte, and a lone surrogate (which UTF-8 cannot hold, and which
// TextEncoder would turn into U+FFFD) in the three bytes UTF-8's pattern
// gives its code unit, so that it is kept as it was rather than replaced.
function textBytes(text) {
  const encoder = new TextEncoder();
  // Odd pieces are the lone surrogates.
  const pieces = text.split(/([\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF])/);
  const parts = pieces.map((piece, i) => {
    if (i % 2 === 0) return encoder.encode(piece);
    const unit = piece.charCodeAt(0);
    return Uint8Array.of(0xe0 | (unit >> 12), 0x80 | ((unit >> 6) & 0x3f), 0x80 | (unit & 0x3f));
  });
  const bytes = new Uint8Array(parts.reduce((length, part) => length + part.length, 0));
  parts.reduce((at, part) => (bytes.set(part, at), at + part.length), 0);
  return bytes;
}
