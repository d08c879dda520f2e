// The render calls of one track, in the order and with the audio that the
// offline renderer gives them (frame_loop.h), paced by the same CallPacer:
// one Init, then call k sees the audio before its position, with the track's gains,
// drawn into a canvas the caller keeps from call to call, as the offline
// loop keeps its frame. Live playback steps through the same calls at the pace of the
// sound (play_clock.h), so what the window shows is what a render of the
// file shows at the same size.
//
// The module keeps its whole history (the height field, the emitters, the
// palette countdown, the random draws) and no host call can read or restore
// it. A seek therefore replays every call from the first on a fresh module
// (hosting/module_copies.h), as fast as it can:
// into a 1 x 1 canvas, which the module blanks and presents nearly for free
// but which leaves its state just as a full-size call would (only its
// presentation reads the canvas size), and with the AudioFrames of calls
// already made taken from a cache instead of transformed again. Only the
// decoding of the audio up to the target is left, which FFmpeg does at
// hundreds of times real time.
#ifndef QUILLMERE_LIVE_PLAY_TIMELINE_H
#define QUILLMERE_LIVE_PLAY_TIMELINE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/audio_source.h"
#include "analysis/call_pacer.h"
#include "analysis/gain.h"
#include "hosting/canvas.h"
#include "hosting/module_loader.h"

// Gives a module in its state right after loading; called as often.
using ModuleOpener = std::function<VisualModule()>;

class PlayTimeline {
public:
  // Opens the source and a module and calls its Init(): the next call is
  // call 0. withSound: whether ReadSound will be used; without it no sample
  // is kept for the sound output.
  // gain: each call's, as the offline loop's gainCurve (a number for all).
  PlayTimeline(ModuleOpener openModule, SourceOpener open, int fps, GainCurve gain, bool withSound);

  // The module the calls go to; another one after every Seek.
  const VisualModule &Module() const { return *module_; }

  int Fps() const { return fps_; }
  // The index of the next render call.
  int64_t NextCall() const { return pacer_.Calls(); }
  // The sample position (per channel) at which a call is due.
  int64_t CallPosition(int64_t call) const { return pacer_.CallPosition(call); }

  // True when the next call has audio at its time; false once the track is
  // over, as in the offline loop.
  bool HasNextCall();

  // Makes the next call into the canvas, drawing over what the calls before
  // left there as the offline loop does. False (and no call) when the track
  // is over.
  bool RenderNext(const Canvas &canvas);

  // Puts the module where it is after `call` calls, replaying from call 0
  // without showing anything; the next call is then `call`. A seek past the
  // end leaves the track over. The sound continues from the new position too
  // (ReadSound).
  void Seek(int64_t call);

  // The track's samples for the sound output, in order from the position of
  // the latest Seek (or 0), independently of the render calls: the output
  // reads ahead of the pictures. Returns fewer than `frames` only at the end.
  std::size_t ReadSound(float *dst, std::size_t frames);
  // The position of the next sample ReadSound gives.
  int64_t SoundPosition() const { return soundPosition_; }

  // Where the track is known to end, in samples, once the decoding has
  // reached it.
  std::optional<int64_t> KnownLength() const { return length_; }

private:
  // Makes samples up to `position` (exclusive) available; false when the
  // track ends before it.
  bool DecodeTo(int64_t position);
  // Makes the next call, which HasNextCall has found, into the canvas.
  void MakeNext(const Canvas &canvas);
  // Forgets the samples neither the analysis nor the sound still needs.
  void Trim();
  // The AudioFrame of call `call`, when it falls due: from the cache, or
  // analysed now.
  const AudioFrame &FrameOf(int64_t call);
  void Restart();

  ModuleOpener openModule_;
  std::optional<VisualModule> module_;
  SourceOpener open_;
  int fps_;
  GainCurve gain_;
  bool withSound_;

  std::unique_ptr<AudioSource> source_;
  std::unique_ptr<FrameAnalyser> analyser_; // a fresh one for every replay
  // Decoded samples, interleaved, from position base_ to decoded_.
  std::deque<float> samples_;
  int64_t base_ = 0;
  int64_t decoded_ = 0;
  std::optional<int64_t> length_;
  // The calls made and the samples the analyser has been given.
  CallPacer pacer_;
  int64_t soundPosition_ = 0; // samples ReadSound has given
  // The AudioFrame of every call made so far, by call index: 1.5 kB per
  // call, some 14 MB for five minutes at 30 calls per second.
  std::vector<AudioFrame> frames_;
  std::vector<float> block_;
};

#endif
