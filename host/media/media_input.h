// Opening an input for FFmpeg's demuxers: the one place that decides what an
// input name may be, so that every reader of a track opens it alike.
//
// - a pipe — "-" for standard input, a FIFO, /dev/stdin, a process
//   substitution's /dev/fd/N: read to its end once and kept, so that every
//   pass over the track (the gain's, the frames', the sound's, the tags')
//   sees the same bytes; at most PipeLimit() of them.
// - http:// and https:// names: read through FFmpeg's HTTP, TCP and TLS
//   protocols and no others, nested reads (playlists, redirects) included;
//   at most PipeLimit() bytes an opening, and ended when it brings less
//   than UrlLimits' bytes in its time spent waiting on the network (a read
//   that stalls, or a drip of a byte at a time), or at once when the job
//   is asked to stop (InputStopCheck).
// - anything else: a local file, whatever its name looks like: "concat:",
//   "subfile:" or "data:" open nothing but a file of that name.
#ifndef QUILLMERE_MEDIA_MEDIA_INPUT_H
#define QUILLMERE_MEDIA_MEDIA_INPUT_H

#include <cstdint>
#include <functional>
#include <string>

#include "media/ffmpeg_handles.h"

enum class InputKind { File, Pipe, Url };

InputKind KindOfInput(const std::string &input);

// What is kept of a pipe at most, in bytes.
inline constexpr int64_t kDefaultPipeLimit = int64_t{1} << 30;
void SetPipeLimit(int64_t bytes);
int64_t PipeLimit();

// How long a URL may keep a read waiting. A read that waits kStallSeconds
// in all (time spent in the network, not in the job) for fewer than
// kProgressBytes ends the input; so does a single read that waits that
// long for anything.
struct UrlLimits {
  double stallSeconds = 30.0;
  int64_t progressBytes = 16 * 1024;
};
void SetUrlLimits(const UrlLimits &limits);

// While one lives, a read from a URL ends at once, inside FFmpeg's wait on
// the network, when `signal` returns other than 0 (a job's signal watch,
// the signal that came): the reader then takes it as the input's end, and
// the job says that it was stopped. One at a time, made before the job's
// threads start and gone after they end.
class InputStopCheck {
public:
  explicit InputStopCheck(std::function<int()> signal);
  ~InputStopCheck();
  InputStopCheck(const InputStopCheck &) = delete;
  InputStopCheck &operator=(const InputStopCheck &) = delete;
};

// After a read of format failed with `error`: true when a stop asked for
// ended it (read it as the end of the input); throws HostError naming the
// bound when a URL passed one; false for any other error.
bool InputEndedByStop(const InputFormatPtr &format, int error);

// Opens input and reads its streams' parameters. Throws HostError naming
// the input as `named` (standard input as "standard input").
InputFormatPtr OpenMediaInput(const std::string &input, const std::string &named);

#endif
