// The live page's controls: the bar's buttons, the file picker and drops,
// the keys, the display switches and the flash limiter, full screen, and
// the canvas following the window.
import { revealBar } from './control-bar.js';
import { choices, showMessage, showToast, status, ui } from './page.js';

// The display switches, as the settings file names them.
const kSwitchNames = [
  'Resize Image Buffer',
  'Double The Unsized Buffer',
  'Secondary Blending On None Resized Buffer',
  'Secondary Blending On Resized Buffer',
];

// The canvas follows the window; the visualiser keeps the last picture,
// scaled, until the next call draws one of the new size.
function fitCanvas(view) {
  const width = Math.max(2, Math.floor(window.innerWidth));
  const height = Math.max(2, Math.floor(window.innerHeight));
  if (ui.canvas.width === width && ui.canvas.height === height) return;
  view.resize(width, height);
}

function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen();
  } else {
    document.documentElement.requestFullscreen().catch(() => showMessage('This browser refused full screen here.'));
  }
}

export function setUpControls(player) {
  const view = player.view;
  fitCanvas(view);
  window.addEventListener('resize', () => fitCanvas(view));

  const playChosen = (files) => {
    if (files.length > 0) player.playFiles(Array.from(files));
  };
  ui.open.forEach((button) => button.addEventListener('click', () => ui.picker.click()));
  ui.picker.addEventListener('change', () => {
    playChosen(ui.picker.files);
    ui.picker.value = '';
  });
  ui.mic.forEach((button) => button.addEventListener('click', () => player.startMicrophone()));
  ui.play.addEventListener('click', () => player.togglePause());
  ui.fullscreen.addEventListener('click', toggleFullscreen);
  // The switches: keys 1 to 4, or the boxes behind the bar's button.
  const showSwitches = () => {
    const switches = view.switches;
    ui.switchBoxes.forEach((box) => (box.checked = switches[Number(box.dataset.switch)]));
  };
  const toggleSwitch = (index) => {
    const switches = view.switches;
    const value = (switches[index] = !switches[index]);
    view.switches = switches;
    showSwitches();
    showToast(`${index + 1} · ${kSwitchNames[index]}: ${value ? 'on' : 'off'}`);
  };
  // The flash limiter: the l key, or its box among the switches.
  const toggleLimit = () => {
    choices.limitFlashes = !choices.limitFlashes;
    view.limitFlashes = choices.limitFlashes;
    ui.limitBox.checked = choices.limitFlashes;
    status.limitFlashes = choices.limitFlashes;
    showToast(`l · Limit flashes: ${choices.limitFlashes ? 'on' : 'off'}`);
  };
  ui.limitBox.checked = choices.limitFlashes;
  status.limitFlashes = choices.limitFlashes;
  ui.limitBox.addEventListener('change', () => {
    toggleLimit();
    ui.limitBox.blur();
  });
  showSwitches();
  ui.switchBoxes.forEach((box) =>
    box.addEventListener('change', () => {
      toggleSwitch(Number(box.dataset.switch));
      box.blur(); // so that space pauses again
    }),
  );
  ui.switchesButton.addEventListener('click', () => {
    ui.switches.hidden = !ui.switches.hidden;
    ui.switchesButton.setAttribute('aria-expanded', String(!ui.switches.hidden));
    revealBar();
  });

  ui.start.addEventListener('click', () => {
    ui.start.hidden = true;
    if (player.context) player.view.resume().catch(() => {});
  });

  // A clicked button gives the focus back, so space pauses rather than
  // pressing it again.
  document.addEventListener('click', (event) => {
    if (event.detail > 0) event.target.closest('button')?.blur();
  });

  window.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  window.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dropping');
  });
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    playChosen(event.dataTransfer.files);
  });

  for (const type of ['mousemove', 'pointerdown', 'touchstart']) {
    window.addEventListener(type, revealBar, { passive: true });
  }
  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const handled = {
      ' ': () => player.togglePause(),
      ArrowLeft: () => player.seekBy(-5),
      ArrowRight: () => player.seekBy(5),
      n: () => player.next(),
      f: () => toggleFullscreen(),
      l: () => toggleLimit(),
    }[event.key];
    const switchIndex = ['1', '2', '3', '4'].indexOf(event.key);
    if (handled) {
      handled();
    } else if (switchIndex >= 0) {
      toggleSwitch(switchIndex);
    } else {
      return;
    }
    event.preventDefault();
    revealBar();
  });
}
