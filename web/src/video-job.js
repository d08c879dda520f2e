// What the page's two ways of making a video share: the one export at a
// time, the job as the page draws, and how an export ended or cannot start,
// in the page's words.
import { describeProgress, VideoExport } from './export.js';
import { parseFrameSize } from '../package/src/frame-size.js';
import { assetUrl, choices, ui } from './page.js';
import { UserError } from '../package/src/user-error.js';
import { isRefusal } from './refusal.js';

// A refusal the page says in its own words, as against a fault of the page.
export const isUserError = (error) => error instanceof UserError || isRefusal(error);

export const exporter = new VideoExport({
  workerUrl: assetUrl('exporter', './export-worker.js'),
  moduleUrl: assetUrl('module', './quillmere.mjs'),
  onProgress: (progress) => {
    ui.exportProgress.max = progress.total;
    ui.exportProgress.value = progress.frames;
    ui.exportStatus.textContent = describeProgress(progress);
  },
});
// How the last export went, for people and for the page's tests, as
// window.quillmereExport: published as the page starts.
export function publishExportStatus() {
  Object.defineProperty(globalThis, 'quillmereExport', { get: () => exporter.status, configurable: true });
}

// The export's settings as the page draws: its gain (readAddress's) and
// switches, and the chosen size, fps, container, fit, title card and clip
// (readClip's).
export function exportJob(
  visualiser,
  { fixedGain, gainMeasure },
  { container, size, fps: jobFps, fit, title, card, clip },
) {
  const [width, height] = parseFrameSize(size, { video: true });
  return {
    container,
    width,
    height,
    fps: jobFps,
    fit,
    gain: fixedGain,
    gainMeasure,
    limitFlashes: choices.limitFlashes,
    switches: visualiser ? visualiser.switchesFile() : null,
    title,
    card,
    clip,
  };
}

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

export function noCodecMessage(codecs, container) {
  if (!codecs.webCodecs) {
    return 'This browser cannot encode video (it has no WebCodecs): use a current Chromium, Edge or Chrome, or make the video with the quillmere program.';
  }
  const other = container === 'mp4' ? 'webm' : 'mp4';
  const name = { mp4: 'MP4 (H.264)', webm: 'WebM (VP9 and Opus)' };
  // What it cannot do at this size but can at a smaller one is the size.
  if (codecs.smaller?.[container]) {
    const instead = codecs[other] ? `, or ${name[other]}, which it can at this size` : '';
    return `This browser cannot encode ${name[container]} at ${codecs.size}: choose a smaller size${instead}, or make the video with the quillmere program.`;
  }
  if (codecs[other]) {
    return `This browser cannot encode ${name[container]} here: choose ${name[other]}, or make the video with the quillmere program.`;
  }
  return codecs.smaller?.[other]
    ? `This browser cannot encode ${name[container]} here, nor ${name[other]} at ${codecs.size}: choose a smaller size and ${name[other]}, or make the video with the quillmere program.`
    : 'This browser can encode neither MP4 nor WebM here: make the video with the quillmere program.';
}
