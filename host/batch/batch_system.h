// What the batch's run asks of the system besides its files (those are
// output_folder.h's): the signals that stop it, the CPUs it may use, and
// whether its standard error is a terminal.
#ifndef QUILLMERE_BATCH_BATCH_SYSTEM_H
#define QUILLMERE_BATCH_BATCH_SYSTEM_H

#include <memory>

// SIGINT, SIGTERM, SIGHUP and SIGQUIT (and the end of a child) held while
// this lives, and taken between looks at the songs running: a stop is
// passed on to their processes, which then write nothing, instead of
// ending the batch at once.
class StopSignals {
public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

  // A stopping signal that came, waiting at most waitMs for one; 0: none.
  int Take(int waitMs);

private:
  struct Mask;
  std::unique_ptr<Mask> previous_;
};

// The CPUs this process may run on.
int UsableCpus();

bool ErrorsGoToTerminal();

#endif
