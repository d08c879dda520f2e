// The microphone as the player's input: a stream of it in the page's audio
// context, without the browser's echo cancelling, noise suppression or
// level control, which would change what the analysis sees.
import { Refusal } from './refusal.js';

// { stream, source }: the stream and its node in `context`; a refusal that
// says why there is none.
export async function openMicrophone(context) {
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (error) {
    throw new Refusal(
      error?.name === 'NotFoundError'
        ? 'No microphone was found.'
        : "The microphone was refused: allow it for this page in the browser's site settings, then try again.",
    );
  }
  return { stream, source: new MediaStreamAudioSourceNode(context, { mediaStream: stream }) };
}
