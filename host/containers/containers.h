// The containers a video is written in, the sound it carries and the
// encoders' named qualities, each as one table every part reads: the words
// --format, render-batch --container, --audio and --quality take, spelt and
// refused alike, and what each container holds.
#ifndef QUILLMERE_CONTAINERS_CONTAINERS_H
#define QUILLMERE_CONTAINERS_CONTAINERS_H

#include <array>
#include <initializer_list>
#include <string_view>

#include "report/vocabulary.h"

enum class Container { Mp4, Mkv, WebM, Mov };

enum class AudioCodec {
  Auto, // the container's own sound (ContainerFacts::sound)
  Copy, // the source's stream as it is
  Aac,
  Opus,
  Flac,
  Pcm, // 16-bit for 8- and 16-bit sources, 24-bit for the rest
};

inline constexpr Vocabulary<Container, 4> kContainerWords{
    "a container",
    {{{Container::Mp4, "mp4", "H.264 and AAC, its index at the front"},
      {Container::Mkv, "mkv", "H.264 and AAC, and any sound; streams"},
      {Container::WebM, "webm", "VP9 and Opus, alpha too; streams"},
      {Container::Mov, "mov", "ProRes 4444 and AAC, alpha too, its index at the front"}}}};

inline constexpr Vocabulary<AudioCodec, 6> kAudioCodecWords{
    "an audio codec",
    {{{AudioCodec::Auto, "auto", "AAC in MP4/MKV, Opus in WebM, at a high bit rate"},
      {AudioCodec::Copy, "copy", "the source's stream as it is, where the container takes it"},
      {AudioCodec::Aac, "aac", ""},
      {AudioCodec::Opus, "opus", ""},
      {AudioCodec::Flac, "flac", "MKV"},
      {AudioCodec::Pcm, "pcm", "MKV, MOV"}}}};

// Named points of the encoders' speed against quality on the module's
// frames, measured by bench/render/quality-frontier: each sets x264's preset
// and CRF and VP9's speed and CRF, which --preset and --crf still override.
enum class Quality { Draft, Publish, Archive };

inline constexpr Vocabulary<Quality, 3> kQualityWords{
    "a quality",
    {{{Quality::Draft, "draft",
       "a quick look before the real render: about twice as fast as publish, visibly blockier"},
      {Quality::Publish, "publish", "the default, for uploading and sharing"},
      {Quality::Archive, "archive",
       "close to the drawn frames, for keeping or editing further: two to three times publish's "
       "size, a little slower"}}}};

// What a container holds.
struct ContainerFacts {
  std::string_view name;      // as messages name it: "MP4"
  std::string_view extension; // of a file of it: ".mp4"
  std::string_view muxer;     // FFmpeg's name of its muxer
  std::string_view video;     // its video codec, as messages name it
  AudioCodec sound;           // what --audio auto encodes
  unsigned encodes;           // the codecs it takes encoded here (AudioCodecs)
  bool alpha;                 // keeps a see-through picture (--alpha)
  bool streamable;            // can be written as it is made: its index is not at the front
};

constexpr unsigned AudioCodecs(std::initializer_list<AudioCodec> codecs) {
  unsigned bits = 0;
  for (const AudioCodec codec : codecs) {
    bits |= 1u << static_cast<unsigned>(codec);
  }
  return bits;
}

// In Container's order.
inline constexpr std::array<ContainerFacts, 4> kContainerFacts = {{
    {"MP4", ".mp4", "mp4", "H.264", AudioCodec::Aac,
     AudioCodecs({AudioCodec::Aac, AudioCodec::Opus}), false, false},
    {"MKV", ".mkv", "matroska", "H.264", AudioCodec::Aac,
     AudioCodecs({AudioCodec::Aac, AudioCodec::Opus, AudioCodec::Flac, AudioCodec::Pcm}), false,
     true},
    {"WebM", ".webm", "webm", "VP9", AudioCodec::Opus, AudioCodecs({AudioCodec::Opus}), true, true},
    {"MOV", ".mov", "mov", "ProRes 4444", AudioCodec::Aac,
     AudioCodecs({AudioCodec::Aac, AudioCodec::Pcm}), true, false},
}};

constexpr const ContainerFacts &FactsOf(Container container) {
  return kContainerFacts[static_cast<std::size_t>(container)];
}

// Whether the container takes the codec encoded here.
constexpr bool Encodes(Container container, AudioCodec codec) {
  return (FactsOf(container).encodes & (1u << static_cast<unsigned>(codec))) != 0;
}

#endif
