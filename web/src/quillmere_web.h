/*
 * The page's C interface to the visualiser: the module, the shared analysis
 * and call pacing, the gains and the module's switches.
 *
 * One visualiser per wasm instance, since the instance holds the module's
 * one state (as a loaded library is a player's); every call on the page's
 * main thread. The page drives it as the program's frame loop does: for
 * render call k it pushes exactly the samples before qm_frame_position(k),
 * then asks for the picture. Pointers returned here point into wasm memory,
 * which moves when it grows: take views afresh after any call.
 *
 * Natively the same functions serve bench/web/web_frame_timer, so the browser's
 * figures have a twin measured with the same code.
 */
#ifndef QUILLMERE_WEB_H
#define QUILLMERE_WEB_H

#include <stdint.h>

#include "module/module_abi.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define QM_WEB_EXPORT EMSCRIPTEN_KEEPALIVE
#else
#define QM_WEB_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A new colour scheme and the field at rest: the module's own Init. */
QM_WEB_EXPORT void qm_init(void);

/* Forgets the audio so far, as at the start of a track: later calls see
 * silence before the samples pushed from now on. */
QM_WEB_EXPORT void qm_new_track(void);

/* Room for `frames` interleaved stereo samples (44.1 kHz) for qm_push. */
QM_WEB_EXPORT float *qm_input(int frames);
/* Hands the first `frames` samples of that room to the analysis. */
QM_WEB_EXPORT void qm_push(int frames);

/* The sample position render call `frame` sees up to at `fps` calls a
 * second (FrameSamplePosition). */
QM_WEB_EXPORT double qm_frame_position(double frame, int fps);

/* How many samples before a call's position it sees (kWaveformSamples):
 * pushing more before a call changes nothing. */
QM_WEB_EXPORT int qm_window_length(void);

/* The bass sum of this moment at gain 1: what the gains follow. */
QM_WEB_EXPORT float qm_bass(void);

/* One render call on a width x height buffer (fit 0: stretch, 1: a centred
 * square, 2: cover, the square at the longer side with its middle shown),
 * the spectrum times gain. The buffer is kept between calls, as a
 * window is, and starts black again when the size or fit changes. Returns it:
 * bgr0 words, rows width apart, as `quillmere render --raw-frames` writes. */
QM_WEB_EXPORT const Pixel *qm_render(int width, int height, int fit, float gain);

/* The flash limiter over the pictures shown, as `render --limit-flashes`
 * and `play --limit-flashes` run it (FlashLimiter): on 1, off 0. After each
 * qm_render, qm_shown(call, fps) gives the picture to show for render call
 * `call`: the drawn one when off, else the limiter's. As in `play`, the
 * limiter starts again when the size changes or a call is not the one after
 * the last (a seek, calls skipped). qm_limit_changed() counts the frames it
 * changed. */
QM_WEB_EXPORT void qm_limit_flashes(int on);
QM_WEB_EXPORT const Pixel *qm_shown(double call, int fps);
QM_WEB_EXPORT double qm_limit_changed(void);

/* The last picture shown (qm_shown's, else the drawn one) as ImageData
 * takes it: R, G, B and an opaque alpha. */
QM_WEB_EXPORT const uint32_t *qm_rgba(void);

/* A track's gains as the program measures them in its first pass: start,
 * then qm_gain_add() at every call's position (after pushing its samples),
 * then finish; qm_gain_at(k) is call k's gain. passages 1 follows the
 * track's passages (the program's default), 0 gives one gain for the whole
 * track (--gain track). */
QM_WEB_EXPORT void qm_gain_start(int fps, int passages);
QM_WEB_EXPORT void qm_gain_add(void);
QM_WEB_EXPORT void qm_gain_finish(void);
QM_WEB_EXPORT float qm_gain_at(double call);

/* Reads a gain's text, `length` bytes of UTF-8, as every front end does:
 * auto (the passages), passages, track, or a number 0 .. 400. Returns NULL
 * when it is one, and qm_gain_measure() then says which (0 a fixed gain,
 * qm_gain_value(); 1 one for the track; 2 following its passages); else the
 * one-line message that refuses it, naming the text and what is accepted,
 * valid until the next call. */
QM_WEB_EXPORT const char *qm_gain_parse(const char *text, int length);
QM_WEB_EXPORT int qm_gain_measure(void);
QM_WEB_EXPORT float qm_gain_value(void);

/* A live input's gain, following its level slowly: start, then one update
 * with qm_bass() per call, which returns the gain for that call. */
QM_WEB_EXPORT void qm_live_gain_start(int fps);
QM_WEB_EXPORT float qm_live_gain_update(float bass);

/* The module's four switches, kept as `play` keeps them: in the INI file at
 * path (the page's in-memory file system), loaded into the module when it
 * exists and then saved by the module. qm_switch reads switch 0 .. 3;
 * qm_switch_toggle flips it through the file and the module's load callback
 * and returns the new value. */
QM_WEB_EXPORT void qm_switches_open(const char *path);
QM_WEB_EXPORT int qm_switch(int index);
QM_WEB_EXPORT int qm_switch_toggle(int index);

/* The core's flash check over the pictures shown, as every render makes it:
 * start for width x height, then qm_flash_add(seconds) after each
 * qm_render (and qm_shown) with the time the picture is shown from; qm_flash_report() is
 * the program's line ("passes the flash guideline: ..."), valid until the
 * next call, and qm_flash_passes() 1 when it passes. */
QM_WEB_EXPORT void qm_flash_start(int width, int height);
QM_WEB_EXPORT void qm_flash_add(double seconds);
QM_WEB_EXPORT int qm_flash_passes(void);
QM_WEB_EXPORT const char *qm_flash_report(void);

#ifdef __cplusplus
}
#endif

#endif
