// What the page's two ways of making a video share: the one export at a
// time, the options as the page draws, and how an export ended or cannot
// start, in the page's words.
import { QuillmereError, videoCodecs } from 'quillmere';

import { describeProgress, VideoExport } from './export.js';
import { assets, choices, ui } from './page.js';

// The one export of the page, made as the page first asks for it.
const made = { exporter: null };
export function exporter() {
  made.exporter ??= new VideoExport({
    onProgress: (progress) => {
      ui.exportProgress.max = progress.total;
      ui.exportProgress.value = progress.frames;
      ui.exportStatus.textContent = describeProgress(progress);
    },
  });
  return made.exporter;
}

// How the last export went, for people and for the page's tests, as
// window.quillmereExport: published as the page starts.
export function publishExportStatus() {
  Object.defineProperty(globalThis, 'quillmereExport', { get: () => exporter().status, configurable: true });
}

// renderVideo's options as the page draws: the address's gain, the flash
// limiter, the module's settings (the switches), and the chosen size, fps,
// container, fit, quality, title card and clip, all as the program's text
// (the package refuses what the program refuses, in its words).
export function exportOptions({ gain, settings, name }, { container, size, fps, fit, quality, card, start, duration }) {
  return {
    container,
    size,
    fps,
    fit,
    gain,
    quality,
    limitFlashes: choices.limitFlashes,
    settings,
    start,
    duration,
    name,
    ...card,
    assets: assets(),
  };
}

// The module's settings file's bytes as the text the package takes.
export const settingsText = (bytes) => (bytes ? Array.from(bytes, (byte) => String.fromCharCode(byte)).join('') : null);

// Says how an export ended, as the program does: the file and the flash
// check's line, or why there is no file.
export function exportOutcome(status) {
  if (status.state === 'done') {
    const { judged, report } = status.flashes;
    const verdict =
      judged === 'file'
        ? `the video ${report}`
        : `the frames as drawn (this browser cannot decode the video to judge what it holds) ${report}`;
    return `${status.name}: ${status.frames} frame${status.frames === 1 ? '' : 's'}; ${verdict}`;
  }
  return status.state === 'cancelled' ? 'The export was cancelled: no file was saved.' : `No video: ${status.error}`;
}

// A size every browser that encodes a container encodes it at.
const kSmallSize = '1280x720';

// Why the container cannot be made at `size` here, in the page's words:
// what the browser cannot do, and what it can instead. Asks again at a
// small size, since an encoder has its own largest frame, which the
// program's bounds on a side do not tell (Chromium's H.264 stops short of
// 4096x4096): a refusal can then say it is the size.
export async function noCodecMessage(size, container) {
  const codecs = await videoCodecs({ size });
  if (!codecs.webCodecs) {
    return 'This browser cannot encode video (it has no WebCodecs): use a current Chromium, Edge or Chrome, or make the video with the quillmere program.';
  }
  const [width, height] = size.split(/[xX]/).map(Number);
  const smaller = width * height > 1280 * 720 ? await videoCodecs({ size: kSmallSize }) : {};
  const other = container === 'mp4' ? 'webm' : 'mp4';
  const name = { mp4: 'MP4 (H.264)', webm: 'WebM (VP9 and Opus)' };
  // What it cannot do at this size but can at a smaller one is the size.
  if (smaller[container]) {
    const instead = codecs[other] ? `, or ${name[other]}, which it can at this size` : '';
    return `This browser cannot encode ${name[container]} at ${size}: choose a smaller size${instead}, or make the video with the quillmere program.`;
  }
  if (codecs[other]) {
    return `This browser cannot encode ${name[container]} here: choose ${name[other]}, or make the video with the quillmere program.`;
  }
  return smaller[other]
    ? `This browser cannot encode ${name[container]} here, nor ${name[other]} at ${size}: choose a smaller size and ${name[other]}, or make the video with the quillmere program.`
    : 'This browser can encode neither MP4 nor WebM here: make the video with the quillmere program.';
}

// The package's refusal, with the page's words where it is the codec.
export async function refusalMessage(error, { size, container }) {
  return error instanceof QuillmereError && error.code === 'codec' ? noCodecMessage(size, container) : error.message;
}
