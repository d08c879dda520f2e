// The one audio encoder of the host's videos, for the demo track's sound
// (video_output.cpp) and the source's (published_sound.cpp): the encoder
// opened into a stream of the output, a queue of samples in its format, its
// frames cut from the queue at the size it takes, and its packets written
// to the muxer. The default bit rates are here, once.
#ifndef QUILLMERE_MEDIA_AUDIO_ENCODER_H
#define QUILLMERE_MEDIA_AUDIO_ENCODER_H

#include <cstdint>
#include <string>

#include "media/ffmpeg_handles.h"
#include "report/errors.h"

// High enough that the encoding is not what one hears: AAC at 256 kb/s and
// Opus at 192 kb/s for stereo, in proportion for other layouts.
inline constexpr int64_t kAacBitsPerChannel = 128000;
inline constexpr int64_t kOpusBitsPerChannel = 96000;
// The most libopus takes.
inline constexpr int64_t kOpusMaxBitsPerChannel = 256000;

struct AudioEncoding {
  int rate = 0;
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  const AVChannelLayout *layout = nullptr;
  // For AAC and Opus: 0 for the default of the layout's channels above.
  // Opus's is held to kOpusMaxBitsPerChannel a channel.
  int64_t bitRate = 0;
  int bitsPerRawSample = 0; // 0: the format's
};

class AudioEncoder {
public:
  // Opens `encoder` with `encoding` into `stream` of `output` (made by the
  // caller, with the stream's index where it wants it). outputName names
  // the output in messages. Throws HostError.
  AudioEncoder(AVFormatContext *output, AVStream *stream, const AVCodec *encoder,
               const AudioEncoding &encoding, std::string outputName);
  AudioEncoder(const AudioEncoder &) = delete;
  AudioEncoder &operator=(const AudioEncoder &) = delete;

  const AVCodecContext &Context() const { return *codec_; }

  // A resampler from samples of `layout`, `format` and `rate` into the
  // encoder's (channel_mix.h mixing channels without names). Returns the
  // resampler's error, or 0.
  int MakeResampler(ResamplerPtr &resampler, const AVChannelLayout &layout, AVSampleFormat format,
                    int rate) const;

  // Converts `count` samples of `input` (nullptr: what the resampler still
  // holds) through the resampler, which turns them into the encoder's rate,
  // format and layout, into the queue. Returns the resampler's error, or 0.
  int Convert(SwrContext *resampler, const uint8_t *const *input, int count);
  // Encodes what the queue holds in the encoder's frames. final: the last,
  // short one too (padded with silence where the encoder takes only whole
  // frames), then the encoder's own last packets.
  void Encode(bool final);

private:
  HostError Error(const std::string &what, int code) const;
  void Send(const AVFrame *frame);

  AVFormatContext *output_;
  AVStream *stream_;
  std::string name_;
  CodecContextPtr codec_;
  AudioFifoPtr fifo_;
  FramePtr frame_;
  PacketPtr packet_;
  int64_t pts_ = 0; // in the encoder's samples
};

#endif
