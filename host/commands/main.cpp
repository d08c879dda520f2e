// quillmere: loads the visual module and turns audio into its pictures.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "report/errors.h"
#include "report/message_line.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The message, one line, prefixed as every message of ours.
void Report(std::string_view message) { PrintLine(stderr, fmt::format("quillmere: {}", message)); }

// Edits (insertions, deletions, substitutions) from one word to the other.
std::size_t EditDistance(std::string_view from, std::string_view to) {
  std::vector<std::size_t> row(to.size() + 1);
  for (std::size_t j = 0; j <= to.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= from.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t above = row[j];
      row[j] =
          std::min({row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] == to[j - 1] ? 0u : 1u)});
      diagonal = above;
    }
  }
  return row[to.size()];
}

// A first word that names no subcommand: which ones there are, and the
// nearest when it looks like a slip of the keyboard.
std::string UnknownCommand(const CLI::App &app, std::string_view word) {
  std::vector<std::string> names;
  std::string nearest;
  std::size_t best = 3; // more edits than this is another word
  for (const CLI::App *command : app.get_subcommands([](const CLI::App *) { return true; })) {
    names.push_back(command->get_name());
    const std::size_t distance = EditDistance(word, command->get_name());
    if (distance < best) {
      best = distance;
      nearest = command->get_name();
    }
  }
  std::string message = fmt::format("'{}' is not a command", word);
  if (!nearest.empty()) {
    message += fmt::format("; did you mean '{}'?", nearest);
  }
  message += fmt::format(" (commands: {})", fmt::join(names, ", "));
  return message;
}

bool IsSubcommand(const CLI::App &app, std::string_view word) {
  for (const CLI::App *command : app.get_subcommands([](const CLI::App *) { return true; })) {
    if (command->get_name() == word) {
      return true;
    }
  }
  return false;
}

int Run(int argc, char **argv) {
  // The characters of the user's locale, so a window title shows a file's
  // name as written (Xlib converts it by LC_CTYPE); a locale that is not
  // installed still leaves UTF-8. Only the characters: numbers are read and
  // written as 12.5 in every locale, and messages stay in one language.
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  // FFmpeg's own messages would bury ours; --verbose brings them back.
  av_log_set_level(AV_LOG_QUIET);

  CLI::App app;
  AddCommands(app);

  if (argc > 1 && argv[1][0] != '-' && !IsSubcommand(app, argv[1])) {
    Report(UnknownCommand(app, argv[1]));
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    if (error.get_exit_code() == 0) {
      return app.exit(error); // --help, --version
    }
    // CLI11's own words, on our one line, with where to look.
    const CLI::App *command = &app;
    for (const CLI::App *chosen = &app; !chosen->get_subcommands().empty();) {
      chosen = chosen->get_subcommands().front();
      command = chosen;
    }
    const std::string help = command == &app ? std::string("quillmere --help")
                                             : "quillmere " + command->get_name() + " --help";
    // CLI11 breaks some of its messages into lines; ours is one.
    std::string said = error.what();
    std::replace(said.begin(), said.end(), '\n', ' ');
    Report(fmt::format("{} (see {})", said, help));
    return 2;
  } catch (const UsageError &error) {
    Report(error.what());
    return 2;
  } catch (const Interrupted &error) {
    Report(error.what());
    return 128 + error.Signal();
  } catch (const std::exception &error) {
    Report(error.what());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // Anything thrown while the commands are set up, before Run's own
  // handlers are in place, still ends in one line and exit code 1.
  try {
    return Run(argc, argv);
  } catch (const std::exception &error) {
    Report(error.what());
  } catch (...) {
    Report("failed for a reason it cannot name");
  }
  return 1;
}
