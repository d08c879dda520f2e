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

/** The rate the analysis takes, 44100: an audio context given to createVisualiser runs at it. */
export const sampleRate: number;

/** A song decoded once, for frames(), renderVideo() and Visualiser.play(). */
export class Song {
  private constructor();
  /** The file's name, as messages name it. */
  readonly name: string;
  /** Sample frames, at 44.1 kHz. */
  readonly length: number;
  /** Seconds. */
  readonly duration: number;
  /** Whether the samples are the ones the program decodes (WAV and FLAC, at 44.1 kHz, one or two channels). */
  readonly exact: boolean;
  /** The samples: one or two channels at 44.1 kHz. */
  readonly audioBuffer: AudioBuffer;
}

/** Audio to draw: a song decoded, a file, a blob, a URL to fetch, the encoded bytes, or samples already decoded. */
export type AudioSource = Song | File | Blob | string | URL | ArrayBuffer | ArrayBufferView | AudioBuffer;

export interface LoadSongOptions {
  /** The name messages give a source that has none of its own (bytes, an AudioBuffer). */
  name?: string;
  signal?: AbortSignal;
}

/** `source` decoded: WAV and FLAC sample for sample as the program reads them, the rest by the browser. Refused with code 'source'. */
export function loadSong(source: AudioSource, options?: LoadSongOptions): Promise<Song>;

/** A time as render's --start and --duration take it: '1:30', '12.5', '1:02:03', or seconds. */
export type Time = string | number;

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
  /** How the picture reaches the canvas: 'auto' (WebGL 2 on a GPU, else a 2D canvas), 'webgl' or '2d'. */
  draw?: 'auto' | 'webgl' | '2d';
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
  /** The render calls made for this picture: more than one where the page fell behind. */
  calls: number;
}

export interface SettingsEventDetail {
  /** The module's settings file as it now stands, one byte a character. */
  settings: string;
}

export interface VisualiserEventMap {
  frame: CustomEvent<FrameEventDetail>;
  /** The module wrote its settings file (a switch changed): keep it to give back as the settings option. */
  settings: CustomEvent<SettingsEventDetail>;
  /** The song played has played out. */
  ended: Event;
  error: ErrorEvent;
}

export class Visualiser extends EventTarget {
  private constructor();
  /** The context given, or the visualiser's own, made when first asked for (a context opens the browser's sound output). */
  readonly audioContext: AudioContext;
  /** Resolves once the audio worklet is loaded and the nodes connected are tapped. */
  audioReady(): Promise<void>;
  readonly fps: number;
  readonly running: boolean;
  /** How the picture reaches the canvas. */
  readonly drawing: 'webgl2' | '2d';
  fit: Fit;
  /** The fixed gain, 'passages' (what 'auto' is) or 'track'. Setting it starts the picture afresh (a song from the call shown). */
  gain: Gain;
  limitFlashes: boolean;
  switches: boolean[];
  /** The module's settings file (INI) as text, one byte a character; null sets the module's defaults. */
  settings: string | null;
  /** Taps `node`, in place of a song playing; what it plays is heard as before. */
  connect(node: AudioNode): this;
  /** Lets go of `node`, or of every node connected. */
  disconnect(node?: AudioNode): void;
  start(): void;
  stop(): void;
  /**
   * Plays `song` to the audio context's destination from `at` seconds, in
   * place of the nodes connected, its gains measured ahead over the whole
   * song as `play` measures them. Resolves once the first picture is shown.
   */
  play(song: Song, options?: { at?: number }): Promise<void>;
  /**
   * Plays the song from the render call at `time` seconds, its picture the
   * one a run from the start shows there (a fresh module runs every call
   * before it unseen). Shown at once, paused or not. The latest seek wins:
   * resolves true once shown, false where another seek, song or input came
   * first.
   */
  seek(time: number): Promise<boolean>;
  /** Suspends the audio context, and with it the song and the pictures. */
  pause(): Promise<void>;
  resume(): Promise<void>;
  /** Whether pause() holds it, or the audio context is not running. */
  readonly paused: boolean;
  /** Lets go of the song; the nodes connected are shown again. */
  stopSong(): void;
  /** The song playing (the one chosen, while a seek loads), or null. */
  readonly song: Song | null;
  /** Seconds heard: of the song (while a seek loads, where it lands), or of the nodes connected. */
  readonly currentTime: number;
  /** The canvas's size in pixels, 2 .. 8192 each side; the last picture stays, scaled, until the next is drawn. */
  resize(width: number, height: number): void;
  /** What the canvas shows, as RGBA rows from the top. */
  readPixels(): Uint8Array;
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
  /** The size as --size takes it, '1280x720', in place of width and height. */
  size?: string;
  fps?: number | string;
  fit?: Fit;
  gain?: Gain;
  limitFlashes?: boolean;
  /** A clip, as render's --start: the frames before it run unseen, so its first is the one the whole song shows there. */
  start?: Time | null;
  /** As render's --duration; null or absent: to the end. */
  duration?: Time | null;
  signal?: AbortSignal;
  assets?: Assets;
}

export interface Frame {
  /** The frame's number among those given, from 0. */
  index: number;
  /** Its time in the song, in seconds. */
  time: number;
  /** width x height x 4 bytes: blue, green, red, unused, as render --raw-frames writes them; valid until the next frame. */
  pixels: Uint8Array;
}

/** Every frame of `source`, the bytes `quillmere render --raw-frames` writes for the same options. */
export function frames(source: AudioSource, options?: FramesOptions): AsyncGenerator<Frame, void, undefined>;

/** The options as frames(), renderVideo() and createVisualiser() read them. */
export interface ParsedOptions {
  fps: number;
  /** The fixed gain, 'passages' or 'track'. */
  gain: number | 'passages' | 'track';
  fit: Fit;
  /** Seconds. */
  start: number;
  /** Seconds, or null: to the end. */
  duration: number | null;
  width: number;
  height: number;
  limitFlashes: boolean;
}

/** Reads the options as the calls do, refusing them in the program's words (code 'option') before anything is fetched or decoded. */
export function parseOptions(options?: FramesOptions): Promise<ParsedOptions>;

/** Shows frames a caller holds on a canvas. */
export interface Screen {
  readonly drawing: 'webgl2' | '2d';
  /** `pixels`: width x height x 4 bytes in the module's order, as frames() gives them. */
  show(pixels: Uint8Array, width: number, height: number): void;
  /** What the canvas shows, as RGBA rows from the top. */
  read(): Uint8Array;
}

export function createScreen(canvas: HTMLCanvasElement, options?: { draw?: 'auto' | 'webgl' | '2d' }): Screen;

/** A named point of the encoders' speed against quality, as render's --quality. */
export type Quality = 'draft' | 'publish' | 'archive';

export interface RenderVideoOptions extends FramesOptions {
  /** Default 'mp4': H.264 with AAC, or with Opus where the browser has no AAC encoder. 'webm': VP9 with Opus. */
  container?: 'mp4' | 'webm' | string;
  /**
   * 'draft' (a quick look: the encoders' faster mode), 'publish' (the default) or 'archive' (close to
   * the drawn frames, larger), each set for this browser's encoders.
   */
  quality?: Quality | string;
  /** The module's settings file (INI) as text, one byte a character; its defaults by default. */
  settings?: string;
  /** The module's four switches, over `settings`. */
  switches?: boolean[];
  /** The source's name in refusals and the file's title tag: by default a File's name or a URL's last part. */
  name?: string;
  /** The title card's title: 'auto' from the song's tags, or the text; none by default. */
  title?: string | null;
  artist?: string | null;
  /** The card's picture: 'auto' from the song's tags, a Blob, or a URL. */
  cover?: Blob | string | URL | null;
  /** Where 'auto' reads the tags when the source carries none (a Song, an AudioBuffer): the song's file or URL. */
  tagsFrom?: Blob | string | URL;
  /**
   * Where the video is written as it is made, and then closed (aborted on a failure): a
   * FileSystemWritableFileStream is written in place, as an ordinary file; any other WritableStream
   * gets the bytes in order, as fragmented MP4 or as WebM without its index (cues). Without one the
   * video is kept in memory, and one estimated past 1 GiB is refused before it starts.
   */
  output?: WritableStream;
  onProgress?: (progress: VideoProgress) => void;
}

export interface VideoProgress {
  /** Frames made, of `total`. */
  frames: number;
  total: number;
  /** Seconds of video made a second, so far. */
  speed: number;
  /** The seconds still to wait, at that speed. */
  left: number;
}

/** The flash check of the video made, as render's. */
export interface FlashVerdict {
  /** 'file': the video as it was written, decoded; 'drawn': the frames before the encoder, where the browser cannot decode what it encodes. */
  judged: 'file' | 'drawn';
  passes: boolean;
  /** The check's line, as render gives it: "passes the flash guideline ...". */
  report: string;
  /** Frames the limiter changed (limitFlashes). */
  changed: number;
}

export interface VideoReport {
  frames: number;
  flashes: FlashVerdict;
}

/** The video kept in memory. */
export type VideoBlob = Blob & VideoReport;

/** The video written to `output`. */
export interface WrittenVideo extends VideoReport {
  /** The bytes written. */
  bytes: number;
}

/** The video of `source`, made in a worker: written to `output`, or held in memory. */
export function renderVideo(
  source: AudioSource,
  options: RenderVideoOptions & { output: WritableStream },
): Promise<WrittenVideo>;
export function renderVideo(source: AudioSource, options?: RenderVideoOptions): Promise<VideoBlob>;

export interface VideoPlan {
  /** The frames, the seconds and the estimated bytes of the video; null without a source. */
  frames: number | null;
  seconds: number | null;
  bytes: number | null;
  /** The estimate's bytes for a second of video. */
  bytesPerSecond: number;
  video: 'avc' | 'vp9';
  audio: 'aac' | 'opus';
}

/**
 * What renderVideo(source, options) would make, or its refusal, found before any frame; without a
 * source the options alone are checked. `output: true` stands for a stream still to be chosen.
 */
export function planVideo(
  source: AudioSource | null,
  options?: Omit<RenderVideoOptions, 'output'> & { output?: WritableStream | true },
): Promise<VideoPlan>;

export interface ContainerCodecs {
  video: 'avc' | 'vp9';
  audio: 'aac' | 'opus';
}

/** What this browser's encoders (WebCodecs) make at the size: each container's codecs, or null. */
export function videoCodecs(options?: { width?: number; height?: number; size?: string }): Promise<{
  webCodecs: boolean;
  mp4: ContainerCodecs | null;
  webm: ContainerCodecs | null;
}>;
