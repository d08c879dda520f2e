// The `play` subcommand: a live window with sound, or a capture device.
#ifndef QUILLMERE_HOST_PLAY_H
#define QUILLMERE_HOST_PLAY_H

#include <CLI/CLI.hpp>

void AddPlayCommand(CLI::App &app);

#endif
