// What the page's address asks of it, read once as the page loads.
//
// Query parameters:
//   ?src=URL            play this file at once
//   ?fps=N              render calls a second, 1 .. 240 (default 30, as
//                       `play`); any other text is refused, in the
//                       program's words
//   ?gain=N|track       a fixed spectrum gain (0 .. 400), or one measured
//                       for the whole track, instead of one following its
//                       passages (auto, passages); any other text is
//                       refused, in the program's words
//   ?limit-flashes      the flash limiter on, as `render --limit-flashes`
//                       (the l key and the switches panel turn it too)
//   ?draw=webgl|2d      how the picture reaches the screen (default: WebGL 2
//                       on a GPU, else a 2D canvas)
//   ?offline&src=URL&size=WxH[&fit=pad|cover][&start=TIME][&duration=TIME]
//                       draw every frame of the file as fast as possible, as
//                       `quillmere render --raw-frames` does, and publish
//                       their SHA-256 hashes as window.quillmereOffline;
//                       with &samples, that of the track's samples too
//                       (interleaved 32-bit float, as FFmpeg writes f32le)
//   ?src=URL&export=mp4|webm[&size=WxH][&fps=N][&fit=pad|cover]
//       [&title=auto|TEXT|none][&artist=auto|TEXT|none][&cover=auto|URL|none]
//       [&start=TIME][&duration=TIME][&quality=draft|publish|archive]
//                       make a video of the file at once and save it, as
//                       "Make a video" does, with render's title card when
//                       asked; window.quillmereExport says how it went
//   &start=TIME, &duration=TIME
//                       a clip, as render's --start and --duration: TIME in
//                       seconds, M:SS or H:MM:SS; the frames before the
//                       start are run unseen, so the clip shows what the
//                       whole song's video shows there

// The address's parameters, once readParams has read them as the page
// starts.
export const params = new URLSearchParams();

export function readParams() {
  for (const [name, value] of new URLSearchParams(location.search)) params.append(name, value);
}

// What the address asks of the package, as the program's text, for the
// package to read with the core's parsers and refuse in the program's
// words: ?fps= as --fps (empty or absent 30), ?gain= as --gain (absent:
// auto, which follows a song's passages), the flash limiter, ?fit= (empty
// or absent stretch), ?start= and ?duration= as render's, and how the
// picture reaches the screen.
export function addressOptions() {
  const draw = params.get('draw');
  return {
    fps: params.get('fps') || '30',
    gain: params.get('gain') ?? 'auto',
    fit: params.get('fit') || 'stretch',
    start: params.get('start') || null,
    duration: params.get('duration') || null,
    limitFlashes: params.has('limit-flashes'),
    draw: draw === 'webgl' || draw === '2d' ? draw : 'auto',
  };
}
