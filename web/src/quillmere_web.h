/*
 * The page's C interface to the visualiser: the module, the shared analysis
 * and call pacing, the gains and the module's switches.
 *
 * One visualiser per wasm instance, since the instance holds the module's
 * one state (as a loaded library is a player's); every call on the page's
 * main thread. The page hands it the audio in order and the core's pacing
 * (CallPacer, as the program's) makes each render call as it falls due, over
 * the samples before its position: the page computes no position or window
 * of its own. Pointers returned here point into wasm memory, which moves
 * when it grows: take views afresh after any call.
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

/* Room for `frames` interleaved stereo samples (44.1 kHz) for qm_push and
 * the qm_pace_ pushes. */
QM_WEB_EXPORT float *qm_input(int frames);
/* Hands the first `frames` samples of that room to the analysis, unpaced:
 * for a caller that makes its calls with qm_render itself. */
QM_WEB_EXPORT void qm_push(int frames);

/* The sample position render call `frame` sees up to at `fps` calls a
 * second (FrameSamplePosition): where a seek to it starts the sound. */
QM_WEB_EXPORT double qm_frame_position(double frame, int fps);
/* How many render calls a track of `samples` samples makes at `fps`. */
QM_WEB_EXPORT double qm_calls_in(double samples, int fps);

/* The pacing of a track or a stream at `fps` calls a second: call 0 next,
 * nothing pushed, the analysis at silence (as qm_new_track). A call falls
 * due once the sample at its position is pushed; each qm_pace_ push takes
 * the first `frames` samples of qm_input's room, in order after the last,
 * and makes the calls due among them. */
QM_WEB_EXPORT void qm_pace_start(int fps);
/* Samples pushed (or passed over) since the start: where the next push
 * starts in the track. */
QM_WEB_EXPORT double qm_pace_position(void);
/* The index of the next call; the last made is the one before. */
QM_WEB_EXPORT double qm_pace_next_call(void);
/* How far to push for the next call to fall due: up to this sample count,
 * the sample at its position included. */
QM_WEB_EXPORT double qm_pace_due(void);
/* Passes over the samples before the next call's window, which no call
 * still to make can see, up to `limit` at most; returns qm_pace_position(),
 * where pushing goes on. */
QM_WEB_EXPORT double qm_pace_skip(double limit);
/* For a player that fell behind (a hidden page): when more than `most`
 * calls would fall due within the first `samples` samples, the earlier ones
 * pass unmade, and qm_pace_position() moves on to the first sample the
 * others see. */
QM_WEB_EXPORT void qm_pace_catch_up(double samples, int most);

/* Each paced call's gain: the first `calls` values of qm_gain_room's room
 * by call index, later calls the last of them (one value: the same for
 * all); or a live input's gain, following its level slowly. */
QM_WEB_EXPORT float *qm_gain_room(int calls);
QM_WEB_EXPORT void qm_pace_gains(int calls);
QM_WEB_EXPORT void qm_pace_live_gain(void);

/* Pushes and makes each call that falls due on a width x height buffer
 * (fit as qm_render takes it), as qm_render, shown through the flash
 * limiter as qm_shown; returns the calls made. qm_picture, qm_rgba and
 * qm_flash_add then see the last. */
QM_WEB_EXPORT int qm_pace_render(int frames, int width, int height, int fit);
/* The same on a canvas of one pixel, nothing shown: brings a fresh module
 * to a seek's call as a run from the start leaves it (its state does not
 * depend on the canvas). */
QM_WEB_EXPORT int qm_pace_warm(int frames);
/* The same for a track's first pass (after qm_gain_start): measures each
 * call instead of making it. */
QM_WEB_EXPORT int qm_pace_measure(int frames);

/* One render call on a width x height buffer (fit as qm_fit_value gives it:
 * 0 stretch, 1 pad, a centred square, 2 cover, the square at the longer
 * side with its middle shown),
 * the spectrum times gain, over the samples qm_push gave. The buffer is kept
 * between calls, as a window is, and starts black again when the size or fit
 * changes. Returns it: bgr0 words, rows width apart, as `quillmere render
 * --raw-frames` writes. */
QM_WEB_EXPORT const Pixel *qm_render(int width, int height, int fit, float gain);
/* The last picture shown: qm_shown's, else the drawn one. */
QM_WEB_EXPORT const Pixel *qm_picture(void);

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
 * then push the whole track with qm_pace_measure (after qm_pace_start at the
 * same fps), then finish; qm_gain_at(k) is call k's gain. passages 1
 * follows the track's passages (the program's default), 0 gives one gain
 * for the whole track (--gain track). */
QM_WEB_EXPORT void qm_gain_start(int fps, int passages);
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

/* Reads a rate of calls a second, `length` bytes of UTF-8, as every front
 * end reads it: a whole number 1 .. 240. Returns NULL when it is one, and
 * qm_fps_value() then gives it; else the one-line message that refuses it,
 * naming the text and the bounds, valid until the next call. */
QM_WEB_EXPORT const char *qm_fps_parse(const char *text, int length);
QM_WEB_EXPORT int qm_fps_value(void);

/* Reads a time, `length` bytes of UTF-8, as every front end reads --start
 * and --duration: seconds (12.5), M:SS or H:MM:SS, digits and points only.
 * Returns NULL when it is one, and qm_time_value() then gives it in whole
 * microseconds (exact in a double: at most 10^15); else the one-line
 * message that refuses it, naming the text, valid until the next call. */
QM_WEB_EXPORT const char *qm_time_parse(const char *text, int length);
QM_WEB_EXPORT double qm_time_value(void);
/* A time as the program's messages give it: M:SS.t, or H:MM:SS.t from an
 * hour on, valid until the next call. */
QM_WEB_EXPORT const char *qm_clock_tenths(double seconds);
/* Reads a fit, `length` bytes of UTF-8, as every front end reads it:
 * stretch, pad or cover. Returns NULL when it is one, and qm_fit_value()
 * then gives its code for qm_render; else the one-line message that refuses
 * it, valid until the next call. */
QM_WEB_EXPORT const char *qm_fit_parse(const char *text, int length);
QM_WEB_EXPORT int qm_fit_value(void);

/* Reads a container, `length` bytes of UTF-8, as every front end reads it:
 * mp4, mkv, webm or mov, as `render --format` takes them. Returns NULL when
 * it is one; else the one-line message that refuses it, valid until the
 * next call. */
QM_WEB_EXPORT const char *qm_container_parse(const char *text, int length);

/* Reads a video's quality, `length` bytes of UTF-8, as `render --quality`
 * takes it: draft, publish or archive. Returns NULL when it is one; else
 * the one-line message that refuses it, valid until the next call. */
QM_WEB_EXPORT const char *qm_quality_parse(const char *text, int length);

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
/* The same for a picture from elsewhere (a frame of the written video, as
 * render judges the file it wrote): qm_flash_room() is room for one
 * picture of the check's size, bgr0 words, rows width apart, kept until the
 * next qm_flash_start; qm_flash_add_room(seconds) judges what it holds. */
QM_WEB_EXPORT Pixel *qm_flash_room(void);
QM_WEB_EXPORT void qm_flash_add_room(double seconds);
QM_WEB_EXPORT int qm_flash_passes(void);
QM_WEB_EXPORT const char *qm_flash_report(void);

#ifdef __cplusplus
}
#endif

#endif
