// One line of the batch rendered in a process of its own, forked from the
// batch before it has rendered anything: each line starts from the state a
// separate `render` starts from (the module's, the libraries', the
// threads'), so its file is the one `render` makes, and a line that crashes
// fails alone. The process is the checker's child process: it dies with the
// batch however the batch ends (kill -9 included), so no song's render runs
// on, holding its partial file, after the batch that started it.
#ifndef QUILLMERE_BATCH_LINE_PROCESS_H
#define QUILLMERE_BATCH_LINE_PROCESS_H

#include <functional>
#include <memory>
#include <string>

#include "batch/output_folder.h"
#include "render/render_job.h"

namespace modulecheck {
class RunningChild;
}

// What the batch hands the process: the request, where its output goes,
// and what its record is to say.
struct LineJob {
  std::size_t line = 0;
  std::string outputName;                 // inside the folder
  std::filesystem::path input;            // absolute
  RenderRequest request;                  // as the command made it
  std::string inputHash;                  // as judged before the render
  std::string source;                     // RecordSource's
  bool overwrite = false;                 // the existing output is to be replaced
  std::shared_ptr<FileDescriptor> folder; // the output's own folder
};

struct LineResult {
  enum class Outcome { Rendered, Failed, Interrupted };
  Outcome outcome = Outcome::Failed;
  std::string error;
  int signal = 0;
  std::string flashes; // the verdict, when rendered
  bool flashesPass = false;
};

class LineProcess {
public:
  // Starts the render. Each line of its warnings goes to warn.
  LineProcess(LineJob job, std::function<void(const std::string &)> warn);
  ~LineProcess();
  LineProcess(const LineProcess &) = delete;
  LineProcess &operator=(const LineProcess &) = delete;

  // Reads what it said, waiting at most waitMs; true once it has ended.
  bool Poll(int waitMs);
  // Passes a stopping signal on: the render then writes nothing.
  void Stop(int signal);
  // Once Poll is true.
  LineResult Result() const;
  const LineJob &Job() const { return job_; }

private:
  LineJob job_;
  std::function<void(const std::string &)> warn_;
  int stop_ = 0;
  LineResult said_; // what the process wrote of its end
  std::unique_ptr<modulecheck::RunningChild> child_;
};

#endif
