// quillmere-docs MANDIR COMPLETION: writes the manual pages (quillmere.1 and
// quillmere-COMMAND.1 for each subcommand) into MANDIR and the bash
// completion script to COMPLETION, from the program's own command line.
// Run by the build; not installed.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>

#include "commands/commands.h"
#include "commands/manual.h"
#include "quillmere_version.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path &file, const std::string &text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    throw std::runtime_error(fmt::format("{}: cannot write", file.string()));
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fputs("usage: quillmere-docs MANDIR COMPLETION\n", stderr);
    return 2;
  }
  try {
    CLI::App app;
    AddCommands(app);
    const fs::path manDir = argv[1];
    fs::create_directories(manDir);
    Write(manDir / "quillmere.1", ManPage(app, app, QUILLMERE_VERSION));
    for (const CLI::App *command : app.get_subcommands([](const CLI::App *) { return true; })) {
      Write(manDir / fmt::format("quillmere-{}.1", command->get_name()),
            ManPage(app, *command, QUILLMERE_VERSION));
    }
    const fs::path completion = argv[2];
    fs::create_directories(completion.parent_path());
    Write(completion, BashCompletion(app));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "quillmere-docs: %s\n", error.what());
    return 1;
  }
  return 0;
}
