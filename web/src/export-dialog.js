// "Make a video": the dialog behind the bar's button.
import { planVideo } from 'quillmere';

import { cardFromForm, memoryNote, refreshCardFields, VideoExport, videoName } from './export.js';
import { ui } from './page.js';
import { isRefusal, Refusal } from './refusal.js';
import { params } from './query.js';
import { songUrl } from './songs.js';
import { exporter, exportOptions, exportOutcome, refusalMessage } from './video-job.js';

// The dialog behind the bar's button: which song, size, fps, clip,
// container, fit, quality and title card; Make the video; progress;
// Cancel.
export function setUpExportDialog(player) {
  const form = ui.exportForm;
  const field = (name) => form.elements.namedItem(name);

  const chosenSize = () =>
    field('size').value === 'custom' ? `${field('width').value}x${field('height').value}` : field('size').value;
  // The song chosen from the list, and its decoded Song: the one playing
  // is decoded already; another is decoded when its video is made.
  const chosenSong = () => player.list?.[Number(field('song').value)] ?? null;
  const decodedSong = (song) => (song === player.list?.[player.index] && player.song ? player.song : null);
  // renderVideo's options for the song as the dialog stands; the clip as
  // render's --start and --duration, the whole song when both are empty.
  const chosenOptions = (song) =>
    exportOptions(
      {
        gain: params.get('gain') ?? 'auto',
        // The switches as the live picture has them.
        settings: player.view.settings,
        name: song?.name ?? null,
      },
      {
        container: field('container').value,
        size: chosenSize(),
        fps: field('fps').value,
        fit: field('fit').value,
        quality: field('quality').value,
        card: cardFromForm(form),
        start: field('start').value.trim(),
        duration: field('duration').value.trim(),
      },
    );
  // The plan of the video (its length once the song is decoded), or the
  // refusal in the page's words. The limit on what is kept in memory holds
  // only where the browser cannot write the file as it is made.
  const plan = async (song, options) => {
    try {
      return await planVideo((song && decodedSong(song)) ?? null, {
        ...options,
        output: VideoExport.canPickFile() ? true : undefined,
      });
    } catch (error) {
      if (!isRefusal(error)) throw error;
      throw new Refusal(await refusalMessage(error, options));
    }
  };

  // Says what the choice will do: the codec, or why it cannot, and how
  // much memory a browser without the file picker needs.
  const refresh = async () => {
    field('width').parentElement.hidden = field('size').value !== 'custom';
    // Left as it is while the browser is asked: a change comes as the
    // focus leaves a field, which may be the click on the button itself.
    let ready = false;
    let note = '';
    try {
      const song = chosenSong();
      const options = chosenOptions(song);
      const planned = await plan(song, options);
      const cardNote = refreshCardFields(form);
      if (cardNote) {
        note = cardNote;
      } else if (!song) {
        note = player.refused ? `No song is open: ${player.refused}` : 'Open a song first.';
      } else {
        ready = true;
        const sound = planned.audio === 'aac' ? 'AAC' : 'Opus';
        note = `${planned.video === 'avc' ? 'H.264' : 'VP9'} video with ${sound} sound.`;
        if (!VideoExport.canPickFile()) note += ` ${memoryNote(planned)}`;
      }
    } catch (error) {
      if (!isRefusal(error)) throw error;
      note = error.message;
    }
    ui.exportGo.classList.toggle('unready', !ready);
    ui.exportNote.textContent = note;
  };

  ui.exportButton.addEventListener('click', () => {
    if (exporter().running) {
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
    if (exporter().running) return;
    if (!song) {
      ui.exportNote.textContent = 'Open a song first.';
      return;
    }
    const options = chosenOptions(song);
    try {
      const cardNote = refreshCardFields(form);
      if (cardNote) throw new Refusal(cardNote);
      // Checked again here: the note may speak of an earlier choice. The
      // package answers well within the moment after a click in which the
      // browser lets a page open its file picker.
      await plan(null, options);
    } catch (error) {
      if (!isRefusal(error)) throw error;
      ui.exportNote.textContent = error.message;
      return;
    }
    const file = await VideoExport.chooseFile(videoName(song.name, options.container), options.container, {
      inMemory: false,
    });
    if (!file) return;
    ui.exportDialog.classList.add('running');
    ui.exportCancel.textContent = 'Cancel';
    ui.exportProgress.hidden = false;
    ui.exportProgress.removeAttribute('value');
    ui.exportStatus.textContent = 'Starting…';
    // A song that cannot be decoded comes back as the refusal that says so.
    const decoded = decodedSong(song) ?? (await player.load(song));
    let status;
    if (decoded instanceof Error) {
      await VideoExport.discard(file);
      exporter().fail(decoded.message);
      status = exporter().status;
    } else {
      // The card's tags are the song file's: the decoded song holds none.
      const tagsFrom = song.file ?? songUrl(song.url).href;
      status = await exporter().start(decoded, { ...options, tagsFrom }, file);
    }
    ui.exportDialog.classList.remove('running');
    ui.exportCancel.textContent = 'Close';
    ui.exportProgress.hidden = true;
    ui.exportStatus.textContent = exportOutcome(status);
  });

  ui.exportCancel.addEventListener('click', (event) => {
    event.preventDefault();
    if (exporter().running) {
      exporter().cancel();
    } else {
      ui.exportDialog.close();
    }
  });
}
