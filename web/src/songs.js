// A song's bytes, from its URL or from a file chosen or dropped, and its
// name; any failure in the page's own words, one line naming the song.
import { UserError } from './user-error.js';

export async function fetchBytes(url) {
  let response;
  try {
    response = await fetch(url);
  } catch {
    throw new UserError(`${url}: cannot be fetched`);
  }
  if (!response.ok) {
    throw new UserError(`${url}: cannot be fetched (HTTP ${response.status})`);
  }
  return response.arrayBuffer();
}

// A dropped file may have gone from its folder by its turn.
export async function readFile(file) {
  try {
    return await file.arrayBuffer();
  } catch {
    throw new UserError(`${file.name}: cannot be read`);
  }
}

export function trackName(url) {
  const path = new URL(url, location.href).pathname;
  return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1)) || url;
}
