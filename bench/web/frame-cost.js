// What one frame of the page costs in this browser, part by part, made as
// the page makes it (web/src/player.js, web/package/src/screen.js): the render call (analysis and module),
// then onto the screen either way the page can: WebGL 2 (the module's words
// uploaded as a texture, the shader swapping B and R; timed to gl.finish, so
// the upload and draw are done, not just queued) or a 2D canvas (the colour
// conversion in wasm, then putImageData). The audio and the calls are those
// of bench/web/web_frame_timer.cpp, its native twin. Publishes median
// microseconds per size as window.frameCost.
import createQuillmere from '/quillmere.mjs';
import { GlScreen } from '/src/screen.js';

const params = new URLSearchParams(location.search);
const frames = Number.parseInt(params.get('frames') ?? '600', 10);
const sizes = [
  [512, 512],
  [1280, 720],
  [1920, 1080],
];
const fps = 60;
const warmUp = 120;

const wasm = await createQuillmere();
const glCanvas = document.createElement('canvas');
const gl = glCanvas.getContext('webgl2', { alpha: false, antialias: false, depth: false, stencil: false });
const canvas = document.createElement('canvas');
const drawing = canvas.getContext('2d', { alpha: false });
document.body.append(glCanvas, canvas);

// The page's own screen (web/package/src/screen.js): its shader and quad.
const glScreen = new GlScreen(gl);

function pushAudio(call) {
  const from = wasm._qm_frame_position(call, fps);
  const to = wasm._qm_frame_position(call + 1, fps);
  const pointer = wasm._qm_input(to - from) >> 2;
  const samples = wasm.HEAPF32;
  for (let i = from; i < to; ++i) {
    const t = i / 44100;
    const beat = t % 0.5;
    const value = 0.8 * Math.exp(-beat * 9) * Math.sin(2 * Math.PI * 55 * beat) + 0.2 * Math.sin(2 * Math.PI * 440 * t);
    samples[pointer + 2 * (i - from)] = value;
    samples[pointer + 2 * (i - from) + 1] = value;
  }
  wasm._qm_push(to - from);
}

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One pass per way onto the screen, so that neither's work (SwiftShader's
// runs on other threads after the call returns) slows the other's.
async function pass(width, height, screen) {
  wasm._qm_new_track();
  wasm._qm_init();
  const parts = { module: [], webgl: [], colour: [], canvas2d: [] };
  for (let call = 0; call < warmUp + frames; ++call) {
    pushAudio(call);
    const t0 = performance.now();
    const pixels = new Uint8Array(wasm.HEAPU8.buffer, wasm._qm_render(width, height, 0, 8), width * height * 4);
    const t1 = performance.now();
    let t2 = t1;
    let t3 = t1;
    if (screen === 'webgl') {
      glScreen.show(null, pixels, width, height);
      gl.finish();
      t3 = t2 = performance.now();
    } else {
      const rgba = wasm._qm_rgba();
      t2 = performance.now();
      drawing.putImageData(
        new ImageData(new Uint8ClampedArray(wasm.HEAPU8.buffer, rgba, width * height * 4), width, height),
        0,
        0,
      );
      t3 = performance.now();
    }
    if (call >= warmUp) {
      parts.module.push(1000 * (t1 - t0));
      if (screen === 'webgl') {
        parts.webgl.push(1000 * (t3 - t1));
      } else {
        parts.colour.push(1000 * (t2 - t1));
        parts.canvas2d.push(1000 * (t3 - t2));
      }
    }
    // Let the browser present now and then, as it does between frames.
    if (call % 30 === 0) await new Promise(requestAnimationFrame);
  }
  return parts;
}

const results = [];
for (const [width, height] of sizes) {
  glCanvas.width = canvas.width = width;
  glCanvas.height = canvas.height = height;
  const flat = await pass(width, height, '2d');
  const { webgl } = await pass(width, height, 'webgl');
  results.push({
    size: `${width}x${height}`,
    module: median(flat.module),
    colour: median(flat.colour),
    canvas2d: median(flat.canvas2d),
    webgl: median(webgl),
  });
}
const info = gl.getExtension('WEBGL_debug_renderer_info');
window.frameCost = {
  results,
  isolated: crossOriginIsolated,
  userAgent: navigator.userAgent,
  renderer: info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER),
};
