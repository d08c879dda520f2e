#include "play.h"

// The live window is not built yet, so no `play` subcommand is offered.
void AddPlayCommand(CLI::App &) {}
