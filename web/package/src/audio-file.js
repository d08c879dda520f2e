// A song's audio as the analysis takes it: 44.1 kHz, two channels, float,
// the samples the program's decoder gives for the same file.
//
// The browser's own decoder scales 16-bit samples its own way (a positive
// sample over 32767, not 32768) and goes through its own resampler, so a
// song it decodes is a few thousandths of a step off the program's, enough
// to change a picture within seconds on loud music. Lossless files are read
// here instead, their integer samples scaled as FFmpeg scales them
// (x / 2^(bits - 1), exactly, in float): WAV is parsed directly, FLAC is
// demuxed by mediabunny and decoded by WebCodecs to its integers. Only
// 44.1 kHz files with one or two channels can be exact (the program's
// resampler and downmix are FFmpeg's); the rest, and the lossy formats, go
// to the browser's decoder, and their frames follow it.
import { BufferSource, EncodedPacketSink, FLAC, Input } from 'mediabunny';

import { UserError } from './user-error.js';
import { kSampleRate } from './visualiser.js';

// The program holds float samples within +-8 (18 dB above full scale) and
// makes what is not a number silent.
const kSampleLimit = 8;

// Reads `bytes` (an ArrayBuffer) as the song `name`. context decodes what
// is not read here; without one, an offline context made only then (one
// made for every song would be held until collected, its nodes with it). Returns { name, buffer, left, right, frames, exact }:
// buffer an AudioBuffer at 44.1 kHz to play, left and right its channels
// (the same array for mono), exact whether the samples are the program's.
export async function decodeTrack(context, name, bytes) {
  const read = wavSamples(bytes) ?? (await flacSamples(bytes));
  if (read?.frames === 0) throw new UserError(`${name}: holds no audio that can be decoded`);
  const buffer = read ? read.buffer : await browserDecode(context, name, bytes);
  const stereo = buffer.numberOfChannels > 1;
  // The channels are asked of the buffer each time: once a source node
  // plays it, Firefox takes the arrays it gave before away (they read as
  // empty) and gives new ones.
  return {
    name,
    buffer,
    get left() {
      return buffer.getChannelData(0);
    },
    get right() {
      return buffer.getChannelData(stereo ? 1 : 0);
    },
    frames: buffer.length,
    exact: read !== null,
  };
}

async function browserDecode(context, name, bytes) {
  let buffer;
  try {
    buffer = await (context ?? new OfflineAudioContext(2, 1, kSampleRate)).decodeAudioData(bytes);
  } catch {
    throw new UserError(`${name}: this browser cannot decode it as audio`);
  }
  // Mono plays in both channels; more channels are mixed down to two by
  // Web Audio's speaker rules.
  if (buffer.numberOfChannels > 2) {
    const mixer = new OfflineAudioContext(2, buffer.length, kSampleRate);
    const source = new AudioBufferSourceNode(mixer, { buffer });
    source.connect(mixer.destination);
    source.start();
    buffer = await mixer.startRendering();
  }
  return buffer;
}

// An AudioBuffer of `frames` at 44.1 kHz, or null for none (which the
// constructor refuses).
function newBuffer(channels, frames) {
  const buffer = { frames, buffer: null };
  if (frames > 0)
    buffer.buffer = new AudioBuffer({ length: frames, numberOfChannels: channels, sampleRate: kSampleRate });
  return buffer;
}

// A plain float sample as the program keeps it.
const finite = (value) => (Number.isNaN(value) ? 0 : Math.min(kSampleLimit, Math.max(-kSampleLimit, value)));

// --- WAV ---------------------------------------------------------------------

const kWavePcm = 1;
const kWaveFloat = 3;
const kWaveExtensible = 0xfffe;
// Channel masks that FFmpeg takes as plain stereo (or says nothing of).
const kStereoMasks = [0, 3];

// The samples of a WAV file this page can read as the program does, or
// null for any other file (which then goes to the browser). Every size is
// bounded by the bytes there are: a header claiming more is read as far as
// the file goes, as FFmpeg does, so it cannot make the page allocate more
// than the file holds.
function wavSamples(bytes) {
  const view = new DataView(bytes);
  const tag = (at) => String.fromCharCode(...new Uint8Array(bytes, at, 4));
  if (bytes.byteLength < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
  let format = null;
  for (let at = 12; at + 8 <= bytes.byteLength; ) {
    const id = tag(at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    const rest = bytes.byteLength - body;
    // A data chunk of no size or the largest is a stream's: to the end.
    const unsized = id === 'data' && (size === 0 || size === 0xffffffff);
    const available = unsized ? rest : Math.min(size, rest);
    if (id === 'fmt ') {
      format = wavFormat(view, body, available);
      if (!format) return null;
    } else if (id === 'data') {
      // A data chunk before its format is left to the browser.
      return format ? wavData(view, body, available, format) : null;
    }
    // Chunks are padded to an even size.
    at = body + size + (size & 1);
  }
  return null;
}

// The format chunk, when it is one read here: integer PCM of 8, 16, 24 or
// 32 bits or float of 32 or 64, one or two channels, 44.1 kHz.
function wavFormat(view, at, size) {
  if (size < 16) return null;
  let code = view.getUint16(at, true);
  const channels = view.getUint16(at + 2, true);
  const rate = view.getUint32(at + 4, true);
  const blockAlign = view.getUint16(at + 12, true);
  const bits = view.getUint16(at + 14, true);
  if (code === kWaveExtensible) {
    if (size < 40) return null;
    const mask = view.getUint32(at + 20, true);
    if (channels === 2 && !kStereoMasks.includes(mask)) return null;
    // The sub-format's GUID begins with the plain format's code.
    code = view.getUint16(at + 24, true);
  }
  const integer = code === kWavePcm && [8, 16, 24, 32].includes(bits);
  const float = code === kWaveFloat && (bits === 32 || bits === 64);
  if (!(integer || float) || rate !== kSampleRate || (channels !== 1 && channels !== 2)) return null;
  if (blockAlign !== (channels * bits) / 8) return null;
  return { channels, bits, float, blockAlign };
}

function wavData(view, at, size, { channels, bits, float, blockAlign }) {
  // A last frame cut short is dropped.
  const frames = Math.floor(size / blockAlign);
  const out = newBuffer(channels, frames);
  const bytes = bits / 8;
  const sample = wavSampleReader(view, bits, float);
  for (let channel = 0; channel < channels && out.buffer; ++channel) {
    const target = out.buffer.getChannelData(channel);
    for (let i = 0, from = at + channel * bytes; i < frames; ++i, from += blockAlign) {
      target[i] = sample(from);
    }
  }
  return out;
}

// Reads one sample at a byte offset, as FFmpeg's PCM decoders and its
// conversion to float give it: unsigned 8-bit about 128, the others signed
// little-endian, each over 2^(bits - 1); float as it is, within the bounds.
function wavSampleReader(view, bits, float) {
  if (float) {
    return bits === 32
      ? (at) => finite(view.getFloat32(at, true))
      : (at) => finite(Math.fround(view.getFloat64(at, true)));
  }
  switch (bits) {
    case 8:
      return (at) => (view.getUint8(at) - 128) / 128;
    case 16:
      return (at) => view.getInt16(at, true) / 32768;
    case 24:
      return (at) => ((view.getInt8(at + 2) << 16) | view.getUint16(at, true)) / 8388608;
    default:
      // FFmpeg makes the integer a float first, which rounds it to 24 bits.
      return (at) => Math.fround(view.getInt32(at, true)) / 2147483648;
  }
}

// --- FLAC --------------------------------------------------------------------

// The samples of a FLAC file as the program decodes them, or null where
// the file is no FLAC this page reads (or the browser has no FLAC decoder
// in WebCodecs): then the browser's decoder takes it.
async function flacSamples(bytes) {
  const start = new Uint8Array(bytes, 0, Math.min(4, bytes.byteLength));
  if (String.fromCharCode(...start) !== 'fLaC' || typeof AudioDecoder !== 'function') return null;
  const input = new Input({ source: new BufferSource(bytes), formats: [FLAC] });
  try {
    const track = await input.getPrimaryAudioTrack();
    const config = await track?.getDecoderConfig();
    if (!config || config.sampleRate !== kSampleRate || config.numberOfChannels > 2) return null;
    if (!(await AudioDecoder.isConfigSupported(config)).supported) return null;
    const pieces = await decodeFlac(track, config);
    if (!pieces) return null;
    const frames = pieces.reduce((sum, piece) => sum + piece[0].length, 0);
    const out = newBuffer(config.numberOfChannels, frames);
    for (let channel = 0; channel < config.numberOfChannels && out.buffer; ++channel) {
      const target = out.buffer.getChannelData(channel);
      pieces.reduce((at, piece) => (target.set(piece[channel], at), at + piece[channel].length), 0);
    }
    return out;
  } catch {
    // Damaged past what the demuxer or decoder take: the browser may do
    // better, and says so if not.
    return null;
  } finally {
    input.dispose();
  }
}

// Every packet through WebCodecs; each AudioData becomes its channels as
// floats at once, so that the decoded frames are not all held twice.
// Returns the pieces, or null if the decoder failed.
async function decodeFlac(track, config) {
  const pieces = [];
  let failed = false;
  let wake = () => {};
  const decoder = new AudioDecoder({
    output: (data) => {
      try {
        pieces.push(audioDataChannels(data));
      } catch {
        failed = true;
      }
      data.close();
      wake();
    },
    error: () => {
      failed = true;
      wake();
    },
  });
  decoder.configure(config);
  const sink = new EncodedPacketSink(track);
  for await (const packet of sink.packets()) {
    if (failed) break;
    decoder.decode(packet.toEncodedAudioChunk());
    // Hold only a few packets ahead of the decoder.
    while (decoder.decodeQueueSize > 16 && !failed) {
      await new Promise((resolve) => (wake = resolve));
    }
  }
  if (!failed) await decoder.flush().catch(() => (failed = true));
  if (decoder.state !== 'closed') decoder.close();
  return failed ? null : pieces;
}

// The decoder's integers as it holds them (copied in their own format: its
// conversion to float is the browser's), scaled as FFmpeg's are.
const kIntegerScales = { s16: 32768, s32: 2147483648, u8: 128 };

function audioDataChannels(data) {
  const format = data.format.replace('-planar', '');
  const planar = data.format.endsWith('-planar');
  const { numberOfChannels: channels, numberOfFrames: frames } = data;
  const Type = { u8: Uint8Array, s16: Int16Array, s32: Int32Array, f32: Float32Array }[format];
  if (!Type) throw new Error(`no sample format ${data.format}`);
  const planes = [];
  for (let plane = 0; plane < (planar ? channels : 1); ++plane) {
    const values = new Type(planar ? frames : frames * channels);
    data.copyTo(values, { planeIndex: plane, format: data.format });
    planes.push(values);
  }
  const scale = kIntegerScales[format];
  const offset = format === 'u8' ? 128 : 0;
  return Array.from({ length: channels }, (_, channel) => {
    const out = new Float32Array(frames);
    const values = planes[planar ? channel : 0];
    const step = planar ? 1 : channels;
    for (let i = 0, from = planar ? 0 : channel; i < frames; ++i, from += step) {
      out[i] = scale ? Math.fround(values[from] - offset) / scale : finite(values[from]);
    }
    return out;
  });
}
