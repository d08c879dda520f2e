// ?export=: the file from ?src= made into a video at once and saved as a
// download, as "Make a video" would make it; window.quillmereExport says
// how it went.
import { loadSong, planVideo } from 'quillmere';

import { cardFromParams, kSizes, memoryNote } from './export.js';
import { showMessage, ui } from './page.js';
import { isRefusal, Refusal } from './refusal.js';
import { params } from './query.js';
import { readStorage } from './settings-storage.js';
import { fetchBytes, trackName } from './songs.js';
import { exporter, exportOptions, exportOutcome, refusalMessage, settingsText } from './video-job.js';

// The address names the container ?export=; the package, container.
const inAddressWords = (message) => message.replace(/^container: /, 'export: ');

export async function runExport() {
  ui.welcome.hidden = true;
  ui.exportDialog.classList.add('running');
  ui.exportDialog.show();
  ui.exportCancel.textContent = 'Cancel';
  ui.exportCancel.addEventListener('click', () => exporter().cancel());
  const src = params.get('src');
  const options = exportOptions(
    {
      gain: params.get('gain') ?? 'auto',
      // The switches as the page keeps them, read but not written.
      settings: settingsText(readStorage(showMessage)),
      name: src ? trackName(src) : null,
    },
    {
      container: params.get('export'),
      size: params.get('size') ?? kSizes[0],
      fps: params.get('fps') || '30',
      fit: params.get('fit') || 'stretch',
      quality: params.get('quality') || 'publish',
      card: cardFromParams(params),
      start: params.get('start') ?? undefined,
      duration: params.get('duration') ?? undefined,
    },
  );
  try {
    if (!src) throw new Refusal('export: name the file with ?src=URL');
    // What the address asks is checked before the song is fetched.
    await planned(null, options);
    const file = new File([await fetchBytes(src)], trackName(src));
    // Decoded once, for the plan and the video; the card's tags are the
    // file's.
    const song = await loadSong(file);
    // A start past the song's end, or a video past what memory holds, is
    // refused before anything is made.
    ui.exportStatus.textContent = memoryNote(await planned(song, options));
    ui.exportProgress.hidden = false;
    const status = await exporter().start(song, { ...options, tagsFrom: file }, { memory: true });
    ui.exportStatus.textContent = exportOutcome(status);
  } catch (error) {
    // Whatever stopped it, the export has failed: one waiting on
    // window.quillmereExport is told.
    exporter().fail(error.message);
    showMessage(error.message);
    if (!isRefusal(error)) throw error;
  }
}

// planVideo's plan, or its refusal in the page's words.
async function planned(song, options) {
  try {
    return await planVideo(song, options);
  } catch (error) {
    if (!isRefusal(error)) throw error;
    throw new Refusal(inAddressWords(await refusalMessage(error, options)));
  }
}
