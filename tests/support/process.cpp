/*
 * Starts a program with posix_spawn, waits for it to end and returns its exit code with what it
 * wrote. The child gets the test's own environment with the requested changes applied, and its
 * output and errors go to files in a temporary folder. One loop reaps the child, enforces the time
 * limit and calls the watch; the files are read after that loop.
 */
#include "process.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "temp_folder.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Environment(const EnvironmentChanges &changes) {
  std::map<std::string, std::string> variables;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Splits at the first '=', so A=b=c gives the name A and the value b=c.
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) {
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  for (const auto &[name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto &[name, value] : variables) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

// The pointers reach into the strings of texts, which must outlive them and stay unchanged; the
// closing null ends the array as posix_spawn expects.
std::vector<char *> Pointers(std::vector<std::string> &texts) {
  std::vector<char *> pointers;
  for (std::string &text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

} // namespace

ProcessResult RunProcess(const std::vector<std::string> &argv,
                         const EnvironmentChanges &environment, double timeoutSeconds,
                         const std::function<bool()> &watch) {
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = Environment(environment);
  const std::vector<char *> args = Pointers(arguments);
  const std::vector<char *> envp = Pointers(variables);

  // Output goes through files: no pipe to fill up and block the child.
  TempFolder capture;
  const fs::path outFile = capture / "out";
  const fs::path errFile = capture / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ProcessResult result;
  if (spawned != 0) {
    result.err = "cannot start " + argv[0];
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000));
  int status = 0;
  bool watching = static_cast<bool>(watch);
  for (;;) {
    // With a time limit or an unfinished watch, this returns 0 at once while the child runs;
    // otherwise it blocks until the child ends.
    const pid_t done = waitpid(pid, &status, timeoutSeconds > 0.0 || watching ? WNOHANG : 0);
    if (done == pid) {
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (done < 0 && errno != EINTR) {
      break;
    }
    if (timeoutSeconds > 0.0 && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie remains; exitCode keeps its -1.
      waitpid(pid, &status, 0);
      break;
    }
    if (watching) {
      watching = !watch();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Has to come before the return, when the destructor of capture deletes both files.
  result.out = ReadFileBytes(outFile);
  result.err = ReadFileBytes(errFile);
  return result;
}
