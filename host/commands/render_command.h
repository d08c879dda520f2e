// The options of `render`, shared with `render-batch`, which takes every one
// of them for all its lines and lets a manifest's line give them again.
#ifndef QUILLMERE_COMMANDS_RENDER_COMMAND_H
#define QUILLMERE_COMMANDS_RENDER_COMMAND_H

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>

#include "commands/options.h"
#include "media/media_input.h"
#include "render/render_job.h"

struct RenderCommandOptions {
  std::filesystem::path input;
  std::string start;
  std::string duration;
  bool coldStart = false;
  int64_t pipeLimit = kDefaultPipeLimit; // for render -, a FIFO
  int moduleTimeout = kModuleTimeoutSeconds;
  VisualOptions visual;
  VideoOptions video;
  AudioOptions audio;
  TitleCardOptions card;
};

// Adds every option of `render` but its INPUT to a command.
void AddRenderOptions(CLI::App &command, RenderCommandOptions &options);

// The job the options ask for, checked (throws UsageError), for the input
// and output they name.
RenderRequest MakeRenderRequest(const RenderCommandOptions &options);

#endif
