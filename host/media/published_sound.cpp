#include "media/published_sound.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <vector>

#include "analysis/audio_source.h"
#include "media/audio_encoder.h"
#include "media/channel_mix.h"
#include "media/ffmpeg_handles.h"
#include "media/media_input.h"
#include "report/errors.h"
#include "report/message_line.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

// Rates outside any audio in use, as the analysis's decoder refuses them.
constexpr int kMinSourceRate = 1000;
constexpr int kMaxSourceRate = 768000;
// More channels than any layout FFmpeg names: a header that claims more is
// damaged, and every buffer below is sized by the count.
constexpr int kMaxSourceChannels = 64;

// The tables' views are of whole string literals, so end in a null.
const char *ContainerName(Container container) { return FactsOf(container).name.data(); }

const char *CodecOption(AudioCodec codec) { return kAudioCodecWords.Word(codec).data(); }

AudioCodec Resolved(Container container, AudioCodec codec) {
  return codec != AudioCodec::Auto ? codec : FactsOf(container).sound;
}

const char *MuxerName(Container container) { return FactsOf(container).muxer.data(); }

// Whether this FFmpeg's muxer writes the codec into the container without
// asking for its experimental modes (FLAC in MP4 is one).
bool ContainerTakes(Container container, AVCodecID codec) {
  if (container == Container::WebM) {
    return codec == AV_CODEC_ID_OPUS || codec == AV_CODEC_ID_VORBIS;
  }
  if ((container == Container::Mp4 || container == Container::Mov) && codec == AV_CODEC_ID_FLAC) {
    return false;
  }
  if (container == Container::Mov && codec == AV_CODEC_ID_OPUS) {
    return false; // FFmpeg writes Opus into MP4 only
  }
  // The muxer is null when this FFmpeg was built without it. The query answers 1 for yes, 0 for no
  // and a negative code when the muxer cannot tell, so comparing with 1 counts "cannot tell" as
  // no.
  const AVOutputFormat *muxer = av_guess_format(MuxerName(container), nullptr, nullptr);
  return muxer != nullptr && avformat_query_codec(muxer, codec, FF_COMPLIANCE_NORMAL) == 1;
}

// Gives FFmpeg's name for the layout, such as "stereo" or "5.1", and falls back to the number of
// channels when FFmpeg cannot describe it.
std::string LayoutText(const AVChannelLayout &layout) {
  char text[128] = {};
  if (av_channel_layout_describe(&layout, text, sizeof text) < 0) {
    return Counted(layout.nb_channels, "channel", "channels");
  }
  return text;
}

// Float formats can carry what is not a number, which the encoders refuse
// and integer conversions turn into full-scale clicks: it becomes silence,
// and the rest is held within +-kSampleLimit (18 dB above full scale), as
// the analysis holds it.
constexpr double kSampleLimit = 8.0;

template <typename Sample> void MakeFinite(Sample *samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Sample value = samples[i];
    // The test for NaN has to come first: every comparison with NaN is false, so clamp would hand
    // it back unchanged. Infinities need no test of their own, as clamp turns them into -8 or 8.
    samples[i] = std::isnan(value) ? Sample{0}
                                   : std::clamp(value, static_cast<Sample>(-kSampleLimit),
                                                static_cast<Sample>(kSampleLimit));
  }
}

// Makes a decoded frame of floats finite, in place (copying it first where
// the decoder still holds it).
bool MakeFrameFinite(AVFrame *frame) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  // Folds the planar and the interleaved variant of a format into one, so two comparisons cover
  // all four float formats. Integer samples cannot hold NaN and are left alone.
  const AVSampleFormat packed = av_get_packed_sample_fmt(format);
  if (packed != AV_SAMPLE_FMT_FLT && packed != AV_SAMPLE_FMT_DBL) {
    return true;
  }
  // Must come before any plane pointer is read, because it may move the frame to a new buffer.
  if (av_frame_make_writable(frame) < 0) {
    return false;
  }
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int channels = frame->ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  // Planar frames have one plane for each channel, interleaved ones a single plane with all
  // channels. 1024 stereo samples are 2 planes of 1024 values, or 1 plane of 2048.
  const auto count = static_cast<std::size_t>(frame->nb_samples) * (planar ? 1 : channels);
  for (int p = 0; p < planes; ++p) {
    if (packed == AV_SAMPLE_FMT_FLT) {
      // extended_data, unlike data, also reaches the planes beyond the eighth channel.
      MakeFinite(reinterpret_cast<float *>(frame->extended_data[p]), count);
    } else {
      MakeFinite(reinterpret_cast<double *>(frame->extended_data[p]), count);
    }
  }
  return true;
}

// Why the container does not take the codec (kContainerFacts), and what
// does.
std::string NotEncoded(Container container, AudioCodec codec) {
  if (container == Container::WebM) {
    return fmt::format("--audio {}: WebM carries Opus (or Vorbis, copied) only; use .mkv, or "
                       "--audio opus",
                       CodecOption(codec));
  }
  if (container == Container::Mp4 && codec == AudioCodec::Flac) {
    return "--audio flac: FLAC in MP4 is experimental in this FFmpeg; use .mkv";
  }
  if (container == Container::Mp4 && codec == AudioCodec::Pcm) {
    return "--audio pcm: MP4 has no PCM here; use .mkv";
  }
  if (container == Container::Mov) {
    return fmt::format("--audio {}: MOV takes AAC or PCM here; use .mkv", CodecOption(codec));
  }
  return fmt::format("--audio {}: {} does not take it here; use .mkv", CodecOption(codec),
                     ContainerName(container));
}

} // namespace

void CheckAudioSettings(Container container, const AudioSettings &settings) {
  const AudioCodec codec = Resolved(container, settings.codec);
  if (codec != AudioCodec::Copy && !Encodes(container, codec)) {
    throw UsageError(NotEncoded(container, codec));
  }
  if (settings.bitRate != 0 && codec != AudioCodec::Aac && codec != AudioCodec::Opus) {
    throw UsageError(fmt::format("--audio-bitrate: {} has no bit rate to choose; it applies to "
                                 "aac and opus",
                                 codec == AudioCodec::Copy ? "--audio copy" : CodecOption(codec)));
  }
  if (settings.bitRate != 0 &&
      (settings.bitRate < kMinAudioBitRate || settings.bitRate > kMaxAudioBitRate)) {
    throw UsageError(fmt::format("--audio-bitrate: {} b/s is out of range {}k .. {}k",
                                 settings.bitRate, kMinAudioBitRate / 1000,
                                 kMaxAudioBitRate / 1000));
  }
}

struct PublishedSound::Impl {
  std::string name; // the input, for messages
  std::string outputName;
  AudioSettings settings;
  InputFormatPtr input;
  // Points into input, which owns the stream.
  AVStream *in = nullptr;
  // Borrowed from the caller of AddStream, as is the stream out inside it; it has to stay open
  // until the last write.
  AVFormatContext *output = nullptr;
  AVStream *out = nullptr;
  PacketPtr packet;
  int64_t startHost = 0;

  // Copying: where the video's time 0 is in the input's time base.
  int64_t shift = 0;

  // Encoding.
  const AVCodec *encoder = nullptr;
  AVChannelLayout encoderLayout{};
  CodecContextPtr decoder;
  std::unique_ptr<AudioEncoder> encoding;
  ResamplerPtr resampler;
  FramePtr decoded; // the frame being fed, from decodedOffset on
  // Samples at resamplerRate fed since baseSeconds (the time the rate last
  // changed, from the video's start); and the time to drop before it.
  int64_t fed = 0;
  double baseSeconds = 0.0;
  double skipSeconds = 0.0;
  Container container = Container::Mp4;
  AudioCodec codec = AudioCodec::Aac;
  AVSampleFormat encoderFormat = AV_SAMPLE_FMT_NONE;
  int encoderRate = 0;
  int decodedOffset = 0;
  int resamplerRate = 0; // the rate, format and channels it was set up for
  int resamplerFormat = -1;
  int resamplerChannels = 0;
  bool inputDone = false;
  // The shift is worked out on the first copy, not in the constructor, because StartAt is called
  // in between.
  bool shiftSet = false;
  bool packetHeld = false;  // packet holds the next one, not yet written
  bool decodedHeld = false; // decoded holds samples not yet fed
  bool decoderDrained = false;

  // Builds the error and leaves the throw to the caller, so the compiler sees that the path ends
  // there.
  HostError InputError(const std::string &problem, int code) const {
    return HostError(fmt::format("{}: {} ({})", name, problem, AvErrorText(code)));
  }
  HostError OutputError(const std::string &problem, int code) const {
    return HostError(fmt::format("{}: {} ({})", outputName, problem, AvErrorText(code)));
  }

  void CheckCopy() const;
  void ChooseEncoder();
  void OpenDecoder();
  void OpenEncoder();
  void Write(AVPacket *written);

  bool ReadPacket();
  void CopyUpTo(double seconds);
  bool NextDecoded();
  void SetUpResampler(const AVFrame *frame);
  void Feed(const AVFrame *frame, int offset, int count);
  void EncodeUpTo(double seconds);
};

void PublishedSound::Impl::CheckCopy() const {
  const AVCodecID id = in->codecpar->codec_id;
  if (ContainerTakes(container, id)) {
    return;
  }
  const AVCodecDescriptor *descriptor = avcodec_descriptor_get(id);
  const std::string codecName = descriptor != nullptr ? descriptor->long_name : "unknown";
  std::vector<std::string> takers;
  for (const VocabularyWord<Container> &other : kContainerWords.words) {
    if (other.value != container && ContainerTakes(other.value, id)) {
      takers.emplace_back(FactsOf(other.value).extension);
    }
  }
  const std::string where =
      takers.empty() ? std::string() : fmt::format("use {}, or ", fmt::join(takers, " or "));
  throw UsageError(fmt::format("--audio copy: the sound of {} is {}, which {} does not carry "
                               "here; {}--audio {} to encode it",
                               name, codecName, ContainerName(container), where,
                               container == Container::WebM ? "opus" : "aac"));
}

void PublishedSound::Impl::ChooseEncoder() {
  const AVCodecParameters *source = in->codecpar;
  const char *encoderName = "aac";
  if (codec == AudioCodec::Opus) {
    encoderName = "libopus";
  } else if (codec == AudioCodec::Flac) {
    encoderName = "flac";
  } else if (codec == AudioCodec::Pcm) {
    const auto format = static_cast<AVSampleFormat>(source->format);
    const bool small = format == AV_SAMPLE_FMT_U8 || format == AV_SAMPLE_FMT_U8P ||
                       format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P;
    encoderName = small ? "pcm_s16le" : "pcm_s24le";
  }
  encoder = avcodec_find_encoder_by_name(encoderName);
  if (encoder == nullptr) {
    throw HostError(fmt::format("{}: this FFmpeg has no {} encoder", outputName, encoderName));
  }
  const int rate = source->sample_rate;
  if (rate < kMinSourceRate || rate > kMaxSourceRate) {
    throw HostError(fmt::format("{}: its audio claims a sample rate of {} Hz, which no audio has "
                                "(damaged header?)",
                                name, rate));
  }
  if (source->ch_layout.nb_channels <= 0 || source->ch_layout.nb_channels > kMaxSourceChannels) {
    throw HostError(fmt::format("{}: its audio claims {} channels (damaged header?)", name,
                                source->ch_layout.nb_channels));
  }
  // The source's rate where the encoder takes it, else the nearest above
  // (Opus: 48 kHz), else the highest it has.
  encoderRate = rate;
  if (encoder->supported_samplerates != nullptr) {
    int above = 0, highest = 0;
    bool exact = false;
    for (const int *r = encoder->supported_samplerates; *r != 0; ++r) {
      exact = exact || *r == rate;
      highest = std::max(highest, *r);
      if (*r > rate && (above == 0 || *r < above)) {
        above = *r;
      }
    }
    encoderRate = exact ? rate : above != 0 ? above : highest;
  }
  // The source's layout, else one of as many channels, else the largest the
  // encoder has below the source's count (mixed down to it). Channels with
  // no names (channel_mix.h) that the encoder cannot keep as they are
  // become stereo, each side the mean of them all.
  AVChannelLayout sourceLayout = SourceLayout(source->ch_layout);
  av_channel_layout_uninit(&encoderLayout);
  av_channel_layout_copy(&encoderLayout, &sourceLayout);
  if (sourceLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
    // PCM keeps any channels; an encoder keeps only a count it lists.
    bool kept = codec == AudioCodec::Pcm;
    for (const AVChannelLayout *l = encoder->ch_layouts;
         !kept && l != nullptr && l->nb_channels != 0; ++l) {
      kept = av_channel_layout_compare(l, &sourceLayout) == 0;
    }
    if (!kept) {
      av_channel_layout_uninit(&encoderLayout);
      encoderLayout = AV_CHANNEL_LAYOUT_STEREO;
    }
  } else if (encoder->ch_layouts != nullptr) {
    const AVChannelLayout *sameCount = nullptr;
    const AVChannelLayout *fewer = nullptr;
    bool exact = false;
    for (const AVChannelLayout *l = encoder->ch_layouts; l->nb_channels != 0; ++l) {
      exact = exact || av_channel_layout_compare(l, &sourceLayout) == 0;
      if (sameCount == nullptr && l->nb_channels == sourceLayout.nb_channels) {
        sameCount = l;
      }
      if (l->nb_channels < sourceLayout.nb_channels &&
          (fewer == nullptr || l->nb_channels > fewer->nb_channels)) {
        fewer = l;
      }
    }
    const AVChannelLayout *chosen = exact ? &sourceLayout : sameCount ? sameCount : fewer;
    if (chosen != nullptr && chosen != &sourceLayout) {
      av_channel_layout_uninit(&encoderLayout);
      av_channel_layout_copy(&encoderLayout, chosen);
    }
  }
  av_channel_layout_uninit(&sourceLayout);
  // The sample format: FLAC keeps 16 bits as 16, anything else is 24 bits in
  // 32; the others take the first they list.
  encoderFormat = encoder->sample_fmts != nullptr ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  if (codec == AudioCodec::Flac) {
    const auto format = static_cast<AVSampleFormat>(source->format);
    const bool small = format == AV_SAMPLE_FMT_U8 || format == AV_SAMPLE_FMT_U8P ||
                       format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P;
    encoderFormat = small ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
  }
  if (codec == AudioCodec::Opus) {
    encoderFormat = AV_SAMPLE_FMT_FLT;
  }
}

void PublishedSound::Impl::OpenDecoder() {
  const AVCodec *found = avcodec_find_decoder(in->codecpar->codec_id);
  if (found == nullptr) {
    throw HostError(fmt::format("{}: no decoder for its audio stream", name));
  }
  decoder.reset(avcodec_alloc_context3(found));
  if (!decoder) {
    throw std::bad_alloc();
  }
  int result = avcodec_parameters_to_context(decoder.get(), in->codecpar);
  if (result >= 0) {
    result = avcodec_open2(decoder.get(), found, nullptr);
  }
  if (result < 0) {
    throw InputError("cannot open its audio decoder", result);
  }
  decoded.reset(av_frame_alloc());
  if (!decoded) {
    throw std::bad_alloc();
  }
}

void PublishedSound::Impl::OpenEncoder() {
  AudioEncoding encoding;
  encoding.rate = encoderRate;
  encoding.format = encoderFormat;
  encoding.layout = &encoderLayout;
  encoding.bitRate = settings.bitRate;
  encoding.bitsPerRawSample =
      codec == AudioCodec::Flac && encoderFormat == AV_SAMPLE_FMT_S32 ? 24 : 0;
  this->encoding = std::make_unique<AudioEncoder>(output, out, encoder, encoding, outputName);
}

PublishedSound::PublishedSound(const std::string &input, const std::string &shownAs,
                               Container container, const AudioSettings &settings)
    : impl_(std::make_unique<Impl>()) {
  Impl &m = *impl_;
  m.name = shownAs;
  m.container = container;
  m.settings = settings;
  m.codec = Resolved(container, settings.codec);
  m.input = OpenMediaInput(input, shownAs);
  const int index = av_find_best_stream(m.input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) {
    throw HostError(fmt::format("{}: has no audio stream", shownAs));
  }
  // Lets the demuxer skip the other streams, such as a large video track. ReadPacket still checks
  // the index of each packet.
  for (unsigned i = 0; i < m.input->nb_streams; ++i) {
    m.input->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  m.in = m.input->streams[index];
  m.packet.reset(av_packet_alloc());
  if (!m.packet) {
    throw std::bad_alloc();
  }
  // Both ways can refuse the source here, before any output stream exists. The encoder itself is
  // opened later, in AddStream.
  if (m.codec == AudioCodec::Copy) {
    m.CheckCopy();
  } else {
    m.ChooseEncoder();
    m.OpenDecoder();
  }
}

// The layout is a plain C struct, so its channel map has to be released by hand.
PublishedSound::~PublishedSound() { av_channel_layout_uninit(&impl_->encoderLayout); }

std::string PublishedSound::Describe() const {
  const Impl &m = *impl_;
  if (m.codec == AudioCodec::Copy) {
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(m.in->codecpar->codec_id);
    return fmt::format("{} copied", descriptor != nullptr ? descriptor->name : "sound");
  }
  const AVCodecContext *c = m.encoding ? &m.encoding->Context() : nullptr;
  std::string text =
      fmt::format("{}, {} Hz, {}", m.encoder->name, m.encoderRate, LayoutText(m.encoderLayout));
  if (c != nullptr && c->bit_rate > 0 &&
      (m.codec == AudioCodec::Aac || m.codec == AudioCodec::Opus)) {
    text += fmt::format(", {} kb/s", c->bit_rate / 1000);
  }
  return text;
}

// Keeps the start in two forms: copying rescales the exact sample count into the input's time
// base, encoding works in seconds. Without this call both are 0 and the sound begins with the
// track.
void PublishedSound::StartAt(int64_t hostSamples) {
  impl_->startHost = hostSamples;
  impl_->skipSeconds = static_cast<double>(hostSamples) / kSampleRate;
}

void PublishedSound::AddStream(AVFormatContext *output, const std::string &outputName) {
  Impl &m = *impl_;
  m.output = output;
  m.outputName = outputName;
  m.out = avformat_new_stream(output, nullptr);
  if (m.out == nullptr) {
    throw std::bad_alloc();
  }
  if (m.codec == AudioCodec::Copy) {
    const int result = avcodec_parameters_copy(m.out->codecpar, m.in->codecpar);
    if (result < 0) {
      throw m.OutputError("cannot set up the audio stream", result);
    }
    m.out->codecpar->codec_tag = 0; // the output container's own tag
    // The muxer may replace this when the header is written, so CopyUpTo rescales to whatever
    // out->time_base holds by then.
    m.out->time_base = m.in->time_base;
    return;
  }
  m.OpenEncoder();
}

// av_interleaved_write_frame takes over the packet's reference and leaves the packet blank, so
// callers can reuse it at once without an unref. It also holds packets back until they can be
// ordered with those of the other streams.
void PublishedSound::Impl::Write(AVPacket *written) {
  written->stream_index = out->index;
  const int result = av_interleaved_write_frame(output, written);
  if (result < 0) {
    throw OutputError("cannot write", result);
  }
}

// The next packet of the audio stream into packet; false at the end.
bool PublishedSound::Impl::ReadPacket() {
  while (!inputDone) {
    const int result = av_read_frame(input.get(), packet.get());
    if (result == AVERROR_EOF || InputEndedByStop(input, result)) {
      inputDone = true;
      break;
    }
    if (result < 0) {
      throw InputError("read error", result);
    }
    if (packet->stream_index == in->index) {
      return true;
    }
    av_packet_unref(packet.get());
  }
  return false;
}

// Copies the packets that start before `seconds` after the video's start;
// those that end before the start are left out. A packet is not cut, so the
// sound may begin up to one packet before the picture, at its own time.
void PublishedSound::Impl::CopyUpTo(double seconds) {
  const AVRational tb = in->time_base;
  if (!shiftSet) {
    // The track's own first timestamp counts as its time 0. With a start_time of 0, a time base of
    // 1/48000 and a video that starts at 441000 samples (10 s), shift is 480000.
    const int64_t origin = in->start_time != AV_NOPTS_VALUE ? in->start_time : 0;
    shift = origin + av_rescale_q(startHost, AVRational{1, kSampleRate}, tb);
    shiftSet = true;
  }
  const int64_t limit = std::llround(seconds / av_q2d(tb));
  for (;;) {
    // A packet that the last call read too far ahead is still waiting and is dealt with before a
    // new one is read.
    if (!packetHeld) {
      if (!ReadPacket()) {
        return;
      }
      packetHeld = true;
    }
    AVPacket *p = packet.get();
    const int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    // A packet that starts exactly at the limit waits for the next call. One without any timestamp
    // cannot be placed and goes straight through.
    if (pts != AV_NOPTS_VALUE && pts - shift >= limit) {
      return; // after this stretch: kept for the next call
    }
    packetHeld = false;
    // With a shift of 480000, a packet at 479000 lasting 1024 ticks ends at 480024, so it is kept
    // and written at -1000. When the video starts with the track nothing is dropped, not even
    // packets with negative times.
    if (startHost > 0 && pts != AV_NOPTS_VALUE && pts + p->duration - shift <= 0) {
      av_packet_unref(p);
      continue;
    }
    if (p->pts != AV_NOPTS_VALUE) {
      p->pts -= shift;
    }
    if (p->dts != AV_NOPTS_VALUE) {
      p->dts -= shift;
    }
    // The byte position refers to the input file and means nothing in the output.
    p->pos = -1;
    av_packet_rescale_ts(p, tb, out->time_base);
    Write(p);
  }
}

// The next decoded frame into `decoded`; false once the stream is over.
bool PublishedSound::Impl::NextDecoded() {
  for (;;) {
    // Asks for a frame before feeding a packet, since one packet may yield several frames or none.
    int result = avcodec_receive_frame(decoder.get(), decoded.get());
    if (result == 0) {
      // A stream can change its format midway, so the header's check in ChooseEncoder does not
      // cover later frames.
      if (decoded->sample_rate < kMinSourceRate || decoded->sample_rate > kMaxSourceRate ||
          decoded->ch_layout.nb_channels <= 0 ||
          decoded->ch_layout.nb_channels > kMaxSourceChannels) {
        throw HostError(fmt::format("{}: its audio changed to a rate or channel count no audio "
                                    "has (damaged stream?)",
                                    name));
      }
      if (!MakeFrameFinite(decoded.get())) {
        throw std::bad_alloc();
      }
      return true;
    }
    if (result == AVERROR_EOF) {
      return false;
    }
    if (result != AVERROR(EAGAIN) && result != AVERROR_INVALIDDATA) {
      throw InputError("cannot decode its audio", result);
    }
    if (result == AVERROR_INVALIDDATA) {
      continue; // a damaged packet, dropped as the analysis drops it
    }
    if (decoderDrained) {
      return false;
    }
    if (!ReadPacket()) {
      decoderDrained = true;
      // An empty packet starts draining: the decoder gives out the frames it still holds and then
      // reports the end.
      avcodec_send_packet(decoder.get(), nullptr);
      continue;
    }
    result = avcodec_send_packet(decoder.get(), packet.get());
    // The decoder keeps its own reference to the data. The packet has to be empty again before a
    // frame is returned, because Send receives the encoder's output in the same one.
    av_packet_unref(packet.get());
    if (result < 0 && result != AVERROR_INVALIDDATA && result != AVERROR(EAGAIN)) {
      throw InputError("cannot decode its audio", result);
    }
  }
}

void PublishedSound::Impl::SetUpResampler(const AVFrame *frame) {
  AVChannelLayout layout = SourceLayout(frame->ch_layout);
  const int result = encoding->MakeResampler(
      resampler, layout, static_cast<AVSampleFormat>(frame->format), frame->sample_rate);
  av_channel_layout_uninit(&layout);
  if (result < 0) {
    throw InputError("cannot convert its audio", result);
  }
  if (resamplerRate != 0) {
    baseSeconds += static_cast<double>(fed) / resamplerRate;
    fed = 0;
  }
  resamplerRate = frame->sample_rate;
  resamplerFormat = frame->format;
  resamplerChannels = frame->ch_layout.nb_channels;
}

// Converts count samples of frame from offset on (none: what the resampler
// holds) into the fifo.
void PublishedSound::Impl::Feed(const AVFrame *frame, int offset, int count) {
  std::vector<const uint8_t *> planes;
  if (frame != nullptr) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const int bytes = av_get_bytes_per_sample(format);
    if (av_sample_fmt_is_planar(format)) {
      for (int ch = 0; ch < channels; ++ch) {
        planes.push_back(frame->extended_data[ch] + static_cast<std::ptrdiff_t>(offset) * bytes);
      }
    } else {
      planes.push_back(frame->extended_data[0] +
                       static_cast<std::ptrdiff_t>(offset) * bytes * channels);
    }
  }
  const int result =
      encoding->Convert(resampler.get(), frame != nullptr ? planes.data() : nullptr, count);
  if (result < 0) {
    throw InputError("cannot convert its audio", result);
  }
}

// Decodes and converts the source's sound up to `seconds` after the
// video's start, dropping what lies before the start, and encodes it.
void PublishedSound::Impl::EncodeUpTo(double seconds) {
  const double until = skipSeconds + seconds; // from the track's start
  for (;;) {
    if (!decodedHeld) {
      if (!NextDecoded()) {
        break;
      }
      decodedHeld = true;
      decodedOffset = 0;
      if (!resampler || decoded->sample_rate != resamplerRate ||
          decoded->format != resamplerFormat ||
          decoded->ch_layout.nb_channels != resamplerChannels) {
        if (resampler) {
          Feed(nullptr, 0, 0); // the old conversion's last samples
        }
        SetUpResampler(decoded.get());
      }
    }
    const int available = decoded->nb_samples - decodedOffset;
    const auto wanted = std::llround((until - baseSeconds) * resamplerRate) - fed;
    if (wanted <= 0) {
      break;
    }
    const int take = static_cast<int>(std::min<int64_t>(available, wanted));
    // Samples before the start are dropped, not converted.
    const auto before = std::llround((skipSeconds - baseSeconds) * resamplerRate) - fed;
    const int dropped = static_cast<int>(std::clamp<int64_t>(before, 0, take));
    if (take > dropped) {
      Feed(decoded.get(), decodedOffset + dropped, take - dropped);
    }
    decodedOffset += take;
    fed += take;
    if (decodedOffset >= decoded->nb_samples) {
      av_frame_unref(decoded.get());
      decodedHeld = false;
    }
  }
  encoding->Encode(false);
}

// The position counts from the video's start, not from the last call, so callers pass growing
// values. Repeating a position adds nothing. AddStream has to come first, as both paths write to
// its stream.
void PublishedSound::WriteUpTo(int64_t hostSamples) {
  const double seconds = static_cast<double>(hostSamples) / kSampleRate;
  if (impl_->codec == AudioCodec::Copy) {
    impl_->CopyUpTo(seconds);
  } else {
    impl_->EncodeUpTo(seconds);
  }
}

void PublishedSound::Finish(int64_t hostSamples) {
  WriteUpTo(hostSamples);
  Impl &m = *impl_;
  if (m.codec == AudioCodec::Copy) {
    return;
  }
  if (m.resampler) {
    m.Feed(nullptr, 0, 0);
  }
  m.encoding->Encode(true);
}
