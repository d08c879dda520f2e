// The shard's report: one JSON object a line, flushed as each line ends so
// that a job cut short still tells what it finished. Locked while the shard
// runs: a second run of the same shard at the same time is refused.
#ifndef QUILLMERE_BATCH_BATCH_REPORT_H
#define QUILLMERE_BATCH_BATCH_REPORT_H

#include <cstddef>
#include <filesystem>
#include <string>

#include "batch/output_folder.h"

// One line's end, as the report and the log give it.
struct ReportEntry {
  std::size_t line = 0;
  std::string input, output;
  const char *status = "failed"; // rendered, done, failed or interrupted
  double seconds = 0.0;
  std::string error; // empty: none
  // The flash check of the output: whether it passes, and its verdict in
  // words ("passes the flash guideline: ..."); empty when there is no output.
  std::string flashes;
  bool flashesPass = false;
};

// {"line":..,"input":..,"output":..,"status":..,"seconds":..,"error":..,
//  "flashes":{"passes":..,"verdict":..} or null}
std::string ReportLine(const ReportEntry &entry);

class BatchReport {
public:
  // Opens file in the folder dir, locked. Throws HostError.
  BatchReport(int dir, std::filesystem::path file);
  void Add(const ReportEntry &entry);

private:
  std::filesystem::path file_;
  FileDescriptor fd_;
};

#endif
