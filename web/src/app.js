// The Quillmere page: plays a song (or shows the microphone) through the
// module compiled to WebAssembly, with the program's own analysis and call
// pacing, so a call sees the same samples here as in `quillmere play`. Its
// address (query.js) may ask instead for every frame of a file (offline.js)
// or for a video of it (export-mode.js).
import { setUpControls } from './controls.js';
import { setUpExportDialog } from './export-dialog.js';
import { runExport } from './export-mode.js';
import { runOffline } from './offline.js';
import { assetUrl, choices, setUpPage, showMessage, status } from './page.js';
import { Player } from './player.js';
import { params, readAddress } from './query.js';
import { readStorage, writeStorage } from './settings-storage.js';
import { trackName } from './songs.js';
import { UserError } from '../package/src/user-error.js';
import { publishExportStatus } from './video-job.js';
import { Visualiser } from '../package/src/visualiser.js';

async function main() {
  setUpPage();
  publishExportStatus();
  let visualiser;
  try {
    visualiser = await Visualiser.load(assetUrl('module', './quillmere.mjs'));
  } catch (error) {
    showMessage(`The visualiser did not load: ${error.message}`);
    status.state = 'failed';
    return;
  }
  if (params.has('offline')) {
    await runOffline(visualiser);
    return;
  }
  if (params.has('export')) {
    await runExport(visualiser);
    return;
  }
  // A rate or gain the program would refuse stops the page as it stops the
  // program, saying why in the same words.
  let address;
  try {
    address = readAddress(visualiser);
  } catch (error) {
    if (!(error instanceof UserError)) throw error;
    showMessage(error.message);
    status.state = 'failed';
    return;
  }
  visualiser.openSwitches(readStorage(showMessage), writeStorage);
  visualiser.limitFlashes(choices.limitFlashes);
  const player = new Player(visualiser, () => Visualiser.load(assetUrl('module', './quillmere.mjs')), address);
  status.player = player;
  setUpExportDialog(player);
  status.switch = (index) => player.visualiser.switchValue(index);
  setUpControls(player);

  // The render calls that are due, once a display frame.
  const loop = () => {
    player.frame();
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);

  status.state = 'ready';
  player.updateBar();
  const src = params.get('src');
  if (src) {
    await player.playFiles([{ name: trackName(src), url: src }]);
  }
}

main();
