// Decodes the audio of any file FFmpeg reads (WAV, FLAC, MP3, Ogg, Opus,
// M4A, the audio track of a video) into the host's one format (see
// audio_source.h): resampled to 44.1 kHz, mono duplicated, more channels
// downmixed to two. Streams: only a few decoded packets are held at a time.
#ifndef QUILLMERE_MEDIA_DECODER_H
#define QUILLMERE_MEDIA_DECODER_H

#include <filesystem>
#include <memory>
#include <vector>

#include "analysis/audio_source.h"

class AudioDecoder final : public AudioSource {
public:
  // Opens the file's best audio stream. Throws HostError naming the file when
  // it is missing, unreadable, not a media file or has no audio stream.
  explicit AudioDecoder(const std::filesystem::path &file);
  ~AudioDecoder() override;
  AudioDecoder(const AudioDecoder &) = delete;
  AudioDecoder &operator=(const AudioDecoder &) = delete;

  std::size_t Read(float *dst, std::size_t frames) override;

  // Drops the next `frames` sample frames; returns how many were dropped.
  // Decodes through them, so the position is exact in every format.
  std::size_t Skip(std::size_t frames);

  double EstimatedSeconds() const override;
  // Damaged packets are skipped, as players do, and counted here.
  std::string Problems() const override;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif
