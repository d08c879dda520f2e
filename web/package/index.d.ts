// The public surface of the quillmere package.

/** How the module's square picture meets a frame of another shape. */
export type Fit = 'stretch' | 'pad' | 'cover';

/**
 * The spectrum gain: 'auto' (the default) follows the music, 'passages' and
 * 'track' measure it over a whole source ahead (offline only; live they
 * follow the level as 'auto' does), a number 0 .. 400 fixes it.
 */
export type Gain = 'auto' | 'passages' | 'track' | number | string;

/** What the package refuses or fails with, in one line. */
export type QuillmereErrorCode = 'option' | 'source' | 'codec' | 'aborted' | 'destroyed' | 'failed';

export class QuillmereError extends Error {
  readonly name: 'QuillmereError';
  readonly code: QuillmereErrorCode;
  constructor(message: string, code: QuillmereErrorCode);
}

/** Audio to draw: a file, a blob, a URL to fetch, the encoded bytes, or samples already decoded. */
export type AudioSource = File | Blob | string | URL | ArrayBuffer | ArrayBufferView | AudioBuffer;

/**
 * Where the package's files are, for a page that serves them elsewhere than
 * beside index.js (another host, or data: URLs in a page of one file). Each
 * not given is found beside index.js.
 */
export interface Assets {
  /** quillmere.mjs, the wasm's loader. */
  module?: string | URL;
  /** quillmere.wasm. When `module` is given and this is not, the module finds it beside itself (or carries it). */
  wasm?: string | URL;
  /** tap-worklet.js, the audio worklet of createVisualiser. */
  worklet?: string | URL;
  /** export-worker.js, the worker of renderVideo. */
  worker?: string | URL;
}

export interface VisualiserOptions {
  /** The page's own context, at 44.1 kHz; else the visualiser makes one and closes it on destroy(). */
  audioContext?: AudioContext;
  /** Render calls a second, 1 .. 240, as --fps takes it. Default 30. */
  fps?: number | string;
  fit?: Fit;
  gain?: Gain;
  limitFlashes?: boolean;
  /** The module's settings file (INI) as text, one byte a character. */
  settings?: string;
  /** The module's four switches. */
  switches?: boolean[];
  assets?: Assets;
}

export interface FrameEventDetail {
  /** The render call shown, from 0. */
  index: number;
  /** Its time in seconds, index / fps. */
  time: number;
}

export interface VisualiserEventMap {
  frame: CustomEvent<FrameEventDetail>;
  error: ErrorEvent;
}

export class Visualiser extends EventTarget {
  private constructor();
  readonly audioContext: AudioContext | null;
  readonly fps: number;
  readonly running: boolean;
  fit: Fit;
  /** The fixed gain, or 'auto'. Setting it starts the picture afresh. */
  gain: Gain;
  limitFlashes: boolean;
  switches: boolean[];
  settings: string;
  /** Taps `node`; what it plays is heard as before. */
  connect(node: AudioNode): this;
  /** Lets go of `node`, or of every node connected. */
  disconnect(node?: AudioNode): void;
  start(): void;
  stop(): void;
  /** The canvas's size in pixels, 2 .. 8192 each side. */
  resize(width: number, height: number): void;
  /** Frees the wasm instance, the worklet's node, and an audio context of its own. */
  destroy(): void;
  addEventListener<K extends keyof VisualiserEventMap>(
    type: K,
    listener: (this: Visualiser, event: VisualiserEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions,
  ): void;
  addEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions,
  ): void;
  removeEventListener<K extends keyof VisualiserEventMap>(
    type: K,
    listener: (this: Visualiser, event: VisualiserEventMap[K]) => unknown,
    options?: boolean | EventListenerOptions,
  ): void;
  removeEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | EventListenerOptions,
  ): void;
}

export function createVisualiser(canvas: HTMLCanvasElement, options?: VisualiserOptions): Promise<Visualiser>;

export interface FramesOptions {
  /** 2 .. 8192 pixels. Default 1280 x 720. */
  width?: number;
  height?: number;
  fps?: number | string;
  fit?: Fit;
  gain?: Gain;
  limitFlashes?: boolean;
  signal?: AbortSignal;
  assets?: Assets;
}

export interface Frame {
  index: number;
  /** Seconds, index / fps. */
  time: number;
  /** width x height x 4 bytes: blue, green, red, unused, as render --raw-frames writes them; valid until the next frame. */
  pixels: Uint8Array;
}

/** Every frame of `source`, the bytes `quillmere render --raw-frames` writes for the same options. */
export function frames(source: AudioSource, options?: FramesOptions): AsyncGenerator<Frame, void, undefined>;

export interface RenderVideoOptions extends FramesOptions {
  /** Default 'mp4': H.264 with AAC, or with Opus where the browser has no AAC encoder. 'webm': VP9 with Opus. */
  container?: 'mp4' | 'webm';
  /** The title card's title: 'auto' from the song's tags, or the text; none by default. */
  title?: string | null;
  artist?: string | null;
  /** The card's picture: 'auto' from the song's tags, a Blob, or a URL. */
  cover?: Blob | string | null;
  onProgress?: (progress: { frames: number; total: number }) => void;
}

/** The video of `source`, made in a worker and held in memory. */
export function renderVideo(source: AudioSource, options?: RenderVideoOptions): Promise<Blob>;
