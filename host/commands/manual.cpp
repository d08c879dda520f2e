/*
 * Writes the manual pages as roff and the bash completion as a script, both read from the CLI11
 * app's own commands and options. ManPage joins the sections in the order a reader meets them,
 * each built by a helper that returns finished roff. The program's own page is asked for by
 * passing the app as the command too; helpers tell it by address, so it must be the same object,
 * not a copy. Text taken from the app goes through Roff before markup is put round it, while
 * kCommonSections is roff already. BashCompletion uses the same option filters and ValueWords, so
 * the script and the pages agree on what is offered.
 */
#include "commands/manual.h"

#include <algorithm>
#include <fmt/format.h>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// What --help cannot say: the examples of each page. Every option an
// example names is checked against the command's own, so a renamed option
// fails the build rather than leaving a stale example.
struct Example {
  std::string_view line;
  std::string_view says;
};

struct PageText {
  std::string_view command; // "" for quillmere(1)
  std::vector<Example> examples;
};

// Built at the first call and returned by reference, so the iterators that Examples takes from
// separate calls belong to one vector.
const std::vector<PageText> &PageTexts() {
  static const std::vector<PageText> texts = {
      {"",
       {{"quillmere demo -o demo.mp4", "Render the built-in demo track to demo.mp4."},
        {"quillmere render song.flac -o song.mp4",
         "Render a song at 1280x720, 30 frames a second."},
        {"quillmere play ~/Music/*.mp3", "Play songs in a window."}}},
      {"render",
       {{"quillmere render song.mp3 -o song.mp4", "H.264 and AAC in MP4, 1280x720 at 30 fps."},
        {"quillmere render song.flac -o song.webm --size 1920x1080 --fps 60 --fit cover",
         "VP9 and Opus at 1080p, the square's middle filling the frame."},
        {"quillmere render song.flac -o clip.mp4 --start 1:30 --duration 20 --title auto",
         "Twenty seconds from 1:30, with the song's title on a card."},
        {"cat song.flac | quillmere render - -o - | ffplay -",
         "Read standard input and write MKV to standard output as it is made."}}},
      {"snapshot",
       {{"quillmere snapshot song.mp3 --at 1:02 -o frame.png",
         "The exact frame render would encode at 1:02."}}},
      {"demo",
       {{"quillmere demo", "Render the demo track to demo.mp4."},
        {"quillmere demo --play", "Show it live in a window."}}},
      {"play",
       {{"quillmere play song.flac other.mp3", "Play two files in turn."},
        {"quillmere play --capture output", "Show whatever the computer plays."}}},
      {"validate",
       {{"quillmere validate mymodule.so", "Check a native module."},
        {"quillmere validate Quillmere.svp",
         "Check a 32-bit Windows module with quillmere-validate.exe under Wine."}}},
      {"check-flashes",
       {{"quillmere check-flashes video.mp4", "Exit code 1 when the video fails the guideline."}}},
      {"render-batch",
       {{"quillmere render-batch songs.txt -o videos/",
         "Render every input listed in songs.txt into videos/."},
        {"quillmere render-batch songs.txt -o videos/ --shard 2/8",
         "Render the third of eight shares (they count from 0), as one task of a job array."}}},
  };
  return texts;
}

// Text set in roff: a backslash printed, not obeyed, and a line that would
// begin with a control character made plain.
std::string Roff(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    // "\&" prints nothing but keeps the dot or quote from being first on its line. The start of
    // the text counts as a line start, as the caller may put it there: ".5-x" becomes "\&.5\-x".
    if (lineStart && (c == '.' || c == '\'')) {
      out += "\\&";
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare hyphen may be set as a typographic one; "\-" gives the minus sign that option names
      // are typed with.
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

std::string PageName(const CLI::App &app, const CLI::App &command) {
  return &command == &app ? std::string("quillmere") : "quillmere-" + command.get_name();
}

// The command's description up to its first sentence's end: NAME's summary.
std::string Summary(std::string_view description) {
  std::size_t end = description.find_first_of(".\n");
  // A full stop ends the sentence only before a space, a line break or the end of the text, so
  // "Writes H.264 video. More" gives "Writes H.264 video". With no end found, substr takes the
  // whole text.
  while (end != std::string_view::npos && description[end] == '.' && end + 1 < description.size() &&
         description[end + 1] != ' ' && description[end + 1] != '\n') {
    end = description.find_first_of(".\n", end + 1);
  }
  return std::string(description.substr(0, end));
}

// An empty group is CLI11's way to hide an option from --help, so hidden options stay out of the
// pages and the completion too.
bool Shown(const CLI::Option *option) { return !option->get_group().empty(); }

std::vector<const CLI::Option *> Options(const CLI::App &command, bool positional) {
  return command.get_options([positional](const CLI::Option *option) {
    // An option can have both a positional and a dashed name. Such a one is left to NamedOptions,
    // so it is not listed twice.
    return Shown(option) && option->get_positional() == positional && !option->nonpositional();
  });
}

std::vector<const CLI::Option *> NamedOptions(const CLI::App &command) {
  return command.get_options(
      [](const CLI::Option *option) { return Shown(option) && option->nonpositional(); });
}

std::vector<const CLI::App *> Subcommands(const CLI::App &app) {
  // Given a filter, get_subcommands looks through the declared commands; without one it would
  // return only those met in a parse.
  return app.get_subcommands([](const CLI::App *command) { return !command->get_disabled(); });
}

// The option's names as --help spells them: -o, --output.
std::string Names(const CLI::Option *option) {
  std::vector<std::string> names;
  for (const std::string &name : option->get_snames()) {
    // CLI11 keeps names without their dashes, so the dashes are put back here, already escaped: o
    // and output become "\fB\-o\fR, \fB\-\-output\fR".
    names.push_back("\\fB\\-" + Roff(name) + "\\fR");
  }
  for (const std::string &name : option->get_lnames()) {
    names.push_back("\\fB\\-\\-" + Roff(name) + "\\fR");
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

// CLI11 gives a flag a type size of 0.
bool TakesValue(const CLI::Option *option) { return option->get_type_size() != 0; }

// The words of a value list, from "TEXT:{stretch,pad,cover}" (CLI::IsMember)
// or a type name spelled "auto|passages|track|N" (upper-case words are
// placeholders, not words).
std::vector<std::string> ValueWords(const CLI::Option *option) {
  std::vector<std::string> words;
  const std::string type = option->get_type_name();
  const std::size_t open = type.find(":{");
  std::string list;
  char separator = ',';
  if (open != std::string::npos && type.back() == '}') {
    // Skips the two characters of ":{" and drops the closing brace. In "TEXT:{pad,cover}" the
    // colon is at 4 and the size is 16, so 9 characters from 6 are taken: "pad,cover".
    list = type.substr(open + 2, type.size() - open - 3);
  } else if (type.find('|') != std::string::npos) {
    list = type;
    separator = '|';
  }
  std::stringstream in(list);
  for (std::string word; std::getline(in, word, separator);) {
    // One capital letter is enough to make a placeholder: "auto|N" yields only "auto". A type
    // without a list leaves the stream empty and yields no words.
    const bool placeholder =
        std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!word.empty() && !placeholder) {
      words.push_back(word);
    }
  }
  return words;
}

// What follows the names in --help: the value's type or words, its default.
std::string ValueText(const CLI::Option *option) {
  if (!TakesValue(option)) {
    return {};
  }
  const std::vector<std::string> words = ValueWords(option);
  const std::string type = option->get_type_name();
  // A braced list is shown by its words alone, "TEXT:{stretch,pad}" as "stretch|pad". Other types
  // are shown as spelled, so the N of "auto|N" stays visible to the reader although ValueWords
  // drops it.
  const std::string shown =
      type.find(":{") != std::string::npos ? fmt::format("{}", fmt::join(words, "|")) : type;
  std::string text = " \\fI" + Roff(shown) + "\\fR";
  if (!option->get_default_str().empty()) {
    text += " (default: " + Roff(option->get_default_str()) + ")";
  }
  if (option->get_required()) {
    text += " (required)";
  }
  return text;
}

std::string Synopsis(const CLI::App &app, const CLI::App &command) {
  std::string out = ".SH SYNOPSIS\n";
  // The program's page has a fixed synopsis, as its first word is a command and not an argument of
  // its own.
  if (&command == &app) {
    out += ".B quillmere\n\\fICOMMAND\\fR [\\fIOPTIONS\\fR]\n.br\n";
    out += ".B quillmere\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n";
    return out;
  }
  out += ".B quillmere " + Roff(command.get_name()) + "\n";
  std::vector<std::string> parts;
  for (const CLI::Option *option : Options(command, true)) {
    std::string name = "\\fI" + Roff(option->get_name(true)) + "\\fR";
    // An argument that may be given several times gets dots, and an optional one brackets, so an
    // optional repeated FILE reads "[FILE...]".
    if (option->get_items_expected_max() > 1) {
      name += "...";
    }
    parts.push_back(option->get_required() ? name : "[" + name + "]");
  }
  for (const CLI::Option *option : NamedOptions(command)) {
    // Required options are spelled out in the synopsis, since the command fails without them; the
    // rest are covered by "[OPTIONS]".
    if (option->get_required()) {
      // The long name is preferred. front() on the short names is sound because NamedOptions
      // returns only options with at least one dashed name.
      const std::string name = option->get_lnames().empty() ? "-" + option->get_snames().front()
                                                            : "--" + option->get_lnames().front();
      parts.push_back("\\fB" + Roff(name) + "\\fR \\fI" + Roff(option->get_type_name()) + "\\fR");
    }
  }
  parts.emplace_back("[\\fIOPTIONS\\fR]");
  out += fmt::format("{}\n", fmt::join(parts, " "));
  return out;
}

std::string OptionsSection(const CLI::App &app, const CLI::App &command) {
  std::string out;
  const auto positionals = Options(command, true);
  // The heading is written only when something follows it.
  if (!positionals.empty()) {
    out += ".SH ARGUMENTS\n";
    for (const CLI::Option *option : positionals) {
      out += ".TP\n\\fI" + Roff(option->get_name(true)) + "\\fR\n" +
             Roff(option->get_description()) + "\n";
    }
  }
  out += ".SH OPTIONS\n";
  for (const CLI::Option *option : NamedOptions(command)) {
    // ".TP" takes the next line as the tag and what follows as its indented text, so the names and
    // the value must share one line and the description must start a new one.
    out +=
        ".TP\n" + Names(option) + ValueText(option) + "\n" + Roff(option->get_description()) + "\n";
  }
  // Only the program's page lists the commands, each with the first sentence of its description
  // and a pointer to its own page.
  if (&command == &app) {
    out += ".SH COMMANDS\n";
    for (const CLI::App *sub : Subcommands(app)) {
      out += ".TP\n\\fB" + Roff(sub->get_name()) + "\\fR\n" +
             Roff(Summary(sub->get_description())) + "; see \\fB" + Roff(PageName(app, *sub)) +
             "\\fR(1).\n";
    }
  }
  return out;
}

// The sections every page shares: what the program reads and where.
constexpr std::string_view kCommonSections = R"(.SH EXIT STATUS
.TP
.B 0
Success.
.TP
.B 1
The command failed, with one line on standard error saying why; for
\fBvalidate\fR and \fBcheck\-flashes\fR, also a check that failed.
.TP
.B 2
A usage error: an unknown command or option, or a value out of its range.
.TP
.B 128+N
Stopped by signal N (Ctrl\-C is 130); a render so stopped keeps the frames
so far as a shorter video.
.SH FILES
.TP
.I $XDG_CONFIG_HOME/quillmere/quillmere.ini
The four display switches that \fBplay\fR's keys 1\-4 toggle; pass it to
\fB\-\-settings\fR to get the same look in a video.
.TP
.I /usr/@MODULE_DIR@/libquillmere.so
The visual module, looked for next to the program first, then in
\fI../@MODULE_DIR@/\fR relative to it; \fB\-\-module\fR names another.
.TP
.I /usr/share/quillmere/quillmere\-validate.exe
The Windows checker that \fBvalidate\fR runs under Wine for a 32\-bit
Windows module (\fBQuillmere.svp\fR beside it).
.TP
.I /usr/share/quillmere/web/
The browser page: \fBquillmere.html\fR opens from disk; the rest is a
static site for any web server.
.SH ENVIRONMENT
.TP
.B XDG_CONFIG_HOME
Where the settings file lives; \fI~/.config\fR when unset.
.TP
.B HOME
The settings file's folder when \fBXDG_CONFIG_HOME\fR is unset.
.TP
.B SDL_VIDEODRIVER
The window system \fBplay\fR uses (SDL's own variable).
.TP
.B WINEPREFIX
Not read: \fBvalidate\fR runs Wine in a prefix of its own, never the user's.
)";

void CheckExampleOptions(const CLI::App &command, const PageText &text) {
  for (const Example &example : text.examples) {
    std::stringstream words{std::string(example.line)};
    for (std::string word; words >> word;) {
      // Passes over plain words and a lone "-", which stands for standard input or output: in
      // "quillmere render - -o -" only "-o" is looked up.
      if (word.size() < 2 || word[0] != '-') {
        continue;
      }
      // "--fps=60" is looked up as "--fps"; without an equals sign substr keeps the whole word.
      const std::string name = word.substr(0, word.find('='));
      bool known = false;
      // This takes in hidden options as well, so an example may use one that the page itself does
      // not list.
      for (const CLI::Option *option : command.get_options()) {
        known = known || option->check_name(name);
      }
      if (!known && text.command.empty()) {
        continue; // the program's page shows other commands' lines
      }
      if (!known) {
        throw std::logic_error(
            fmt::format("the example '{}' of quillmere-{} uses {}, which it has not", example.line,
                        command.get_name(), name));
      }
    }
  }
}

std::string Examples(const CLI::App &app, const CLI::App &command) {
  // The program's texts are filed under the empty name, whatever name the app object carries.
  const std::string_view name = &command == &app ? std::string_view() : command.get_name();
  const auto text = std::find_if(PageTexts().begin(), PageTexts().end(),
                                 [name](const PageText &page) { return page.command == name; });
  // A command without an entry in PageTexts simply gets no EXAMPLES section.
  if (text == PageTexts().end()) {
    return {};
  }
  // Checked before anything is written, so an unknown option throws out of ManPage and no page
  // text is returned.
  CheckExampleOptions(command, *text);
  std::string out = ".SH EXAMPLES\n";
  for (const Example &example : text->examples) {
    out += ".TP\n.B " + Roff(example.line) + "\n" + Roff(example.says) + "\n";
  }
  return out;
}

std::string SeeAlso(const CLI::App &app, const CLI::App &command) {
  std::vector<std::string> pages;
  // A command's page points to the program's page first and then to its sibling commands, leaving
  // out itself.
  if (&command != &app) {
    pages.emplace_back("\\fBquillmere\\fR(1)");
  }
  for (const CLI::App *sub : Subcommands(app)) {
    if (sub != &command) {
      pages.push_back("\\fB" + Roff(PageName(app, *sub)) + "\\fR(1)");
    }
  }
  pages.emplace_back("\\fBgst\\-inspect\\-1.0\\fR(1) quillmere");
  return ".SH SEE ALSO\n" + fmt::format("{}\n", fmt::join(pages, ",\n"));
}

} // namespace

std::string ManPage(const CLI::App &app, const CLI::App &command, std::string_view version) {
  const std::string name = PageName(app, command);
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string description = command.get_description();
  std::string summary = Summary(description);
  if (&command == &app) {
    // The app's description begins with a line of its own, "quillmere: what
    // it is.": the page's summary.
    const std::size_t lineEnd = description.find('\n');
    // "quillmere: a classic 2D music visualiser." becomes "a classic 2D music visualiser": the
    // name goes because NAME prints it already, and the full stop goes as it does in Summary.
    summary = description.substr(0, lineEnd);
    summary = summary.substr(summary.find(": ") + 2);
    if (summary.ends_with('.')) {
      summary.pop_back();
    }
    // The first line is cut off here so that DESCRIPTION does not say the summary again.
    description = description.substr(lineEnd + 1);
  }
  // The empty third argument is the page's date, so the same command line gives the same page on
  // any day.
  std::string out =
      fmt::format(".TH {} 1 \"\" \"quillmere {}\" \"User Commands\"\n", Roff(upper), Roff(version));
  out += ".SH NAME\n" + Roff(name) + " \\- " + Roff(summary) + "\n";
  out += Synopsis(app, command);
  out += ".SH DESCRIPTION\n" + Roff(description) + "\n";
  out += OptionsSection(app, command);
  std::string common(kCommonSections);
  // Searches from the start after each replacement until no marker is left, so the folder's name
  // must not contain the marker itself, or the loop would not end.
  for (std::size_t at; (at = common.find("@MODULE_DIR@")) != std::string::npos;) {
    // The surrounding text is roff already, so the folder's name has to be escaped before it goes
    // in.
    common.replace(at, std::string_view("@MODULE_DIR@").size(), Roff(QUILLMERE_MODULE_DIR));
  }
  out += common;
  out += Examples(app, command);
  out += SeeAlso(app, command);
  return out;
}

std::string BashCompletion(const CLI::App &app) {
  std::vector<std::string> commands;
  std::string optionCases;
  std::string valueCases;
  for (const CLI::App *command : Subcommands(app)) {
    commands.push_back(command->get_name());
    std::vector<std::string> names;
    for (const CLI::Option *option : NamedOptions(*command)) {
      for (const std::string &name : option->get_snames()) {
        names.push_back("-" + name);
      }
      for (const std::string &name : option->get_lnames()) {
        names.push_back("--" + name);
      }
      // A flag is offered by name but gets no value arm, so the word after it completes as usual.
      if (!TakesValue(option)) {
        continue;
      }
      std::vector<std::string> spelled;
      for (const std::string &name : option->get_snames()) {
        // The script matches the command and the previous word as one string. The quotes keep the
        // space inside the pattern, as in "render -o" | "render --output".
        spelled.push_back(fmt::format("\"{} -{}\"", command->get_name(), name));
      }
      for (const std::string &name : option->get_lnames()) {
        spelled.push_back(fmt::format("\"{} --{}\"", command->get_name(), name));
      }
      const std::vector<std::string> words = ValueWords(option);
      const std::string type = option->get_type_name();
      const std::string pattern = fmt::format("{}", fmt::join(spelled, " | "));
      if (!words.empty()) {
        valueCases += fmt::format(
            "    {})\n      COMPREPLY=($(compgen -W \"{}\" -- \"$cur\"))\n      return ;;\n",
            pattern, fmt::join(words, " "));
      } else if (type.rfind("INT", 0) == 0 || type.rfind("UINT", 0) == 0 ||
                 type.rfind("FLOAT", 0) == 0 || type == "N" || type == "MS" || type == "S") {
        // For a number there is nothing to suggest, and returning keeps the script from falling
        // through to file names. Types matched by neither branch get no arm and do complete as
        // files, which suits paths. The rfind calls with position 0 test how the type's name
        // begins.
        valueCases += fmt::format("    {})\n      return ;;\n", pattern);
      }
    }
    // One arm per command sets the words offered once the current word starts with a dash.
    optionCases +=
        fmt::format("    {}) options=\"{}\" ;;\n", command->get_name(), fmt::join(names, " "));
  }
  std::vector<std::string> top;
  for (const CLI::Option *option : NamedOptions(app)) {
    for (const std::string &name : option->get_lnames()) {
      top.push_back("--" + name);
    }
  }
  // Doubled braces are fmt's escape for single ones in the script, so a shell brace added here
  // must be doubled too. The value arms come before the option arms and return, so a value is
  // completed before option names or files are considered. Each arm ends with its own line break,
  // which is why "esac" follows its placeholder directly.
  return fmt::format(R"(# bash completion for quillmere, written from the program's own options.

_quillmere() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD - 1]}}
  local command="" options="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${{COMP_WORDS[i]}} in
      {commandlist}) command=${{COMP_WORDS[i]}}; break ;;
    esac
  done
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "{commands} {top}" -- "$cur"))
    return
  fi
  case "$command $prev" in
{values}  esac
  case $command in
{options}  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
}}
complete -F _quillmere quillmere
)",
                     fmt::arg("commandlist", fmt::join(commands, "|")),
                     fmt::arg("commands", fmt::join(commands, " ")),
                     fmt::arg("top", fmt::join(top, " ")), fmt::arg("values", valueCases),
                     fmt::arg("options", optionCases));
}
