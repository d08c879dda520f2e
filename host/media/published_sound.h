// The sound a video carries. The analysis hears every track as 44.1 kHz
// stereo (audio_source.h); the file that is published keeps the source's
// own rate and channels, encoded once in the container's usual codec, or
// the source's stream copied packet for packet.
#ifndef QUILLMERE_MEDIA_PUBLISHED_SOUND_H
#define QUILLMERE_MEDIA_PUBLISHED_SOUND_H

#include <cstdint>
#include <memory>
#include <string>

#include "media/video_output.h"

struct AVFormatContext;

struct AudioSettings {
  AudioCodec codec = AudioCodec::Auto;
  int64_t bitRate = 0; // bits a second, AAC and Opus only; 0: by the channels
};

inline constexpr int64_t kMinAudioBitRate = 16000;
inline constexpr int64_t kMaxAudioBitRate = 1536000;

// What the command line alone decides: throws UsageError for a codec the
// container does not take, or a bit rate for a codec that has none.
void CheckAudioSettings(Container container, const AudioSettings &settings);

// The source's best audio stream (the one the analysis decodes), read a
// second time for the video, and how the video will carry it.
class PublishedSound {
public:
  // Opens input's audio stream and settles the codec, rate and channels.
  // Throws UsageError where the container cannot take the source's stream
  // (--audio copy), HostError for the input. shownAs: the input in messages.
  PublishedSound(const std::string &input, const std::string &shownAs, Container container,
                 const AudioSettings &settings);
  ~PublishedSound();
  PublishedSound(const PublishedSound &) = delete;
  PublishedSound &operator=(const PublishedSound &) = delete;

  // The sound as one phrase, such as "AAC, 48000 Hz, mono, 128 kb/s".
  std::string Describe() const;

  // Where the video starts, as a sample position of the analysis (44.1 kHz);
  // set before the first WriteUpTo.
  void StartAt(int64_t hostSamples);

  // For the writer: adds the stream to the output before its header.
  void AddStream(AVFormatContext *output, const std::string &outputName);
  // Writes the sound up to this many 44.1 kHz samples after the start.
  void WriteUpTo(int64_t hostSamples);
  // Writes what the encoder still holds, up to the end position given.
  void Finish(int64_t hostSamples);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif
