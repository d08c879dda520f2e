// The page's elements, the screen the picture goes to, what the page says
// of itself (window.quillmere), and its messages.
import { CanvasScreen, GlScreen } from './screen.js';
import { params } from './query.js';

// The single-file page carries the module and the worklet as data: URLs,
// which (unlike blob: URLs) a worklet takes even in a page opened from disk.
const inline = globalThis.QUILLMERE_INLINE;
export const assetUrl = (name, file) => (inline ? inline[name] : new URL(file, import.meta.url).href);

// The flash limiter over the pictures shown, in the live page, the offline
// frames and the video export alike; the l key and its box turn it.
export const choices = { limitFlashes: params.has('limit-flashes') };

export const canvas = document.getElementById('picture');
export const ui = {
  welcome: document.getElementById('welcome'),
  bar: document.getElementById('bar'),
  play: document.getElementById('play'),
  name: document.getElementById('track'),
  time: document.getElementById('time'),
  open: document.querySelectorAll('[data-action="open"]'),
  mic: document.querySelectorAll('[data-action="mic"]'),
  fullscreen: document.getElementById('fullscreen'),
  picker: document.getElementById('picker'),
  message: document.getElementById('message'),
  toast: document.getElementById('toast'),
  start: document.getElementById('start'),
  switchesButton: document.getElementById('switches-button'),
  switches: document.getElementById('switches'),
  switchBoxes: document.querySelectorAll('#switches input[data-switch]'),
  limitBox: document.getElementById('limit-flashes'),
  exportButton: document.getElementById('export-button'),
  exportDialog: document.getElementById('export'),
  exportForm: document.getElementById('export-form'),
  exportNote: document.getElementById('export-note'),
  exportProgress: document.getElementById('export-progress'),
  exportStatus: document.getElementById('export-status'),
  exportGo: document.getElementById('export-go'),
  exportCancel: document.getElementById('export-cancel'),
};

// ?draw=webgl or ?draw=2d choose; by default WebGL 2 on a GPU, else 2D.
export const screen =
  (params.get('draw') !== '2d' && GlScreen.create(canvas, { insist: params.get('draw') === 'webgl' })) ||
  new CanvasScreen(canvas);

// What the page shows, for people and for its tests.
export const status = (globalThis.quillmere = {
  state: 'loading',
  calls: 0,
  shown: null, // the render call on the screen
  track: null,
  error: null,
  screen: screen instanceof GlScreen ? 'webgl2' : '2d',
  read: () => Array.from(screen.read()),
});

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
