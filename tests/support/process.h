// Runs a program from a test: no shell, standard input closed, its output
// and errors caught whole.
#ifndef QUILLMERE_TESTS_PROCESS_H
#define QUILLMERE_TESTS_PROCESS_H

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
  int exitCode = -1; // 128 + the signal when one ended it; -1 when killed at the time limit
  std::string out;
  std::string err;
};

// Changes to the environment: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Runs argv[0] with the rest as its arguments. timeoutSeconds 0: no limit;
// otherwise the program is killed when it runs longer. While it runs, watch
// (when given) is called every few milliseconds until it returns true, to
// look at what the program shows.
ProcessResult RunProcess(const std::vector<std::string> &argv,
                         const EnvironmentChanges &environment = {}, double timeoutSeconds = 0.0,
                         const std::function<bool()> &watch = {});

#endif
