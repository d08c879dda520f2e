// Opening an input for FFmpeg's demuxers: the one place that decides what an
// input name may be, so that every reader of a track opens it alike.
//
// - a pipe — "-" for standard input, a FIFO, /dev/stdin, a process
//   substitution's /dev/fd/N: read to its end once and kept, so that every
//   pass over the track (the gain's, the frames', the sound's, the tags')
//   sees the same bytes; at most PipeLimit() of them.
// - http:// and https:// names: read through FFmpeg's HTTP, TCP and TLS
//   protocols and no others, nested reads (playlists, redirects) included.
// - anything else: a local file, whatever its name looks like: "concat:",
//   "subfile:" or "data:" open nothing but a file of that name.
#ifndef QUILLMERE_MEDIA_MEDIA_INPUT_H
#define QUILLMERE_MEDIA_MEDIA_INPUT_H

#include <cstdint>
#include <string>

#include "media/ffmpeg_handles.h"

enum class InputKind { File, Pipe, Url };

InputKind KindOfInput(const std::string &input);

// What is kept of a pipe at most, in bytes.
inline constexpr int64_t kDefaultPipeLimit = int64_t{1} << 30;
void SetPipeLimit(int64_t bytes);
int64_t PipeLimit();

// Opens input and reads its streams' parameters. Throws HostError naming
// the input as `named` (standard input as "standard input").
InputFormatPtr OpenMediaInput(const std::string &input, const std::string &named);

#endif
