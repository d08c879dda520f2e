// The subcommands of `quillmere`: each adds itself, its options and its
// callback to the app.
#ifndef QUILLMERE_COMMANDS_COMMANDS_H
#define QUILLMERE_COMMANDS_COMMANDS_H

#include <CLI/CLI.hpp>

// The whole command line: the program's description, --version and every
// subcommand. main parses with it; the manual pages and the shell
// completion are written from it, so they say what --help says.
void AddCommands(CLI::App &app);

void AddRenderCommand(CLI::App &app);
void AddSnapshotCommand(CLI::App &app);
void AddDemoCommand(CLI::App &app);
void AddPlayCommand(CLI::App &app);
void AddValidateCommand(CLI::App &app);
void AddCheckFlashesCommand(CLI::App &app);
void AddRenderBatchCommand(CLI::App &app);

#endif
