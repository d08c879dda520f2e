// A fuzz input as a media file a user names, for the targets that feed the
// host's readers through FFmpeg: the first byte picks the name's extension,
// which tells FFmpeg's probe where to look first as a user's file name does
// (the bytes decide in the end), and the rest are the file's bytes, written
// into the target's own folder. The reader either works or throws HostError
// with a message that names the file; any other exception escapes and
// counts as a fault.
#ifndef QUILLMERE_FUZZ_MEDIA_FILE_INPUT_H
#define QUILLMERE_FUZZ_MEDIA_FILE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include "byte_reader.h"
#include "fuzz_folder.h"
#include "report/errors.h"

// The target's name and what went wrong, then the abort the fuzzer reports.
[[noreturn]] inline void FailTarget(const char *target, const char *what) {
  std::fprintf(stderr, "%s fuzzer: %s\n", target, what);
  std::abort();
}

// Writes the input as a file named by one of the extensions and calls
// read(path, kind), kind being the input's first byte, for the target's
// other choices.
template <std::size_t N, typename Read>
void ReadAsMediaFile(const char *target, const uint8_t *data, std::size_t size,
                     const char *const (&extensions)[N], Read read) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  ByteReader in(data, size);
  const uint8_t kind = in.Byte();
  const std::string path = FuzzFolder() + "/input" + extensions[kind % N];
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    FailTarget(target, "cannot write the input file");
  }
  if (size > 1) {
    std::fwrite(data + 1, 1, size - 1, file);
  }
  std::fclose(file);
  try {
    read(path, kind);
  } catch (const HostError &error) {
    if (std::string(error.what()).find(path) == std::string::npos) {
      std::fprintf(stderr, "message: %s\n", error.what());
      FailTarget(target, "an error message does not name the file");
    }
  }
  unlink(path.c_str());
}

#endif
