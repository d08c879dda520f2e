// A song's bytes, from its URL or from a file chosen or dropped, and its
// name; any failure in the page's own words, one line naming the song.
import { Refusal } from './refusal.js';

// The most a song's address may send, as the program bounds a song it
// reads from a pipe: an endless or mistaken body stops here rather than
// filling the browser's memory.
export const kMaxSongBytes = 1 << 30;
// A server that sends less than kStallBytes in kStallSeconds has stalled
// (or drips a byte now and then, which a timeout between reads never
// catches): the fetch stops there.
export const kStallSeconds = 30;
const kStallBytes = 64 * 1024;

// The song's address as the page fetches it, against the page's own; one
// that is not an address at all (`http://[::1`) is refused, named.
export function songUrl(text) {
  try {
    return new URL(text, location.href);
  } catch {
    throw new Refusal(`${text}: not an address the page can fetch`);
  }
}

export async function fetchBytes(text) {
  const url = songUrl(text);
  const controller = new AbortController();
  // Whether the server is still sending: reset by every kStallBytes that
  // come, the headers first.
  let stalled = false;
  let timer;
  const watch = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      stalled = true;
      controller.abort();
    }, kStallSeconds * 1000);
  };
  const stalledError = () =>
    new Refusal(`${text}: the server sent too little for ${kStallSeconds} s, and the page stopped waiting`);
  watch();
  try {
    let response;
    try {
      response = await fetch(url, { signal: controller.signal });
    } catch {
      if (stalled) throw stalledError();
      throw await fetchRefusal(text, url);
    }
    if (!response.ok) {
      throw new Refusal(`${text}: cannot be fetched (HTTP ${response.status})`);
    }
    const declared = Number(response.headers.get('Content-Length') ?? NaN);
    if (declared > kMaxSongBytes) throw tooLarge(text, declared);
    return await readBody(response.body, text, { watch, stalled: () => stalled, stalledError });
  } finally {
    clearTimeout(timer);
  }
}

// The body's bytes, within kMaxSongBytes, the watch reset as they come.
async function readBody(body, text, { watch, stalled, stalledError }) {
  const reader = body.getReader();
  const chunks = [];
  let length = 0;
  let sinceWatch = 0;
  for (;;) {
    let read;
    try {
      read = await reader.read();
    } catch {
      throw stalled() ? stalledError() : new Refusal(`${text}: the connection broke before the whole file came`);
    }
    if (read.done) break;
    length += read.value.byteLength;
    if (length > kMaxSongBytes) {
      reader.cancel().catch(() => {});
      throw tooLarge(text, null);
    }
    chunks.push(read.value);
    sinceWatch += read.value.byteLength;
    if (sinceWatch >= kStallBytes) {
      sinceWatch = 0;
      watch();
    }
  }
  const bytes = new Uint8Array(length);
  chunks.reduce((at, chunk) => (bytes.set(chunk, at), at + chunk.byteLength), 0);
  return bytes.buffer;
}

// declared: the length the server gave, or null when it sent more.
function tooLarge(text, declared) {
  const gib = (count) => `${(count / 2 ** 30).toFixed(1)} GiB`;
  const given = declared === null ? '' : ` (${gib(declared)} by its length)`;
  return new Refusal(`${text}: more than ${gib(kMaxSongBytes)}${given}, more than the page reads of a song`);
}

// Why a fetch that came to nothing failed. Another site's server that
// answers but does not let this page read the answer (it sends no CORS
// header) fails as a broken network does; a request that may not read the
// answer tells the two apart, since it succeeds where the server answered.
async function fetchRefusal(text, url) {
  if (url.origin !== location.origin && /^https?:$/.test(url.protocol)) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), kStallSeconds * 1000);
    const answered = await fetch(url, { mode: 'no-cors', signal: controller.signal }).then(
      () => true,
      () => false,
    );
    clearTimeout(timer);
    controller.abort();
    if (answered) {
      return new Refusal(
        `${text}: the server at ${url.origin} does not allow other sites' pages to read it (it sends no Access-Control-Allow-Origin header): save the file and open it here, or serve it with that header or from this page's own server`,
      );
    }
  }
  return new Refusal(`${text}: cannot be fetched (no answer from the server, or no network)`);
}

// A dropped file may have gone from its folder by its turn.
export async function readFile(file) {
  try {
    return await file.arrayBuffer();
  } catch {
    throw new Refusal(`${file.name}: cannot be read`);
  }
}

// The song's name from its address: the last part of its path, decoded
// where it decodes (a stray % leaves it as written).
export function trackName(text) {
  let path;
  try {
    path = new URL(text, location.href).pathname;
  } catch {
    return text;
  }
  const last = path.slice(path.lastIndexOf('/') + 1);
  try {
    return decodeURIComponent(last) || text;
  } catch {
    return last;
  }
}
