// ?export=: the file from ?src= made into a video at once and saved as a
// download, as "Make a video" would make it; window.quillmereExport says
// how it went.
import { decodeTrack } from '../package/src/audio-file.js';
import { cardFromParams, kSizes, memoryNote, VideoExport } from './export.js';
import { showMessage, ui } from './page.js';
import { params, readAddress, readClip } from './query.js';
import { readStorage } from './settings-storage.js';
import { fetchBytes, songUrl, trackName } from './songs.js';
import { UserError } from '../package/src/user-error.js';
import { exporter, exportJob, exportOutcome, isUserError, noCodecMessage } from './video-job.js';
import { kSampleRate } from '../package/src/visualiser.js';

export async function runExport(visualiser) {
  ui.welcome.hidden = true;
  ui.exportDialog.classList.add('running');
  ui.exportDialog.show();
  ui.exportCancel.textContent = 'Cancel';
  ui.exportCancel.addEventListener('click', () => exporter.cancel());
  // The switches as the page keeps them, read but not written.
  visualiser.openSwitches(readStorage(showMessage));
  try {
    const address = readAddress(visualiser);
    const { fps } = address;
    const src = params.get('src');
    if (!src) throw new UserError('export: name the file with ?src=URL');
    const container = visualiser.parseContainer('export', params.get('export'));
    if (container !== 'mp4' && container !== 'webm') {
      throw new UserError(`export=${container}: the page makes mp4 or webm; the quillmere program makes ${container}`);
    }
    const job = exportJob(visualiser, address, {
      container,
      size: params.get('size') ?? kSizes[0],
      fps,
      fit: visualiser.parseFit(params.get('fit') || 'stretch'),
      title: trackName(src),
      card: cardFromParams(params, songUrl(src).href),
      clip: readClip(visualiser),
    });
    const context = new OfflineAudioContext(2, 1, kSampleRate);
    const track = await decodeTrack(context, trackName(src), await fetchBytes(src));
    // A start past the song's end is refused before anything is made.
    const { calls } = visualiser.clip(track, fps, job.clip);
    ui.exportStatus.textContent = memoryNote({ ...job, seconds: calls / fps });
    const codecs = await VideoExport.probe(job.width, job.height);
    if (!codecs[container]) throw new UserError(noCodecMessage(codecs, container));
    ui.exportProgress.hidden = false;
    const status = await exporter.start(job, track, { memory: true });
    ui.exportStatus.textContent = exportOutcome(status);
  } catch (error) {
    // Whatever stopped it, the export has failed: one waiting on
    // window.quillmereExport is told.
    exporter.fail(error.message);
    showMessage(error.message);
    if (!isUserError(error)) throw error;
  }
}
