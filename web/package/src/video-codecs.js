// What the browser's encoders (WebCodecs) make at a size, asked before a
// video is started, so that a refusal comes before any frame and says why.
import { kAudioBits } from './video-size.js';
import { kSampleRate } from './visualiser.js';

// {webCodecs, mp4: {video, audio} | null, webm: ... | null}. MP4 takes
// H.264 with AAC where the browser encodes AAC (Chromium on Linux does not,
// nor Firefox), else Opus; WebM takes VP9 with Opus. The export worker asks
// again with the exact codec strings its muxer picks.
export function probeVideoCodecs(width, height) {
  const key = `${width}x${height}`;
  // Asked once a size: the answer stays, and a large frame's takes the
  // browser up to a second.
  if (!answers.has(key)) answers.set(key, askEncoders(width, height));
  return answers.get(key);
}

const answers = new Map();

async function askEncoders(width, height) {
  if (typeof VideoEncoder === 'undefined' || typeof AudioEncoder === 'undefined') {
    return { webCodecs: false, mp4: null, webm: null };
  }
  const can = async (Encoder, config) => {
    try {
      return (await Encoder.isConfigSupported(config)).supported === true;
    } catch {
      return false;
    }
  };
  const picture = { width, height, bitrate: 8e6, framerate: 30 };
  // High profile, at the level the size needs.
  const avc = width * height > 1920 * 1088 ? 'avc1.640033' : 'avc1.640028';
  const [h264, vp9, aac, opus] = await Promise.all([
    can(VideoEncoder, { codec: avc, ...picture }),
    can(VideoEncoder, { codec: 'vp09.00.10.08', ...picture }),
    can(AudioEncoder, { codec: 'mp4a.40.2', sampleRate: kSampleRate, numberOfChannels: 2, bitrate: kAudioBits }),
    can(AudioEncoder, { codec: 'opus', sampleRate: kSampleRate, numberOfChannels: 2, bitrate: kAudioBits }),
  ]);
  return {
    webCodecs: true,
    mp4: h264 && (aac || opus) ? { video: 'avc', audio: aac ? 'aac' : 'opus' } : null,
    webm: vp9 && opus ? { video: 'vp9', audio: 'opus' } : null,
  };
}

// Why a container cannot be made here, in one line.
export function noCodecReason(container, width, height) {
  const what = container === 'mp4' ? 'H.264 video for MP4' : 'VP9 video with Opus sound for WebM';
  return typeof VideoEncoder === 'undefined'
    ? 'this browser cannot encode video (it has no WebCodecs): make the video with the quillmere program'
    : `this browser cannot encode ${what} at ${width}x${height}: choose another size or container, or make the video with the quillmere program`;
}
