// The page's elements, the screen the picture goes to, what the page says
// of itself (window.quillmere), and its messages.
import { CanvasScreen, GlScreen } from '../package/src/screen.js';
import { params, readParams } from './query.js';

// The single-file page carries the module and the worklet as data: URLs,
// which (unlike blob: URLs) a worklet takes even in a page opened from disk.
const inline = globalThis.QUILLMERE_INLINE;
export const assetUrl = (name, file) => (inline ? inline[name] : new URL(file, import.meta.url).href);

// The flash limiter over the pictures shown, in the live page, the offline
// frames and the video export alike; the l key and its box turn it.
export const choices = { limitFlashes: false };

// The page's elements (and ui.canvas, ui.screen: the canvas and the screen
// the picture goes to), filled in by setUpPage as the page starts.
export const ui = {};

// What the page shows, for people and for its tests; setUpPage publishes
// it as window.quillmere.
export const status = {
  state: 'loading',
  calls: 0,
  shown: null, // the render call on the screen
  track: null,
  error: null,
  screen: null,
  read: () => Array.from(ui.screen.read()),
};

// Reads the address, finds the page's elements and makes the screen: the
// first thing the page does, and nothing of it happens at import.
export function setUpPage() {
  readParams();
  choices.limitFlashes = params.has('limit-flashes');
  const byId = (id) => document.getElementById(id);
  const canvas = byId('picture');
  Object.assign(ui, {
    canvas,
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
  // ?draw=webgl or ?draw=2d choose; by default WebGL 2 on a GPU, else 2D.
  ui.screen =
    (params.get('draw') !== '2d' && GlScreen.create(canvas, { insist: params.get('draw') === 'webgl' })) ||
    new CanvasScreen(canvas);
  status.screen = ui.screen instanceof GlScreen ? 'webgl2' : '2d';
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
