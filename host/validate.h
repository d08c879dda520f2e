// The `validate` subcommand: checks any module with this plug-in ABI.
#ifndef QUILLMERE_HOST_VALIDATE_H
#define QUILLMERE_HOST_VALIDATE_H

#include <CLI/CLI.hpp>

void AddValidateCommand(CLI::App &app);

#endif
