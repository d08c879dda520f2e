/*
 * Carries sound from a caller's samples to muxed packets. The constructor opens the encoder and
 * sizes the sample queue to match it, and resamplers are then built against that opened context.
 * Convert only fills the queue; Encode cuts frames from it and passes each to Send, which writes
 * out the packets that result. Encode(true) comes last, because it puts the encoder into draining,
 * after which it accepts no more frames. The muxer's header has to be written before the first
 * Encode, since packets go straight to the muxer.
 */
#include "media/audio_encoder.h"

#include <algorithm>
#include <fmt/format.h>

#include "media/channel_mix.h"
#include "report/message_line.h"

namespace {

// Falls back to the channel count when FFmpeg cannot describe the layout.
std::string LayoutText(const AVChannelLayout &layout) {
  char text[128] = {};
  if (av_channel_layout_describe(&layout, text, sizeof text) < 0) {
    return Counted(layout.nb_channels, "channel", "channels");
  }
  return text;
}

} // namespace

AudioEncoder::AudioEncoder(AVFormatContext *output, AVStream *stream, const AVCodec *encoder,
                           const AudioEncoding &encoding, std::string outputName)
    : output_(output), stream_(stream), name_(std::move(outputName)),
      codec_(avcodec_alloc_context3(encoder)), frame_(av_frame_alloc()),
      packet_(av_packet_alloc()) {
  if (!codec_ || !frame_ || !packet_) {
    throw std::bad_alloc();
  }
  AVCodecContext *c = codec_.get();
  c->sample_rate = encoding.rate;
  c->sample_fmt = encoding.format;
  av_channel_layout_copy(&c->ch_layout, encoding.layout);
  // One tick is one sample, which lets pts_ be a plain count of samples.
  c->time_base = AVRational{1, encoding.rate};
  const int64_t channels = encoding.layout->nb_channels;
  if (encoder->id == AV_CODEC_ID_AAC || encoder->id == AV_CODEC_ID_OPUS) {
    const bool opus = encoder->id == AV_CODEC_ID_OPUS;
    // Six-channel Opus defaults to 6 * 96000 = 576000; a stereo request for 600000 is cut to 2 *
    // 256000 = 512000.
    c->bit_rate = encoding.bitRate != 0
                      ? encoding.bitRate
                      : channels * (opus ? kOpusBitsPerChannel : kAacBitsPerChannel);
    if (opus) {
      c->bit_rate = std::min(c->bit_rate, channels * kOpusMaxBitsPerChannel);
    }
  }
  if (encoding.bitsPerRawSample != 0) {
    c->bits_per_raw_sample = encoding.bitsPerRawSample;
  }
  // Such containers keep the codec's setup data in their own header. The encoder must know this
  // before it is opened.
  if (output->oformat->flags & AVFMT_GLOBALHEADER) {
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  int result = avcodec_open2(c, encoder, nullptr);
  if (result < 0) {
    throw Error(fmt::format("cannot open the {} encoder at {} Hz, {}", encoder->name, encoding.rate,
                            LayoutText(*encoding.layout)),
                result);
  }
  // Copied only after opening, which is when the encoder has filled in its setup data and frame
  // size.
  result = avcodec_parameters_from_context(stream->codecpar, c);
  if (result < 0) {
    throw Error("cannot set up the audio stream", result);
  }
  // Only a request: the muxer may choose another time base when it writes its header, so Send
  // rescales.
  stream->time_base = c->time_base;
  // 4096 samples is a starting size; the queue grows when a write needs more.
  fifo_.reset(av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, 4096));
  if (!fifo_) {
    throw std::bad_alloc();
  }
}

HostError AudioEncoder::Error(const std::string &what, int code) const {
  if (code == AVERROR(EPIPE)) {
    return HostError(fmt::format("{}: its reader closed it before the video ended", name_));
  }
  return HostError(fmt::format("{}: {} ({})", name_, what, AvErrorText(code)));
}

int AudioEncoder::MakeResampler(ResamplerPtr &resampler, const AVChannelLayout &layout,
                                AVSampleFormat format, int rate) const {
  SwrContext *raw = nullptr;
  // swr_alloc_set_opts2 only reads the layouts it is given.
  int result =
      swr_alloc_set_opts2(&raw, &codec_->ch_layout, codec_->sample_fmt, codec_->sample_rate,
                          const_cast<AVChannelLayout *>(&layout), format, rate, 0, nullptr);
  // Owned before the result is checked, so a later failure cannot leak it.
  resampler.reset(raw);
  if (result >= 0) {
    result = MixUnnamedChannels(resampler.get(), layout, codec_->ch_layout);
  }
  if (result >= 0) {
    result = swr_init(resampler.get());
  }
  return result;
}

int AudioEncoder::Convert(SwrContext *resampler, const uint8_t *const *input, int count) {
  const AVCodecContext *c = codec_.get();
  // An upper bound that also counts samples held inside the resampler, so a null input still gets
  // room for them.
  const int room = swr_get_out_samples(resampler, count);
  if (room <= 0) {
    return 0;
  }
  uint8_t **converted = nullptr;
  int result = av_samples_alloc_array_and_samples(&converted, nullptr, c->ch_layout.nb_channels,
                                                  room, c->sample_fmt, 0);
  if (result < 0) {
    throw Error("cannot allocate audio", result);
  }
  const int made =
      swr_convert(resampler, converted, room, const_cast<const uint8_t **>(input), count);
  if (made > 0) {
    result = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void **>(converted), made);
  }
  // The first pointer owns the sample block shared by all planes, the second the pointer array.
  // Both go before the throw below.
  av_freep(&converted[0]);
  av_freep(&converted);
  if (made >= 0 && result < 0) {
    throw std::bad_alloc();
  }
  // A positive sample count becomes 0; a negative error passes through.
  return std::min(made, 0);
}

void AudioEncoder::Encode(bool final) {
  AVCodecContext *c = codec_.get();
  // A frame size of 0 means the encoder sets none, as with PCM; 1024 is then just a convenient
  // cut.
  const bool anySize =
      (c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0 || c->frame_size == 0;
  const int frameSize = anySize ? 1024 : c->frame_size;
  const bool smallLast = (c->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
  // With 2500 samples queued and frames of 1024, two frames go out and 452 samples wait for the
  // next call, or are sent now if final.
  while (av_audio_fifo_size(fifo_.get()) >= frameSize ||
         (final && av_audio_fifo_size(fifo_.get()) > 0)) {
    const int take = std::min(av_audio_fifo_size(fifo_.get()), frameSize);
    // A short last frame only where the encoder takes one; else silence
    // pads it.
    const int size = (take < frameSize && !smallLast && !anySize) ? frameSize : take;
    AVFrame *frame = frame_.get();
    // Releases the previous buffer; the format, layout and size set next decide what
    // av_frame_get_buffer allocates.
    av_frame_unref(frame);
    frame->nb_samples = size;
    frame->format = c->sample_fmt;
    frame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    const int result = av_frame_get_buffer(frame, 0);
    if (result < 0) {
      throw Error("cannot allocate an audio frame", result);
    }
    // Silences the whole frame first; the read below then overwrites its first `take` samples.
    if (size > take) {
      av_samples_set_silence(frame->extended_data, 0, size, c->ch_layout.nb_channels,
                             c->sample_fmt);
    }
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void **>(frame->extended_data), take);
    frame->pts = pts_;
    pts_ += size;
    Send(frame);
  }
  // A null frame starts the drain.
  if (final) {
    Send(nullptr);
  }
}

// The send/receive loop: after each frame sent, every packet ready goes to
// the muxer; EAGAIN (wants more input) and EOF (drained) end the round.
void AudioEncoder::Send(const AVFrame *frame) {
  // The previous round ended with no packet left waiting, so the encoder can take this frame and
  // any error is a real failure.
  int result = avcodec_send_frame(codec_.get(), frame);
  if (result < 0) {
    throw Error("the audio encoder failed", result);
  }
  for (;;) {
    result = avcodec_receive_packet(codec_.get(), packet_.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
      return;
    }
    if (result < 0) {
      throw Error("the audio encoder failed", result);
    }
    // From 1/48000 to a 1/1000 stream, timestamp 1024 becomes 21.
    av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    // The muxer takes the packet's reference and leaves packet blank.
    result = av_interleaved_write_frame(output_, packet_.get());
    if (result < 0) {
      throw Error("cannot write", result);
    }
  }
}
