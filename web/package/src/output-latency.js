// How far the speakers lag the audio graph, which the live picture waits
// out so that it shows what is being heard rather than what the tap has
// just seen.
//
// Firefox is not asked. Until it has the figure, its outputLatency asks the
// sound server for it while holding its audio graph's lock; when the server
// is at that moment waiting on the graph for the next block of sound (it
// does so throughout each block), neither ever goes on, and the page's main
// thread with them: the tab freezes for good, a second or so after a song
// starts. Firefox 153 ESR on Linux does so about one start in fifteen
// behind PulseAudio; a page with one oscillator that reads the figure every
// 100 ms froze in 4 of 12 loads, and in none of 12 without the read. There
// the picture leads the sound by the output's latency instead, the 20 to
// 45 ms Firefox gives there: a frame at 30 fps.
const asksFreely = () => !/\bFirefox\//.test(globalThis.navigator?.userAgent ?? '');

// The lag of `context`'s output in samples at `rate`.
export function outputLatencySamples(context, rate) {
  const output = asksFreely() ? context.outputLatency || 0 : 0;
  return Math.round((output + (context.baseLatency || 0)) * rate);
}
