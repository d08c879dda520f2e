// The page's elements, what the page says of itself (window.quillmere), its
// messages, and where the package's files are.
import { params, readParams } from './query.js';

// The single-file page carries the module, the worklet and the export
// worker as data: URLs (which, unlike blob: URLs, a worklet takes even in a
// page opened from disk), given to the package as its assets; the served
// page's are beside it, where the package finds them itself.
export function assets() {
  const inline = globalThis.QUILLMERE_INLINE;
  return inline ? { module: inline.module, worklet: inline.worklet, worker: inline.exporter } : {};
}
export const assetUrl = (name, file) => globalThis.QUILLMERE_INLINE?.[name] ?? new URL(file, import.meta.url).href;

// The flash limiter over the pictures shown, in the live page, the offline
// frames and the video export alike; the l key and its box turn it.
export const choices = { limitFlashes: false };

// The page's elements (and ui.canvas, the canvas the picture goes to),
// filled in by setUpPage as the page starts.
export const ui = {};

// What the page shows, for people and for its tests; setUpPage publishes
// it as window.quillmere. `screen` says how the picture reaches the
// canvas, and read() what it shows, once there is a picture to show.
export const status = {
  state: 'loading',
  calls: 0,
  shown: null, // the render call on the screen
  track: null,
  error: null,
  screen: null,
  read: () => [],
};

// Reads the address and finds the page's elements: the first thing the
// page does, and nothing of it happens at import.
export function setUpPage() {
  readParams();
  choices.limitFlashes = params.has('limit-flashes');
  const byId = (id) => document.getElementById(id);
  Object.assign(ui, {
    canvas: byId('picture'),
    welcome: byId('welcome'),
    bar: byId('bar'),
    play: byId('play'),
    name: byId('track'),
    time: byId('time'),
    open: document.querySelectorAll('[data-action="open"]'),
    mic: document.querySelectorAll('[data-action="mic"]'),
    fullscreen: byId('fullscreen'),
    picker: byId('picker'),
    message: byId('message'),
    toast: byId('toast'),
    start: byId('start'),
    switchesButton: byId('switches-button'),
    switches: byId('switches'),
    switchBoxes: document.querySelectorAll('#switches input[data-switch]'),
    limitBox: byId('limit-flashes'),
    exportButton: byId('export-button'),
    exportDialog: byId('export'),
    exportForm: byId('export-form'),
    exportNote: byId('export-note'),
    exportProgress: byId('export-progress'),
    exportStatus: byId('export-status'),
    exportGo: byId('export-go'),
    exportCancel: byId('export-cancel'),
  });
  globalThis.quillmere = status;
}

export function showMessage(text) {
  status.error = text;
  ui.message.textContent = text;
  ui.message.hidden = false;
  clearTimeout(showMessage.timer);
  showMessage.timer = setTimeout(() => (ui.message.hidden = true), 8000);
}

export function showToast(text) {
  ui.toast.textContent = text;
  ui.toast.classList.add('shown');
  clearTimeout(showToast.timer);
  showToast.timer = setTimeout(() => ui.toast.classList.remove('shown'), 1800);
}
