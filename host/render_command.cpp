/*
 * Registers the `render` subcommand by name and help text, without options.
 */
#include "cli.h"

void AddRenderCommand(CLI::App &app) { app.add_subcommand("render", "not ready yet"); }
