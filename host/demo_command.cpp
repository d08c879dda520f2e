/*
 * Registers a demo subcommand whose description says it is not ready.
 */
#include "cli.h"

void AddDemoCommand(CLI::App &app) { app.add_subcommand("demo", "not ready yet"); }
