#include "validate.h"

// The checker is not built yet, so no `validate` subcommand is offered.
void AddValidateCommand(CLI::App &) {}
