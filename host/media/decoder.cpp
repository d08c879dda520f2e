#include "media/decoder.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <system_error>

#include "media/channel_mix.h"
#include "media/ffmpeg_handles.h"
#include "media/media_input.h"
#include "report/errors.h"

namespace fs = std::filesystem;

namespace {

// Rates outside every audio format in use: a header that claims one is
// damaged. Past the top, converting would take seconds and gigabytes before
// failing; below the bottom, each sample would become dozens of ours, and a
// small file would claim days of sound (no audio this slow could hold
// anything above 500 Hz).
constexpr int kMinInputRate = 1000;
constexpr int kMaxInputRate = 768000;

// A decoded frame is converted a slice at a time, each slice at most about
// this many of our frames, so what is held stays small whatever the rate
// and the size of the packets.
constexpr int64_t kSliceFrames = 4096;

bool PlausibleRate(int rate) { return rate >= kMinInputRate && rate <= kMaxInputRate; }

} // namespace

struct AudioDecoder::Impl {
  std::string name; // the file as the user gave it, for messages
  InputFormatPtr format;
  CodecContextPtr codec;
  ResamplerPtr resampler;
  PacketPtr packet;
  FramePtr frame;
  int streamIndex = -1;
  bool mono = false; // resampled to one channel, duplicated on the way out
  int inputRate = 0; // what the resampler was set up for
  int inputFormat = -1;
  int inputChannels = 0;
  bool demuxerDone = false; // the decoder has had its flush packet
  bool decoderDone = false; // the decoder gave AVERROR_EOF
  bool finished = false;    // the resampler is drained too
  int64_t decodedFrames = 0;
  int64_t damagedPackets = 0;

  // Resampled samples not yet read: interleaved stereo, from pendingStart on.
  std::vector<float> pending;
  std::size_t pendingStart = 0;

  // The decoded frame being converted, and how many of its samples are.
  bool frameHeld = false;
  int frameDone = 0;
  std::vector<const uint8_t *> slicePlanes;

  HostError Error(const std::string &problem) const {
    return HostError(fmt::format("{}: {}", name, problem));
  }
  HostError RateError(int rate) const {
    return Error(fmt::format(
        "its audio claims a sample rate of {} Hz, which no audio has (damaged header?)", rate));
  }

  void Open(const fs::path &file);
  void SetUpResampler();
  bool Refill();
  void ConvertSlice();
  void Append(const uint8_t **input, int inputFrames);
};

void AudioDecoder::Impl::Open(const fs::path &file) {
  std::error_code error;
  const bool local = KindOfInput(file.string()) == InputKind::File;
  if (local && !fs::exists(file, error)) {
    throw Error("no such file");
  }
  if (local && fs::is_directory(file, error)) {
    throw Error("is a folder, not an audio file");
  }
  if (local && fs::file_size(file, error) == 0 && !error) {
    throw Error("the file is empty");
  }
  format = OpenMediaInput(file.string(), name);
  int result = 0;
  const AVCodec *decoder = nullptr;
  streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (streamIndex == AVERROR_STREAM_NOT_FOUND) {
    throw Error("has no audio stream");
  }
  if (streamIndex < 0 || decoder == nullptr) {
    throw Error("no decoder for its audio stream");
  }
  // 0: the container leaves the rate to the stream, checked on its first
  // frame.
  const int declaredRate = format->streams[streamIndex]->codecpar->sample_rate;
  if (declaredRate != 0 && !PlausibleRate(declaredRate)) {
    throw RateError(declaredRate);
  }
  // Only the audio stream's packets matter; the demuxer may skip the rest.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) {
      format->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  codec.reset(avcodec_alloc_context3(decoder));
  if (!codec) {
    throw std::bad_alloc();
  }
  result = avcodec_parameters_to_context(codec.get(), format->streams[streamIndex]->codecpar);
  if (result >= 0) {
    result = avcodec_open2(codec.get(), decoder, nullptr);
  }
  if (result < 0) {
    throw Error(fmt::format("cannot open its audio decoder ({})", AvErrorText(result)));
  }
  packet.reset(av_packet_alloc());
  frame.reset(av_frame_alloc());
  if (!packet || !frame) {
    throw std::bad_alloc();
  }
}

// Set up on the first decoded frame, from what the decoder really gives:
// container headers may leave the layout or the rate out.
void AudioDecoder::Impl::SetUpResampler() {
  AVChannelLayout in = SourceLayout(frame->ch_layout);
  // Mono stays one channel here and is duplicated when appended: the
  // resampler would mix a centre channel into both sides 3 dB down.
  mono = in.nb_channels == 1;
  if (!PlausibleRate(frame->sample_rate)) {
    av_channel_layout_uninit(&in);
    throw RateError(frame->sample_rate);
  }
  inputRate = frame->sample_rate;
  inputFormat = frame->format;
  inputChannels = frame->ch_layout.nb_channels;
  AVChannelLayout out{};
  av_channel_layout_default(&out, mono ? 1 : 2);
  SwrContext *raw = nullptr;
  int result = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, kSampleRate, &in,
                                   static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                   0, nullptr);
  resampler.reset(raw);
  if (result >= 0) {
    result = MixUnnamedChannels(resampler.get(), in, out);
  }
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (result >= 0) {
    result = swr_init(resampler.get());
  }
  if (result < 0) {
    throw Error(fmt::format("cannot convert its audio ({})", AvErrorText(result)));
  }
}

void AudioDecoder::Impl::Append(const uint8_t **input, int inputFrames) {
  const int room = swr_get_out_samples(resampler.get(), inputFrames);
  if (room <= 0) {
    return;
  }
  // Move what is unread to the front first, so the buffer stays small.
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingStart));
  pendingStart = 0;
  const std::size_t before = pending.size();
  pending.resize(before + static_cast<std::size_t>(room) * 2);
  float *target = pending.data() + before;
  uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(target)};
  const int made = swr_convert(resampler.get(), outPlanes, room, input, inputFrames);
  if (made < 0) {
    throw Error(fmt::format("cannot convert its audio ({})", AvErrorText(made)));
  }
  MakeFinite(target, static_cast<std::size_t>(made) * (mono ? 1 : 2));
  if (mono) {
    // Spread in place from the back: sample i goes to 2i and 2i + 1.
    for (int i = made - 1; i >= 0; --i) {
      target[2 * i + 1] = target[i];
      target[2 * i] = target[i];
    }
  }
  pending.resize(before + static_cast<std::size_t>(made) * 2);
}

// Converts the next slice of the held frame: as many of its samples as make
// some kSliceFrames of ours, at least one.
void AudioDecoder::Impl::ConvertSlice() {
  const int left = frame->nb_samples - frameDone;
  const int count = static_cast<int>(
      std::clamp<int64_t>(kSliceFrames * inputRate / kSampleRate, 1, std::max(left, 1)));
  const auto sampleFormat = static_cast<AVSampleFormat>(frame->format);
  const int bytes = av_get_bytes_per_sample(sampleFormat);
  const bool planar = av_sample_fmt_is_planar(sampleFormat) != 0;
  const int planes = planar ? inputChannels : 1;
  const std::ptrdiff_t step =
      static_cast<std::ptrdiff_t>(frameDone) * bytes * (planar ? 1 : inputChannels);
  slicePlanes.resize(static_cast<std::size_t>(planes));
  for (int p = 0; p < planes; ++p) {
    slicePlanes[static_cast<std::size_t>(p)] = frame->extended_data[p] + step;
  }
  if (left > 0) {
    Append(slicePlanes.data(), count);
  }
  frameDone += count;
  if (frameDone >= frame->nb_samples) {
    av_frame_unref(frame.get());
    frameHeld = false;
  }
}

// Decodes until some samples are pending or the stream is over; false once
// nothing more will come. The send/receive loop: EAGAIN means "feed me",
// AVERROR_EOF means the decoder is drained.
bool AudioDecoder::Impl::Refill() {
  while (pendingStart >= pending.size()) {
    if (frameHeld) {
      ConvertSlice();
      continue;
    }
    if (finished) {
      return false;
    }
    if (decoderDone) {
      if (decodedFrames == 0) {
        throw Error("holds no audio that can be decoded");
      }
      Append(nullptr, 0); // what the resampler still holds
      finished = true;
      continue;
    }
    int result = avcodec_receive_frame(codec.get(), frame.get());
    if (result == 0) {
      if (!resampler) {
        SetUpResampler();
      } else if (frame->sample_rate != inputRate || frame->format != inputFormat ||
                 frame->ch_layout.nb_channels != inputChannels) {
        // The stream changed its format midway (chained Ogg, some radio
        // captures): finish with the old conversion, start a new one.
        Append(nullptr, 0);
        SetUpResampler();
      }
      decodedFrames += frame->nb_samples;
      frameHeld = true;
      frameDone = 0;
      continue;
    }
    if (result == AVERROR_EOF) {
      decoderDone = true;
      continue;
    }
    if (result == AVERROR_INVALIDDATA) {
      ++damagedPackets; // a damaged packet is dropped, as players do
      continue;
    }
    if (result != AVERROR(EAGAIN)) {
      throw Error(fmt::format("cannot decode its audio ({})", AvErrorText(result)));
    }
    if (demuxerDone) {
      decoderDone = true; // a decoder that never reports EOF after the flush
      continue;
    }
    result = av_read_frame(format.get(), packet.get());
    // A job's stop ends a URL's read: the end of the input, which the job
    // then reports as stopped.
    if (result == AVERROR_EOF || InputEndedByStop(format, result)) {
      demuxerDone = true;
      avcodec_send_packet(codec.get(), nullptr); // flush
      continue;
    }
    if (result < 0) {
      throw Error(fmt::format("read error ({})", AvErrorText(result)));
    }
    if (packet->stream_index == streamIndex) {
      result = avcodec_send_packet(codec.get(), packet.get());
      damagedPackets += result == AVERROR_INVALIDDATA ? 1 : 0;
      if (result < 0 && result != AVERROR_INVALIDDATA && result != AVERROR(EAGAIN)) {
        av_packet_unref(packet.get());
        throw Error(fmt::format("cannot decode its audio ({})", AvErrorText(result)));
      }
    }
    av_packet_unref(packet.get());
  }
  return true;
}

AudioDecoder::AudioDecoder(const fs::path &file) : impl_(std::make_unique<Impl>()) {
  impl_->name = file.string();
  impl_->Open(file);
}

AudioDecoder::~AudioDecoder() = default;

std::size_t AudioDecoder::Read(float *dst, std::size_t frames) {
  std::size_t done = 0;
  while (done < frames && impl_->Refill()) {
    const std::size_t available = (impl_->pending.size() - impl_->pendingStart) / 2;
    const std::size_t take = std::min(available, frames - done);
    if (dst != nullptr) {
      std::copy_n(impl_->pending.data() + impl_->pendingStart, take * 2, dst + done * 2);
    }
    impl_->pendingStart += take * 2;
    done += take;
  }
  return done;
}

std::size_t AudioDecoder::Skip(std::size_t frames) { return Read(nullptr, frames); }

double AudioDecoder::EstimatedSeconds() const {
  const AVStream *stream = impl_->format->streams[impl_->streamIndex];
  if (stream->duration > 0) {
    return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  }
  if (impl_->format->duration > 0) {
    return static_cast<double>(impl_->format->duration) / AV_TIME_BASE;
  }
  return 0.0;
}

std::string AudioDecoder::Problems() const {
  if (impl_->damagedPackets == 0) {
    return {};
  }
  return fmt::format("{}: skipped {} damaged packet{} (the file may be truncated or corrupt)",
                     impl_->name, impl_->damagedPackets, impl_->damagedPackets == 1 ? "" : "s");
}
