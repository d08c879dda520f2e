// One frame of a render as a PNG or a JPEG. The module's picture depends on
// everything it has seen, so the run starts at the beginning of the track
// and goes up to the frame asked for; a PNG holds exactly the pixels
// `render` would hand its encoder for that frame.
#ifndef QUILLMERE_RENDER_SNAPSHOT_JOB_H
#define QUILLMERE_RENDER_SNAPSHOT_JOB_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "hosting/canvas.h"
#include "hosting/visual_config.h"
#include "media/image_output.h"
#include "render/render_job.h"
#include "render/title_card.h"

struct SnapshotRequest {
  VisualConfig visual;
  std::filesystem::path input; // named in messages
  std::filesystem::path output;
  ImageFormat format = ImageFormat::Png;
  FrameSize size;
  Fit fit = Fit::Stretch;
  bool force = false;
  int64_t atMicros = 0;
  TitleCardChoice titleCard; // its auto parts read the tags of input
  // A call into the module that has not returned after this long is a hang,
  // as in a render.
  int moduleTimeoutSeconds = kModuleTimeoutSeconds;
};

// Writes the frame on screen at request.atMicros. Throws HostError (past the
// end of the track, files) or Interrupted after Ctrl-C, with nothing written.
void WriteSnapshot(const SourceOpener &openSource, const SnapshotRequest &request);

#endif
