// The manual pages and the bash completion of `quillmere`, written from the
// same CLI11 app that parses the command line and prints --help: an option
// added, renamed or given new words appears in both with no second list.
#ifndef QUILLMERE_COMMANDS_MANUAL_H
#define QUILLMERE_COMMANDS_MANUAL_H

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>

// The page of one subcommand (quillmere-render(1), ...), or of the program
// itself (quillmere(1)) when command is the app. Throws std::logic_error
// when the page's examples use an option the command does not have.
std::string ManPage(const CLI::App &app, const CLI::App &command, std::string_view version);

// The bash completion script: subcommands, their options, the words an
// option takes (the values of its CLI::IsMember check, or a type name
// spelled a|b|N), and file names for the rest.
std::string BashCompletion(const CLI::App &app);

#endif
