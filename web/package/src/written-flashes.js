// The flash check of a video as its file holds it, as render judges the
// file it wrote: the encoder's packets, as they are made, decoded by the
// browser (WebCodecs) and each frame judged by the core's check. The
// encoder moves transitions between frames and can undo a margin, so the
// frames as drawn are not what a player shows, nor what check-flashes reads.

import { fromYuv420, kColourSpace } from './i420.js';

// Decoded frames not yet judged, at most: a bound on the frames held.
const kFramesBehind = 4;

export class WrittenFlashes {
  // Whether this browser can decode what it encodes here; else the page
  // judges the frames as drawn, and says so.
  static available() {
    return typeof VideoDecoder !== 'undefined';
  }

  // visualiser: the worker's, whose check was started at width x height.
  constructor(visualiser, width, height) {
    this.visualiser = visualiser;
    this.bytes = new Uint8Array(width * height * 4);
    this.judging = Promise.resolve();
    this.behind = 0;
    this.failure = null;
    this.encoderCodec = null;
    this.decoder = new VideoDecoder({
      output: (frame) => {
        ++this.behind;
        this.judging = this.judging.then(() => this.judge(frame));
      },
      error: (error) => (this.failure ??= error),
    });
  }

  // mediabunny's onEncoderConfig: the encoder's configuration.
  encoderConfigured(config) {
    this.encoderCodec = config.codec;
  }

  // mediabunny's onEncodedPacket: each packet as the muxer gets it, the
  // first with the decoder's configuration.
  add(packet, meta) {
    if (this.failure) return;
    try {
      if (this.decoder.state === 'unconfigured') {
        // Chromium's H.264 encoder names its stream by a level its decoder
        // refuses (avc1.640c09 for a small frame): the codec string the
        // encoder was configured with names what it makes as well.
        const { codec } = meta.decoderConfig;
        this.decoder.configure({
          ...meta.decoderConfig,
          codec: codec.startsWith('avc1.') && this.encoderCodec ? this.encoderCodec : codec,
        });
      }
      this.decoder.decode(packet.toEncodedVideoChunk());
    } catch (error) {
      this.failure ??= error;
    }
  }

  // Waits while the judging is more than a few frames behind.
  async keepUp() {
    while (this.behind > kFramesBehind && !this.failure) await this.judging;
  }

  async judge(frame) {
    try {
      if (this.failure) return;
      const { wasm } = this.visualiser;
      // copyTo() gives the visible part, each plane's rows packed.
      const { width, height } = frame.visibleRect;
      if (asMade(frame) && width * height * 4 === this.bytes.length) {
        // As FFmpeg gives check-flashes the frame: the same conversion back
        // to RGB, where browsers each have their own.
        if (this.planes?.length !== frame.allocationSize()) this.planes = new Uint8Array(frame.allocationSize());
        await frame.copyTo(this.planes);
        fromYuv420(this.planes, frame.format, width, height, this.bytes);
      } else {
        await frame.copyTo(this.bytes, { format: 'BGRX', colorSpace: 'srgb' });
      }
      wasm.HEAPU8.set(this.bytes, wasm._qm_flash_room());
      wasm._qm_flash_add_room(frame.timestamp / 1e6);
    } catch (error) {
      this.failure ??= error;
    } finally {
      frame.close();
      --this.behind;
    }
  }

  // Once the encoder is flushed (the output finalized): the last frames.
  async finish() {
    if (!this.failure && this.decoder.state === 'configured')
      await this.decoder.flush().catch((error) => (this.failure ??= error));
    await this.judging;
    if (this.decoder.state !== 'closed') this.decoder.close();
    if (this.failure) {
      throw new Error(`the video was made but could not be decoded to check its flashes (${this.failure.message})`);
    }
  }
}

// A decoded frame as the page made it: 4:2:0 in the levels and matrix of
// kColourSpace. Firefox (153 ESR) hands over its decoders' frames as BGRX
// already converted by its own rule, VP9's and H.264's alike, and its
// copyTo() refuses an I420 layout: the planes never reach the page, so
// there the frame is judged as Firefox converted it.
function asMade({ format, colorSpace }) {
  return (
    ['I420', 'NV12'].includes(format) &&
    colorSpace.matrix === kColourSpace.matrix &&
    colorSpace.fullRange === kColourSpace.fullRange
  );
}
