// "Make a video": a song of the list to an MP4 or WebM file with its sound,
// drawn and encoded in a worker (export-worker.js) while the page plays on.
//
// The file is written as it is made where the browser lets the page write
// a file it chose (the File System Access API: Chromium and its kin);
// elsewhere, and when the export starts from the address (?export=), the
// video is kept in memory until it is saved, and the page says how much
// that is before it starts. A cancelled or failed export leaves no file.
import { songUrl } from './songs.js';
import { estimatedBytes, kAudioBits } from '../package/src/video-size.js';
import { kSampleRate } from '../package/src/visualiser.js';

export const kSizes = ['1280x720', '1920x1080', '1080x1080', '1080x1920'];
// A size every browser that encodes a container encodes it at.
const kSmallSize = [1280, 720];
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
// became of it; cancel() stops it.
export class VideoExport {
  // workerUrl: export-worker.js (or its inline twin); moduleUrl: the
  // module's ES module, loaded again in the worker.
  constructor({ workerUrl, moduleUrl, onProgress = () => {} }) {
    this.workerUrl = workerUrl;
    this.moduleUrl = moduleUrl;
    this.onProgress = onProgress;
    this.worker = null;
    this.status = { state: 'idle', frames: 0, total: 0, error: null, flashes: null, name: null, bytes: 0 };
  }

  // An export refused before it started.
  fail(message) {
    this.status = { ...this.status, state: 'failed', error: message };
  }

  get running() {
    return this.status.state === 'running';
  }

  startWorker() {
    this.worker?.terminate();
    this.worker = new Worker(this.workerUrl, { type: 'module', name: 'quillmere-export' });
    return this.worker;
  }

  // What the containers can carry in this browser at this size:
  // {mp4: {video, audio} | null, webm: ... | null, webCodecs}. MP4 takes
  // H.264 with AAC where the browser encodes AAC (Chromium on Linux does
  // not), else Opus; WebM takes VP9 with Opus. The worker checks again with
  // the exact codec strings its muxer picks.
  static async probe(width, height) {
    if (typeof VideoEncoder === 'undefined' || typeof AudioEncoder === 'undefined') {
      return { mp4: null, webm: null, webCodecs: false };
    }
    const can = async (Encoder, config) => {
      try {
        return (await Encoder.isConfigSupported(config)).supported === true;
      } catch {
        return false;
      }
    };
    const picture = { width, height, bitrate: 8e6, framerate: 30 };
    // High profile, at the level the size needs.
    const avc = width * height > 1920 * 1088 ? 'avc1.640033' : 'avc1.640028';
    const [h264, vp9, aac, opus] = await Promise.all([
      can(VideoEncoder, { codec: avc, ...picture }),
      can(VideoEncoder, { codec: 'vp09.00.10.08', ...picture }),
      can(AudioEncoder, { codec: 'mp4a.40.2', sampleRate: kSampleRate, numberOfChannels: 2, bitrate: kAudioBits }),
      can(AudioEncoder, { codec: 'opus', sampleRate: kSampleRate, numberOfChannels: 2, bitrate: kAudioBits }),
    ]);
    const codecs = {
      mp4: h264 && (aac || opus) ? { video: 'avc', audio: aac ? 'aac' : 'opus' } : null,
      webm: vp9 && opus ? { video: 'vp9', audio: 'opus' } : null,
      webCodecs: true,
      size: `${width}x${height}`,
    };
    // An encoder has its own largest frame, which the program's bounds on a
    // side do not tell (Chromium's H.264 stops short of 4096x4096): asked
    // again at a size every encoder takes, so that a refusal can say it is
    // the size.
    if ((!codecs.mp4 || !codecs.webm) && width * height > kSmallSize[0] * kSmallSize[1]) {
      codecs.smaller = await VideoExport.probe(...kSmallSize);
    }
    return codecs;
  }

  // Picks where the file goes, before anything slow: the browser lets a
  // page ask for a file only straight after a click. Returns null when the
  // person closed the picker.
  static async chooseFile(name, container, { inMemory }) {
    if (inMemory || typeof globalThis.showSaveFilePicker !== 'function') return { memory: true };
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

  // job: {container, width, height, fps, fit, gain, gainMeasure, switches,
  // title, card (cardFromParams, cardFromForm)}; track: {name, left, right, frames}; file: chooseFile's answer.
  async start(job, track, file) {
    const name = videoName(track.name, job.container);
    const status = (this.status = {
      state: 'running',
      frames: 0,
      total: 0,
      error: null,
      flashes: null,
      name,
      bytes: 0,
    });
    const worker = this.worker ?? this.startWorker();
    const started = performance.now();
    let writes = Promise.resolve();
    const outcome = await new Promise((resolve) => {
      worker.onerror = (event) => resolve({ type: 'failed', message: event.message || 'the export worker failed' });
      worker.onmessage = ({ data }) => {
        switch (data.type) {
          case 'chunk':
            // In order, each acknowledged once written, so the worker never
            // runs more than a few chunks ahead of the disk.
            writes = writes.then(async () => {
              await file.writable.write({ type: 'write', position: data.position, data: data.data });
              status.bytes = Math.max(status.bytes, data.position + data.data.byteLength);
              worker.postMessage({ type: 'written' });
            });
            writes.catch((error) => {
              worker.postMessage({ type: 'cancel' });
              resolve({ type: 'failed', message: `${name}: cannot be written (${error.message})` });
            });
            break;
          case 'progress': {
            status.frames = data.frames;
            status.total = data.total;
            const done = data.frames / job.fps;
            const elapsed = (performance.now() - started) / 1000;
            const speed = elapsed > 0 ? done / elapsed : 0;
            const left = speed > 0 ? (data.total / job.fps - done) / speed : 0;
            this.onProgress({ ...status, done, length: data.total / job.fps, speed, left });
            break;
          }
          case 'done':
          case 'failed':
          case 'cancelled':
            resolve(data);
            break;
        }
      };
      // Copies: the live player keeps its own.
      const left = track.left.slice();
      const right = track.right === track.left ? left.slice() : track.right.slice();
      worker.postMessage(
        {
          type: 'start',
          moduleUrl: this.moduleUrl,
          job,
          track: { name: track.name, left, right, frames: track.frames },
          stream: !file.memory,
        },
        [left.buffer, right.buffer],
      );
    });
    await writes.catch(() => {});
    this.worker.terminate();
    this.worker = null;

    if (outcome.type === 'done') {
      status.frames = outcome.frames;
      status.total = outcome.frames;
      status.flashes = outcome.flashes;
      if (file.memory) {
        status.bytes = outcome.bytes;
        saveBlob(new Blob([outcome.data], { type: kTypes[job.container] }), name);
      } else {
        await file.writable.close();
      }
      status.seconds = (performance.now() - started) / 1000;
      status.state = 'done';
    } else {
      await VideoExport.discard(file);
      status.state = outcome.type;
      status.error = outcome.type === 'failed' ? outcome.message : 'the export was cancelled';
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
    this.worker?.postMessage({ type: 'cancel' });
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

// What the page says before keeping a video in memory: for the song, or
// (seconds null, a song not yet decoded) for a minute of it.
export function memoryNote({ width, height, fps, seconds }) {
  const bytes = estimatedBytes({ width, height, fps, seconds: seconds ?? 60 });
  return `This browser keeps the video in memory until it is saved: about ${megabytes(bytes)} ${
    seconds === null ? 'a minute of song' : 'for this song'
  }.`;
}

// The title card's choice from the address, as render takes --title,
// --artist and --cover: ?title=auto|TEXT|none, ?artist=auto|TEXT|none and
// ?cover=auto|URL|none, each off when absent. song: the song's File or
// absolute URL, whose tags auto reads.
export function cardFromParams(params, song) {
  const choice = (name) => {
    const value = params.get(name);
    if (value === null || value === 'none') return { source: 'none' };
    return value === 'auto' ? { source: 'auto' } : { source: 'given', text: value, file: value };
  };
  const cover = choice('cover');
  if (cover.source === 'given') cover.file = songUrl(cover.file).href;
  return { title: choice('title'), artist: choice('artist'), cover, song };
}

// The same from the dialog's fields (a cover chosen as a file).
export function cardFromForm(form, song) {
  const field = (name) => form.elements.namedItem(name);
  const choice = (name) => ({ source: field(name).value, text: field(`${name}-text`)?.value ?? '' });
  return {
    title: choice('title'),
    artist: choice('artist'),
    cover: { source: field('cover').value, file: field('cover-file').files?.[0] ?? null },
    song,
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
