// The screen: the module's pixels on the page's canvas, through WebGL 2 or
// a 2D canvas. The page draws through it, and bench/web/frame-cost.js times
// the same code.

// WebGL 2 takes the module's bgr0 words as they are, as a texture whose
// shader swaps B and R and sets alpha: no conversion pass over the frame, and
// the GPU does the drawing. Only on a GPU, though: a software WebGL (Chromium
// without one falls back to SwiftShader) rasterises the screen-sized quad far
// slower than a 2D canvas takes the converted frame, so unless ?draw=webgl
// insists, the page first asks a spare canvas what the renderer is. (A
// canvas that once gave a WebGL context never gives a 2D one.)
export class GlScreen {
  static create(canvas, { insist = false } = {}) {
    const options = { alpha: false, antialias: false, depth: false, stencil: false };
    if (!insist && !GlScreen.onGpu(options)) return null;
    const gl = canvas.getContext('webgl2', options);
    return gl ? new GlScreen(gl) : null;
  }

  static onGpu(options) {
    const probe = document
      .createElement('canvas')
      .getContext('webgl2', { ...options, failIfMajorPerformanceCaveat: true });
    if (!probe) return false;
    const info = probe.getExtension('WEBGL_debug_renderer_info');
    const renderer = probe.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : probe.RENDERER);
    probe.getExtension('WEBGL_lose_context')?.loseContext();
    return !/swiftshader|llvmpipe|softpipe|software/i.test(String(renderer));
  }

  constructor(gl) {
    this.gl = gl;
    const compile = (type, source) => {
      const shader = gl.createShader(type);
      gl.shaderSource(shader, source);
      gl.compileShader(shader);
      return shader;
    };
    const program = gl.createProgram();
    gl.attachShader(
      program,
      compile(
        gl.VERTEX_SHADER,
        `#version 300 es
      in vec2 corner;
      out vec2 at;
      void main() {
        at = vec2(corner.x * 0.5 + 0.5, 0.5 - corner.y * 0.5);
        gl_Position = vec4(corner, 0.0, 1.0);
      }`,
      ),
    );
    gl.attachShader(
      program,
      compile(
        gl.FRAGMENT_SHADER,
        `#version 300 es
      precision mediump float;
      uniform sampler2D frame;
      in vec2 at;
      out vec4 colour;
      void main() { colour = vec4(texture(frame, at).bgr, 1.0); }`,
      ),
    );
    gl.linkProgram(program);
    gl.useProgram(program);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
    this.width = 0;
    this.height = 0;
  }

  show(engine, pixels, width, height) {
    const gl = this.gl;
    if (width !== this.width || height !== this.height) {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
      this.width = width;
      this.height = height;
    } else {
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    }
    this.redraw();
  }

  // The last picture again, over the canvas as it now is.
  redraw() {
    const gl = this.gl;
    if (this.width === 0) return;
    gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }

  // What the canvas shows, as RGBA rows from the top.
  read() {
    const gl = this.gl;
    this.redraw();
    const { drawingBufferWidth: width, drawingBufferHeight: height } = gl;
    const bottomUp = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, bottomUp);
    const rows = new Uint8Array(bottomUp.length);
    for (let y = 0; y < height; ++y) {
      rows.set(bottomUp.subarray((height - 1 - y) * width * 4, (height - y) * width * 4), y * width * 4);
    }
    return rows;
  }
}

// Without WebGL 2: the picture converted to ImageData's bytes in wasm and
// put on a 2D canvas.
export class CanvasScreen {
  constructor(canvas) {
    this.canvas = canvas;
    this.drawing = canvas.getContext('2d', { alpha: false });
    this.last = null;
  }

  // engine: the wasm instance that drew `pixels`, which converts them in
  // wasm; without one (frames a caller holds) they are converted here.
  show(engine, pixels, width, height) {
    this.drawing.putImageData(engine ? engine.imageData(width, height) : rgbaOf(pixels, width, height), 0, 0);
    this.last = null;
  }

  redraw() {
    if (this.last) {
      this.drawing.imageSmoothingEnabled = false;
      this.drawing.drawImage(this.last, 0, 0, this.canvas.width, this.canvas.height);
    }
  }

  // Keeps the picture across a resize, which clears a 2D canvas.
  keep() {
    this.last = document.createElement('canvas');
    this.last.width = this.canvas.width;
    this.last.height = this.canvas.height;
    this.last.getContext('2d').drawImage(this.canvas, 0, 0);
  }

  read() {
    return this.drawing.getImageData(0, 0, this.canvas.width, this.canvas.height).data;
  }
}

// The module's bgr0 words as ImageData's bytes: red, green, blue, opaque.
function rgbaOf(pixels, width, height) {
  const image = new ImageData(width, height);
  const rgba = image.data;
  for (let i = 0; i < rgba.length; i += 4) {
    rgba[i] = pixels[i + 2];
    rgba[i + 1] = pixels[i + 1];
    rgba[i + 2] = pixels[i];
    rgba[i + 3] = 255;
  }
  return image;
}
