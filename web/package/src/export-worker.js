// The page's video export, in a worker of its own: a module instance apart
// from the live one draws every frame of a song exactly as the offline mode
// does (and so as `quillmere render --raw-frames`), WebCodecs encodes them
// with the song's own samples, and mediabunny writes the container as the
// frames come, so the page stays responsive and its picture untouched.
//
// Messages in:  {type: 'start', moduleUrl, wasmUrl?, job, track, stream}
//               (job.card: the title card's choice, export-card.js;
//               job.clip: { start, duration } in microseconds, duration
//               null for the rest; job.quality: draft, publish or archive;
//               job.switches: the module's settings file's bytes;
//               track.right null for a mono song; stream: false to keep
//               the video in memory, 'positioned' to send each piece with
//               its place, 'append' to send them in order only)
//               {type: 'written'}   a chunk sent out has been written
//               {type: 'cancel'}
// Messages out: {type: 'chunk', position, data}   (stream given)
//               {type: 'progress', frames, total}
//               {type: 'done', bytes, frames, flashes, data?}
//               (flashes.judged: 'file', the written video decoded, or
//               'drawn', the frames before the encoder)
//               {type: 'failed', message} / {type: 'cancelled'}
import {
  AudioSample,
  AudioSampleSource,
  BufferTarget,
  canEncodeAudio,
  canEncodeVideo,
  Mp4OutputFormat,
  Output,
  Quality,
  StreamTarget,
  VideoSample,
  VideoSampleSource,
  WebMOutputFormat,
} from 'mediabunny';

import { resolveCard, TitleCard } from './export-card.js';
import { kColourSpace, toI420 } from './i420.js';
import { WrittenFlashes } from './written-flashes.js';
import { kSampleRate, Visualiser } from './visualiser.js';

// How the video's encoders are set for each quality (render's --quality:
// draft, publish, archive), tuned against the program's own videos at the
// same quality on generated songs of four kinds (bench/web/web-video-quality;
// the figures are in docs/performance.md).
// - VP9 by a quantizer (constant quality, as the program's CRF), of
//   Chromium's 0 .. 255, the bit rate only where a browser takes none.
// - H.264 by a bit rate, since Chromium's encoder takes no quantizer; told
//   that the pictures are fine detail, it keeps their quality and spends
//   what that takes up to the bit rate, as a CRF does. It levels off at
//   publish's quality however many bits it may spend, so archive is
//   publish there.
// - draft: the encoders' real-time mode, at publish's scale, as the
//   program's draft is its encoders' faster setting.
// Both with a key frame every 5 s, as the program's: the pictures' fine
// grain makes a key frame costly.
// Firefox's encoders are others, set apart: they spend the whole bit rate
// whatever the hint, and its VP9 takes the quantizer mode but not its
// value, so both go by a bit rate that falls off with the frame's size
// (bitsPerPixel at 640 x 360; see videoBitrate).
const kVideoSettings = /Firefox\//.test(self.navigator.userAgent)
  ? {
      vp9: {
        draft: { bitsPerPixel: 0.15, falloff: 0.5, latencyMode: 'realtime' },
        publish: { bitsPerPixel: 0.15, falloff: 0.5 },
        archive: { bitsPerPixel: 0.45, falloff: 0.5 },
      },
      avc: {
        draft: { bitsPerPixel: 0.1, falloff: 0.25, latencyMode: 'realtime' },
        publish: { bitsPerPixel: 0.1, falloff: 0.25 },
        archive: { bitsPerPixel: 0.3, falloff: 0.25 },
      },
    }
  : {
      vp9: {
        draft: { quantizer: 124, bitsPerPixel: 0.125, latencyMode: 'realtime' },
        publish: { quantizer: 124, bitsPerPixel: 0.125 },
        archive: { quantizer: 76, bitsPerPixel: 0.4 },
      },
      avc: {
        draft: { bitsPerPixel: 0.3, contentHint: 'detail', latencyMode: 'realtime' },
        publish: { bitsPerPixel: 0.3, contentHint: 'detail' },
        archive: { bitsPerPixel: 0.3, contentHint: 'detail' },
      },
    };
const kKeyFrameSeconds = 5;
// The program's sound: AAC at 192 kb/s, Opus at 160.
const kAudioBitRates = { aac: 192e3, opus: 160e3 };

// Chunks sent to the page and not yet written: a bound on the memory that
// a slow disk can make the export hold.
const kChunksInFlight = 4;
// How often progress is said, in frames drawn.
const kProgressEvery = 15;

let cancelled = false;
let written = null; // resolves when the page has written a chunk

// What each container can carry here: MP4 takes H.264 with AAC where the
// browser encodes AAC (not Chromium on Linux), else Opus; WebM takes VP9
// with Opus.
async function probeCodecs(width, height) {
  const video = async (codec) => ((await canEncodeVideo(codec, { width, height })) ? codec : null);
  const audio = async (codec) =>
    (await canEncodeAudio(codec, { numberOfChannels: 2, sampleRate: kSampleRate })) ? codec : null;
  const avc = await video('avc');
  const vp9 = await video('vp9');
  const aac = await audio('aac');
  const opus = await audio('opus');
  return {
    mp4: avc && (aac || opus) ? { video: avc, audio: aac || opus } : null,
    webm: vp9 && opus ? { video: vp9, audio: opus } : null,
  };
}

// A target that hands each piece of the file to the page as it is made,
// one piece in flight past kChunksInFlight at most, so a long song never
// needs the whole video in memory.
function streamTarget() {
  let pending = 0;
  const waiters = [];
  written = () => {
    --pending;
    waiters.shift()?.();
  };
  return new StreamTarget(
    new WritableStream({
      async write(chunk) {
        while (pending >= kChunksInFlight) {
          await new Promise((resolve) => waiters.push(resolve));
        }
        ++pending;
        const data = chunk.data.slice();
        self.postMessage({ type: 'chunk', position: chunk.position, data }, [data.buffer]);
      },
      async close() {
        while (pending > 0) {
          await new Promise((resolve) => waiters.push(resolve));
        }
      },
    }),
    { chunked: true },
  );
}

async function exportVideo({ moduleUrl, wasmUrl, job, track: sent, stream }) {
  const { width, height, fps, fit, container } = job;
  // A mono song comes as its one channel.
  const track = { ...sent, right: sent.right ?? sent.left };
  const codecs = (await probeCodecs(width, height))[container];
  if (!codecs) {
    throw new Error(
      container === 'mp4'
        ? 'this browser cannot encode H.264 video for MP4 here: choose WebM, or make the video with the quillmere program'
        : 'this browser cannot encode VP9 video with Opus sound for WebM here: choose MP4, or make the video with the quillmere program',
    );
  }

  // The title card, laid over the frames after the flash check and the
  // limiter, as render lays its own.
  const content = await resolveCard(job.card, job.card?.song, track.name);
  const card = content ? new TitleCard(content, width, height) : null;
  content?.cover?.close();
  const carded = card?.box ? new Uint8Array(width * height * 4) : null;

  const planes = new Uint8Array((width * height * 3) / 2);
  const visualiser = await Visualiser.load(moduleUrl, wasmUrl);
  let written = null; // the written video's flash check
  visualiser.openSwitches(job.switches);
  visualiser.limitFlashes(job.limitFlashes);
  const gains = job.gain !== null ? Float32Array.of(job.gain) : visualiser.trackGains(track, fps, job.gainMeasure);

  // The calls the offline mode makes: every one whose position lies within
  // the clip, after those before it run unseen.
  const clip = visualiser.clip(track, fps, job.clip ?? { start: 0, duration: null });
  const total = clip.calls;

  const target = stream ? streamTarget() : new BufferTarget();
  // A stream written in order only takes a container that never goes back.
  const inOrder = stream === 'append';
  const output = new Output({
    format:
      container === 'mp4'
        ? new Mp4OutputFormat(inOrder ? { fastStart: 'fragmented' } : {})
        : new WebMOutputFormat(inOrder ? { appendOnly: true } : {}),
    target,
  });
  const settings = kVideoSettings[codecs.video][job.quality ?? 'publish'];
  const video = new VideoSampleSource({
    codec: codecs.video,
    quality: new Quality({
      ...(settings.quantizer ? { quantizer: settings.quantizer } : {}),
      bitrate: videoBitrate(job, settings),
      bitrateMode: 'variable',
    }),
    latencyMode: settings.latencyMode ?? 'quality',
    keyFrameInterval: kKeyFrameSeconds,
    ...(settings.contentHint ? { contentHint: settings.contentHint } : {}),
    onEncoderConfig: (config) => written?.encoderConfigured(config),
    onEncodedPacket: (packet, meta) => written?.add(packet, meta),
  });
  const audio = new AudioSampleSource({ codec: codecs.audio, bitrate: kAudioBitRates[codecs.audio] });
  output.addVideoTrack(video, { frameRate: fps });
  output.addAudioTrack(audio);
  // The file's title: the card's, else the one the job names.
  const title = content?.title || job.title;
  if (title) output.setMetadataTags({ title });
  await output.start();

  try {
    visualiser.init();
    visualiser.startPacing(fps);
    visualiser.paceGains(gains);
    visualiser.warmTrack(track, clip.from);
    visualiser.wasm._qm_flash_start(width, height);
    // The video's flashes are judged as its file holds them where the
    // browser decodes it, else as drawn.
    if (WrittenFlashes.available()) written = new WrittenFlashes(visualiser, width, height);
    let audioSent = clip.from;
    for (let call = 0; call < total; ++call) {
      if (cancelled) throw new Cancelled();
      // Up to the sample at the call's position: the core makes this call
      // alone, so each frame is encoded before the next is drawn.
      visualiser.renderTrack(track, Math.min(visualiser.due(), clip.end), width, height, fit);
      // Judged before the view is taken: the check may grow the module's
      // memory, which detaches any view over it made before.
      if (!written) visualiser.wasm._qm_flash_add(call / fps);
      let pixels = visualiser.picture(width, height);
      if (carded) {
        carded.set(pixels);
        pixels = card.over(carded);
      }
      // The module's words are B, G, R, 0 in memory: WebCodecs' BGRX.
      const frame = new VideoSample(toI420(pixels, width, height, planes), {
        format: 'I420',
        colorSpace: kColourSpace,
        codedWidth: width,
        codedHeight: height,
        timestamp: call / fps,
        duration: 1 / fps,
      });
      await video.add(frame);
      frame.close();
      await written?.keepUp();
      // The sound up to the next frame's time, so both tracks advance
      // together and the muxer holds little of either.
      const audioEnd = call + 1 < total ? visualiser.framePosition(clip.warmUp + call + 1, fps) : clip.end;
      if (audioEnd > audioSent) {
        await addSound(audio, track, audioSent, audioEnd, clip.from);
        audioSent = audioEnd;
      }
      if ((call + 1) % kProgressEvery === 0) self.postMessage({ type: 'progress', frames: call + 1, total });
    }
    if (audioSent < clip.end) await addSound(audio, track, audioSent, clip.end, clip.from);
    await output.finalize();
    await written?.finish();
  } catch (error) {
    await output.cancel().catch(() => {});
    throw error;
  }
  const report = visualiser.wasm.UTF8ToString(visualiser.wasm._qm_flash_report());
  const changed = visualiser.limitChanged();
  const flashes = {
    judged: written ? 'file' : 'drawn',
    passes: visualiser.wasm._qm_flash_passes() === 1,
    // As render words it with --limit-flashes.
    report: job.limitFlashes ? `${report} (the limiter changed ${changed} of ${total} frames)` : report,
    changed,
  };
  const result = { type: 'done', frames: total, flashes };
  if (stream) {
    self.postMessage(result);
  } else {
    const data = target.buffer;
    self.postMessage({ ...result, bytes: data.byteLength, data }, [data]);
  }
}

// Samples [from, to) of the song to the sound's encoder, planar, timed
// from the clip's first sample, start.
async function addSound(source, track, from, to, start) {
  const count = to - from;
  const data = new Float32Array(2 * count);
  data.set(track.left.subarray(from, to), 0);
  data.set(track.right.subarray(from, to), count);
  const sample = new AudioSample({
    data,
    format: 'f32-planar',
    numberOfChannels: 2,
    sampleRate: kSampleRate,
    timestamp: (from - start) / kSampleRate,
  });
  await source.add(sample);
  sample.close();
}

// The frame bitsPerPixel is set at where it falls off with the size.
const kFalloffPixels = 640 * 360;

// The video's bit rate at `bitsPerPixel` (kVideoSettings), within bounds
// an encoder takes. With a falloff, the bits a pixel fall as the frame
// grows, (640 x 360 / pixels) ^ falloff, as the program's CRF spends on
// these pictures (its VP9 about halves them as the side doubles, a falloff
// of 0.5): a small frame gets more a pixel, a large one fewer.
function videoBitrate({ width, height, fps }, { bitsPerPixel, falloff = 0 }) {
  const pixels = width * height;
  const perPixel = bitsPerPixel * (kFalloffPixels / pixels) ** falloff;
  return Math.round(Math.min(80e6, Math.max(1e5, pixels * fps * perPixel)));
}

class Cancelled extends Error {}

self.onmessage = async ({ data: message }) => {
  switch (message.type) {
    case 'written':
      written?.();
      break;
    case 'cancel':
      cancelled = true;
      break;
    case 'start':
      try {
        await exportVideo(message);
      } catch (error) {
        self.postMessage(
          error instanceof Cancelled ? { type: 'cancelled' } : { type: 'failed', message: error.message },
        );
      }
      break;
  }
};
