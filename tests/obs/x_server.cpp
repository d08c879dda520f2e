/*
 * Forks and execs Xvfb, then blocks until the child reports its display number over a pipe; the
 * destructor terminates and reaps that child.
 */
#include "x_server.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

XServer::XServer(const std::string &screen) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    problem_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Gone with the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Xvfb writes the display it took to the pipe, once it is ready.
    dup2(fds[1], 3);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen.c_str(),
           static_cast<char *>(nullptr));
    _exit(127);
  }
  // With the parent's write end open, read() would never see end of file when Xvfb exits early.
  close(fds[1]);
  if (pid_ < 0) {
    problem_ = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    return;
  }
  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  char c = 0;
  // The 10 s limit applies to each byte, not the whole number.
  while (poll(&wait, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    problem_ = "Xvfb did not start (is the xvfb package installed?)";
    return;
  }
  display_ = ":" + number;
}

XServer::~XServer() {
  // After a failed pipe or fork pid_ is -1, and kill(-1) would signal every process the user may
  // signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}
