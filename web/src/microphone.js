// The microphone as the player's input: its samples reach the core as they
// come, through the same tap as a file's, unheard, and the core makes each
// render call as it falls due, as `play --capture` does.
import { showMessage, status } from './page.js';

// Render calls to make up in one display frame at most, from a file or the
// microphone.
export const kMaxCatchUp = 4;

export async function startMicrophone(player) {
  const context = await player.audioContext().catch((error) => showMessage(`Cannot start the sound: ${error.message}`));
  if (!context) return;
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (error) {
    showMessage(
      error?.name === 'NotFoundError'
        ? 'No microphone was found.'
        : "The microphone was refused: allow it for this page in the browser's site settings, then try again.",
    );
    player.updateBar();
    return;
  }
  player.stop();
  // The songs are let go, and one still decoding is not to start.
  ++player.choice;
  player.upcoming = null;
  player.mode = 'mic';
  player.seeking = false;
  ++player.seeks;
  player.stream = stream;
  player.tap = new AudioWorkletNode(context, 'quillmere-tap', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    channelCount: 2,
    channelCountMode: 'explicit',
    channelInterpretation: 'speakers',
    processorOptions: { samples: true },
  });
  player.queue = [];
  player.received = 0;
  player.tap.port.onmessage = (event) => {
    player.queue.push(event.data.samples);
    player.received = event.data.counted;
  };
  // The tap must be pulled to run, but the microphone must not be heard.
  player.silence = new GainNode(context, { gain: 0 });
  player.source = new MediaStreamAudioSourceNode(context, { mediaStream: stream });
  player.source.connect(player.tap).connect(player.silence).connect(context.destination);
  player.visualiser.init();
  const { fps, fixedGain } = player.address;
  player.visualiser.startPacing(fps);
  if (fixedGain !== null) player.visualiser.paceGains(Float32Array.of(fixedGain));
  else player.visualiser.paceLiveGain();
  player.pushed = 0; // the stream's samples taken from the queue
  status.track = 'Microphone';
  status.state = 'playing';
  player.showPlaying();
}

// Hands the microphone's samples to the core as they came, which makes
// each call as it falls due; after a long wait (the page was hidden),
// only the last few. Returns the calls made.
export function renderQueued(player, width, height) {
  const visualiser = player.visualiser;
  visualiser.catchUp(player.received, kMaxCatchUp);
  let calls = 0;
  for (const block of player.queue) {
    const frames = block.length / 2;
    // What the catching up passed over is not pushed.
    const from = Math.min(frames, Math.max(0, visualiser.position() - player.pushed));
    calls += visualiser.renderSamples(block, from, frames, width, height, 'stretch');
    player.pushed += frames;
  }
  player.queue = [];
  return calls;
}
