// The page's tap on the audio graph: passes its two channels through
// unchanged and counts the sample frames it has seen, so the page knows
// exactly which samples each render call may see (the call pacing names
// positions in samples, not in seconds). With `samples` set it sends the
// samples themselves, interleaved, for a live input the page has no copy of.
// The page posts 'stop' when it lets go of a tap: only then does process()
// return false, which lets the browser collect the node (a processor that
// keeps returning true lives, and runs, as long as its context).
const kBatchFrames = 512; // four render quanta a message

class QuillmereTap extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.sendSamples = Boolean(options.processorOptions?.samples);
    this.counted = 0;
    this.batch = new Float32Array(kBatchFrames * 2);
    this.filled = 0;
    this.stopped = false;
    this.port.onmessage = (event) => (this.stopped = event.data === 'stop');
  }

  process(inputs, outputs) {
    if (this.stopped) {
      return false;
    }
    const input = inputs[0];
    // Nothing connected (yet, or any more): nothing was played.
    if (input.length === 0) {
      return true;
    }
    const left = input[0];
    const right = input[1] ?? input[0];
    const output = outputs[0];
    if (output.length > 1) {
      output[0].set(left);
      output[1].set(right);
    }
    for (let i = 0; i < left.length; ++i) {
      if (this.sendSamples) {
        this.batch[2 * this.filled] = left[i];
        this.batch[2 * this.filled + 1] = right[i];
      }
      if (++this.filled === kBatchFrames) {
        this.counted += kBatchFrames;
        if (this.sendSamples) {
          const samples = this.batch;
          this.port.postMessage({ counted: this.counted, samples }, [samples.buffer]);
          this.batch = new Float32Array(kBatchFrames * 2);
        } else {
          this.port.postMessage({ counted: this.counted });
        }
        this.filled = 0;
      }
    }
    return true;
  }
}

registerProcessor('quillmere-tap', QuillmereTap);
