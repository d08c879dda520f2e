// The program's command line as one CLI11 app.
#include <string>

#include "commands/commands.h"
#include "quillmere_version.h"

void AddCommands(CLI::App &app) {
  // ManPage takes the first line, after its ": ", as the program's summary and the rest as its
  // description, so keep both the colon and the line break when editing this text.
  app.description("quillmere: a classic 2D music visualiser.\n"
                  "Turns audio into the visual module's pictures: a video file, one frame, or a "
                  "live window.");
  app.set_version_flag("--version", std::string("quillmere ") + QUILLMERE_VERSION);
  app.require_subcommand(1);
  AddRenderCommand(app);
  AddSnapshotCommand(app);
  AddDemoCommand(app);
  AddPlayCommand(app);
  AddValidateCommand(app);
  AddCheckFlashesCommand(app);
  AddRenderBatchCommand(app);
}
