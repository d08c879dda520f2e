// "Make a video": a song of the list to an MP4 or WebM file with its sound,
// made by the package's renderVideo in a worker while the page plays on.
//
// The file is written as it is made where the browser lets the page write
// a file it chose (the File System Access API: Chromium and its kin);
// elsewhere, and when the export starts from the address (?export=), the
// video is kept in memory until it is saved, within renderVideo's bound,
// and the page says how much that is before it starts. A cancelled or
// failed export leaves no file.
import { QuillmereError, renderVideo } from 'quillmere';

import { songUrl } from './songs.js';

export const kSizes = ['1280x720', '1920x1080', '1080x1080', '1080x1920'];
const kTypes = { mp4: 'video/mp4', webm: 'video/webm' };

function megabytes(bytes) {
  return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
}

// "Song.flac" to "Song.mp4".
export function videoName(songName, container) {
  const base = songName.replace(/\.[^./\\]{1,8}$/, '') || 'Quillmere';
  return `${base}.${container}`;
}

function clock(seconds) {
  const whole = Math.max(0, Math.round(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// One export at a time: start() runs it to the end and resolves with what
// became of it (its status, published as window.quillmereExport); cancel()
// stops it.
export class VideoExport {
  // onProgress(status and renderVideo's progress, with done and length in
  // seconds of video).
  constructor({ onProgress = () => {} }) {
    this.onProgress = onProgress;
    this.abort = null;
    this.status = { state: 'idle', frames: 0, total: 0, error: null, flashes: null, name: null, bytes: 0 };
  }

  // An export refused before it started.
  fail(message) {
    this.status = { ...this.status, state: 'failed', error: message };
  }

  get running() {
    return this.status.state === 'running';
  }

  // Picks where the file goes, before anything slow: the browser lets a
  // page ask for a file only straight after a click. Returns null when the
  // person closed the picker.
  static async chooseFile(name, container, { inMemory }) {
    if (inMemory || !VideoExport.canPickFile()) return { memory: true };
    try {
      const handle = await globalThis.showSaveFilePicker({
        suggestedName: name,
        types: [
          {
            description: container === 'mp4' ? 'MP4 video' : 'WebM video',
            accept: { [kTypes[container]]: [`.${container}`] },
          },
        ],
      });
      return { handle, writable: await handle.createWritable() };
    } catch (error) {
      if (error?.name === 'AbortError') return null;
      // A browser that offers the picker but refuses it here (a page from
      // disk, a policy): keep the video in memory instead.
      return { memory: true };
    }
  }

  static canPickFile() {
    return typeof globalThis.showSaveFilePicker === 'function';
  }

  // source and options: renderVideo's (options.name the song's); file:
  // chooseFile's answer.
  async start(source, options, file) {
    const name = videoName(options.name, options.container);
    const status = (this.status = {
      state: 'running',
      frames: 0,
      total: 0,
      error: null,
      flashes: null,
      name,
      bytes: 0,
    });
    const abort = (this.abort = new AbortController());
    // A rate renderVideo takes is a whole number.
    const fps = Number(options.fps ?? 30);
    const started = performance.now();
    try {
      const video = await renderVideo(source, {
        ...options,
        output: file.memory ? undefined : file.writable,
        signal: abort.signal,
        onProgress: (progress) => {
          status.frames = progress.frames;
          status.total = progress.total;
          this.onProgress({ ...status, ...progress, done: progress.frames / fps, length: progress.total / fps });
        },
      });
      status.frames = video.frames;
      status.total = video.frames;
      status.flashes = video.flashes;
      if (file.memory) {
        status.bytes = video.size;
        saveBlob(video, name);
      } else {
        status.bytes = video.bytes;
      }
      status.seconds = (performance.now() - started) / 1000;
      status.state = 'done';
    } catch (error) {
      await VideoExport.discard(file);
      const aborted = error instanceof QuillmereError && error.code === 'aborted';
      status.state = aborted ? 'cancelled' : 'failed';
      status.error = aborted ? 'the export was cancelled' : error.message;
      // A fault of the page goes on up, the export said to have failed.
      if (!(error instanceof QuillmereError)) throw error;
    } finally {
      this.abort = null;
    }
    return status;
  }

  // Nothing half-made is left: the stream's temporary file goes with
  // abort(), and the file the picker made goes too.
  static async discard(file) {
    if (file.memory) return;
    await file.writable.abort().catch(() => {});
    await file.handle.remove?.().catch(() => {});
  }

  cancel() {
    this.abort?.abort();
  }
}

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has its own reference by now.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// What a line of progress says: "0:42 of 3:30 · 3.1× real time · 1:05 left".
export function describeProgress({ done, length, speed, left }) {
  return `${clock(done)} of ${clock(length)} · ${speed.toFixed(1)}× real time · ${clock(left)} left`;
}

// What the page says before keeping a video in memory, from planVideo's
// plan: for the song, or (a song not yet decoded) for a minute of it.
export function memoryNote({ bytes, bytesPerSecond }) {
  return `This browser keeps the video in memory until it is saved: about ${megabytes(bytes ?? bytesPerSecond * 60)} ${
    bytes === null ? 'a minute of song' : 'for this song'
  }.`;
}

// The title card's choice from the address, as render takes --title,
// --artist and --cover: ?title=auto|TEXT|none, ?artist=auto|TEXT|none and
// ?cover=auto|URL|none, each off when absent; as renderVideo's options.
export function cardFromParams(params) {
  const choice = (name) => {
    const value = params.get(name);
    return value === null || value === 'none' ? null : value;
  };
  const cover = choice('cover');
  return {
    title: choice('title'),
    artist: choice('artist'),
    cover: cover === null || cover === 'auto' ? cover : songUrl(cover).href,
  };
}

// The same from the dialog's fields (a cover chosen as a file).
export function cardFromForm(form) {
  const field = (name) => form.elements.namedItem(name);
  const choice = (name) => {
    const source = field(name).value;
    return source === 'none' ? null : source === 'auto' ? 'auto' : (field(`${name}-text`)?.value ?? '');
  };
  const cover = field('cover').value;
  return {
    title: choice('title'),
    artist: choice('artist'),
    cover: cover === 'none' ? null : cover === 'auto' ? 'auto' : (field('cover-file').files?.[0] ?? null),
  };
}

// Shows each field of the title card's choice only when it is chosen, and
// says when a cover is asked for but no picture is chosen yet (null when
// all is well).
export function refreshCardFields(form) {
  const field = (name) => form.elements.namedItem(name);
  field('title-text').hidden = field('title').value !== 'given';
  field('artist-text').hidden = field('artist').value !== 'given';
  field('cover-file').hidden = field('cover').value !== 'given';
  return field('cover').value === 'given' && !field('cover-file').files?.length ? 'Choose the cover picture.' : null;
}
