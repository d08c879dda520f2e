// The manual pages and the completion script, written from the program's
// own command line.
#include <gtest/gtest.h>

#include <string>

#include "commands/commands.h"
#include "commands/manual.h"

namespace {

// Builds command lines in memory and searches the text ManPage and BashCompletion make from them.
// Two tests use the program's real commands through AddCommands, so a newly added command is
// covered without a change here. The other two define one small command each, to control the
// description or the options exactly. Each test has its own CLI::App, and nothing is parsed.
TEST(Manual, EveryPageHasTheSectionsAManualPageHas) {
  CLI::App app;
  AddCommands(app);
  std::vector<const CLI::App *> pages = {&app};
  // The filter makes CLI11 list the subcommands that are defined; without an argument it lists
  // those parsed, here none.
  for (const CLI::App *command : app.get_subcommands([](const CLI::App *) { return true; })) {
    pages.push_back(command);
  }
  for (const CLI::App *command : pages) {
    const std::string page = ManPage(app, *command, "1.2.3");
    for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                "FILES", "ENVIRONMENT", "EXAMPLES"}) {
      // The newlines on both sides demand a whole heading line, so the word elsewhere in the text
      // doesn't count.
      EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos)
          << command->get_name() << " lacks " << section;
    }
  }
}

TEST(Manual, HiddenOptionsStayOutOfThePageAndTheCompletion) {
  CLI::App app;
  AddCommands(app);
  const CLI::App *render = app.get_subcommand("render");
  const std::string page = ManPage(app, *render, "1.2.3");
  // Finding a visible option first proves the escaped spelling, without which the absence below
  // would prove nothing.
  EXPECT_NE(page.find("\\-\\-fit"), std::string::npos);
  EXPECT_EQ(page.find("\\-\\-pipe\\-limit"), std::string::npos); // a test hook, group ""
  EXPECT_EQ(BashCompletion(app).find("--pipe-limit"), std::string::npos);
}

TEST(Manual, TextIsSetPlainNotObeyedAsRoff) {
  CLI::App app;
  app.description("quillmere: the program.\nIts description.");
  std::string value;
  app.add_subcommand("check-flashes", "Check flashes")
      ->add_option("VIDEO", value, ".so the first line would be a request, \\fB a font")
      ->required();
  const std::string page = ManPage(app, *app.get_subcommand("check-flashes"), "1.0");
  // In roff \& prints nothing but keeps the dot from starting the line, and \e prints a backslash.
  EXPECT_NE(page.find("\n\\&.so the first line would be a request, \\efB a font\n"),
            std::string::npos)
      << page;
}

TEST(Manual, AnExampleWithAnOptionTheCommandLacksFailsTheBuild) {
  // render's examples name --size, --fps, --fit, --start...: a render
  // with -o alone has none of them.
  CLI::App app;
  std::string output;
  app.add_subcommand("render", "Render")->add_option("-o,--output", output, "The video");
  EXPECT_THROW(ManPage(app, *app.get_subcommand("render"), "1.0"), std::logic_error);
}

} // namespace
