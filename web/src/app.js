// The Quillmere page: plays a song (or shows the microphone) through the
// package's visualiser, the module compiled to WebAssembly with the
// program's own analysis and call pacing, so a call sees the same samples
// here as in `quillmere play`. Its address (query.js) may ask instead for
// every frame of a file (offline.js) or for a video of it (export-mode.js).
import { createVisualiser } from 'quillmere';

import { setUpControls } from './controls.js';
import { setUpExportDialog } from './export-dialog.js';
import { runExport } from './export-mode.js';
import { runOffline } from './offline.js';
import { assets, setUpPage, showMessage, status, ui } from './page.js';
import { Player } from './player.js';
import { addressOptions, params } from './query.js';
import { readStorage, writeStorage } from './settings-storage.js';
import { trackName } from './songs.js';
import { publishExportStatus } from './video-job.js';

const bytesOf = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const textOf = (bytes) => Array.from(bytes, (byte) => String.fromCharCode(byte)).join('');

async function main() {
  setUpPage();
  publishExportStatus();
  if (params.has('offline')) {
    await runOffline();
    return;
  }
  if (params.has('export')) {
    await runExport();
    return;
  }
  // A rate or gain the program would refuse stops the page as it stops the
  // program, saying why in the same words.
  const stored = readStorage(showMessage);
  let view;
  try {
    view = await createVisualiser(ui.canvas, {
      ...addressOptions(),
      settings: stored === null ? null : textOf(stored),
      assets: assets(),
    });
  } catch (error) {
    showMessage(error.message);
    status.state = 'failed';
    return;
  }
  // The switches' file as the module has it, kept for the next visit, and
  // after each change.
  const keep = (text) => writeStorage(bytesOf(text));
  keep(view.settings);
  view.addEventListener('settings', ({ detail }) => keep(detail.settings));
  view.addEventListener('error', ({ message }) => showMessage(`The picture stopped: ${message}`));
  const player = new Player(view);
  status.player = player;
  status.screen = view.drawing;
  status.read = () => Array.from(view.readPixels());
  status.switch = (index) => view.switches[index];
  setUpExportDialog(player);
  setUpControls(player);
  view.start();

  status.state = 'ready';
  player.updateBar();
  const src = params.get('src');
  if (src) {
    await player.playFiles([{ name: trackName(src), url: src }]);
  }
}

main();
