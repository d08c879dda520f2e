#include "cli.h"

void AddSnapshotCommand(CLI::App &app) { app.add_subcommand("snapshot", "not ready yet"); }
