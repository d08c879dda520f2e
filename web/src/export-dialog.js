// "Make a video": the dialog behind the bar's button.
import { cardFromForm, memoryNote, refreshCardFields, VideoExport, videoName } from './export.js';
import { parseFrameSize } from '../package/src/frame-size.js';
import { ui } from './page.js';
import { readClip } from './query.js';
import { songUrl } from './songs.js';
import { UserError } from '../package/src/user-error.js';
import { exporter, exportJob, exportOutcome, isUserError, noCodecMessage } from './video-job.js';

// The dialog behind the bar's button: which song, size, fps, clip,
// container, fit and title card; Make the video; progress; Cancel.
export function setUpExportDialog(player) {
  const form = ui.exportForm;
  const field = (name) => form.elements.namedItem(name);
  let codecs = null;

  const chosenSize = () =>
    field('size').value === 'custom' ? `${field('width').value}x${field('height').value}` : field('size').value;
  // The song chosen from the list, and its track: the one playing is
  // decoded already; another is decoded when its video is made.
  const chosenSong = () => player.list?.[Number(field('song').value)] ?? null;
  const decodedTrack = (song) => (song === player.list?.[player.index] && player.track ? player.track : null);
  // The clip, as render's --start and --duration: the whole song when both
  // are empty.
  const chosenClip = () =>
    readClip(player.visualiser, { start: field('start').value.trim(), duration: field('duration').value.trim() });
  // How long the video is, once the song is decoded (null before).
  const videoSeconds = (track, clip, fps) => (track ? player.visualiser.clip(track, fps, clip).calls / fps : null);

  // Says what the choice will do: the codec, or why it cannot, and how
  // much memory a browser without the file picker needs.
  const refresh = async () => {
    field('width').parentElement.hidden = field('size').value !== 'custom';
    // Left as it is while the browser is asked: a change comes as the
    // focus leaves a field, which may be the click on the button itself.
    let ready = false;
    let note = '';
    try {
      const [width, height] = parseFrameSize(chosenSize(), { video: true });
      const clip = chosenClip();
      codecs = await VideoExport.probe(width, height);
      const container = field('container').value;
      const song = chosenSong();
      const cardNote = refreshCardFields(form);
      if (!codecs[container]) {
        note = noCodecMessage(codecs, container);
      } else if (cardNote) {
        note = cardNote;
      } else if (!song) {
        note = player.refused ? `No song is open: ${player.refused}` : 'Open a song first.';
      } else {
        const fps = Number(field('fps').value);
        const seconds = videoSeconds(decodedTrack(song), clip, fps);
        ready = true;
        const sound = codecs[container].audio === 'aac' ? 'AAC' : 'Opus';
        note = `${container === 'mp4' ? 'H.264' : 'VP9'} video with ${sound} sound.`;
        if (typeof globalThis.showSaveFilePicker !== 'function') {
          note += ` ${memoryNote({ width, height, fps, seconds })}`;
        }
      }
    } catch (error) {
      if (!isUserError(error)) throw error;
      note = error.message;
    }
    ui.exportGo.classList.toggle('unready', !ready);
    ui.exportNote.textContent = note;
  };

  ui.exportButton.addEventListener('click', () => {
    if (exporter.running) {
      ui.exportDialog.show();
      return;
    }
    const songs = field('song');
    songs.replaceChildren(
      ...(player.list ?? []).map((song, index) => new Option(song.name, String(index), false, index === player.index)),
    );
    ui.exportStatus.textContent = '';
    ui.exportProgress.hidden = true;
    ui.exportDialog.show();
    refresh();
  });
  form.addEventListener('change', refresh);

  ui.exportGo.addEventListener('click', async (event) => {
    event.preventDefault();
    const song = chosenSong();
    if (exporter.running) return;
    if (!song) {
      ui.exportNote.textContent = 'Open a song first.';
      return;
    }
    let job;
    try {
      job = exportJob(player.visualiser, player.address, {
        container: field('container').value,
        size: chosenSize(),
        fps: Number(field('fps').value),
        fit: field('fit').value,
        title: song.name,
        card: cardFromForm(form, song.file ?? songUrl(song.url).href),
        clip: chosenClip(),
      });
      const cardNote = refreshCardFields(form);
      if (cardNote) throw new UserError(cardNote);
      // Asked again here: the note may speak of an earlier choice. The
      // browser answers well within the moment after a click in which it
      // lets a page open its file picker.
      const codecs = await VideoExport.probe(job.width, job.height);
      if (!codecs[job.container]) throw new UserError(noCodecMessage(codecs, job.container));
    } catch (error) {
      if (!isUserError(error)) throw error;
      ui.exportNote.textContent = error.message;
      return;
    }
    const file = await VideoExport.chooseFile(videoName(song.name, job.container), job.container, { inMemory: false });
    if (!file) return;
    ui.exportDialog.classList.add('running');
    ui.exportCancel.textContent = 'Cancel';
    ui.exportProgress.hidden = false;
    ui.exportProgress.removeAttribute('value');
    ui.exportStatus.textContent = 'Starting…';
    const track = decodedTrack(song) ?? (await player.decode(song));
    if (isUserError(track)) {
      await VideoExport.discard(file);
      exporter.fail(track.message);
      ui.exportDialog.classList.remove('running');
      ui.exportCancel.textContent = 'Close';
      ui.exportProgress.hidden = true;
      ui.exportStatus.textContent = `No video: ${track.message}`;
      return;
    }
    const status = await exporter.start(job, track, file);
    ui.exportDialog.classList.remove('running');
    ui.exportCancel.textContent = 'Close';
    ui.exportProgress.hidden = true;
    ui.exportStatus.textContent = exportOutcome(status);
  });

  ui.exportCancel.addEventListener('click', (event) => {
    event.preventDefault();
    if (exporter.running) {
      exporter.cancel();
    } else {
      ui.exportDialog.close();
    }
  });
}
