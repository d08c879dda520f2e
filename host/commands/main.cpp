// quillmere: loads the visual module and turns audio into its pictures.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fmt/format.h>

#include "commands/commands.h"
#include "core/errors.h"

extern "C" {
#include <libavutil/log.h>
}

#ifndef QUILLMERE_VERSION
#define QUILLMERE_VERSION "unknown"
#endif

int main(int argc, char **argv) {
  // FFmpeg's own messages would bury ours; --verbose brings them back.
  av_log_set_level(AV_LOG_QUIET);

  CLI::App app{"quillmere: a classic 2D music visualiser.\n"
               "Renders audio into video through the visual module."};
  app.set_version_flag("--version", std::string("quillmere ") + QUILLMERE_VERSION);
  app.require_subcommand(1);
  AddRenderCommand(app);
  AddSnapshotCommand(app);
  AddDemoCommand(app);
  AddPlayCommand(app);
  AddValidateCommand(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    const int code = app.exit(error);
    return code == 0 ? 0 : 2;
  } catch (const UsageError &error) {
    fmt::print(stderr, "quillmere: {}\n", error.what());
    return 2;
  } catch (const Interrupted &error) {
    fmt::print(stderr, "quillmere: {}\n", error.what());
    return 130;
  } catch (const HostError &error) {
    fmt::print(stderr, "quillmere: {}\n", error.what());
    return 1;
  } catch (const std::exception &error) {
    fmt::print(stderr, "quillmere: {}\n", error.what());
    return 1;
  }
  return 0;
}
