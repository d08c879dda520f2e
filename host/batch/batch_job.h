// The job of `render-batch`: its share of a manifest's lines (shard.h),
// each rendered as `render` renders it in a process of its own
// (line_process.h), some at once, skipping what an earlier run already made
// (batch_record.h), with one line of log and one report entry for each
// (batch_report.h).
//
// The manifest is read twice, a piece at a time (batch_manifest.h): once
// for what the lines share, which line owns each output and which paths
// are inputs, kept as 24 bytes a line; then line by line as they are
// rendered, each line's request made only when its turn comes. A manifest of
// a million lines so costs some 24 MB, whatever its size.
#ifndef QUILLMERE_BATCH_BATCH_JOB_H
#define QUILLMERE_BATCH_BATCH_JOB_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_manifest.h"
#include "batch/shard.h"
#include "render/render_job.h"

// H.264's bitstream follows the encoder's thread count, and `auto` would
// count the CPUs of whichever node runs the line: a batch fixes the count,
// so a file is the same on every node and equal to `quillmere render
// --threads 4` of the same input.
inline constexpr int kBatchEncoderThreads = 4;

// Songs rendered at once by default: as many as this machine's CPUs (those
// this process may run on, and no more than a Slurm task's share,
// SLURM_CPUS_PER_TASK) give each the encoder's threads, at least one.
int DefaultBatchJobs(int encoderThreads, const EnvironmentLookup &lookup);

// One line of the manifest, made into its job by the command.
struct BatchItem {
  std::size_t line = 0;            // in the manifest, from 1
  std::string input;               // as written, for messages and the report
  std::filesystem::path inputPath; // where it is read from, absolute
  std::string outputName;          // inside the folder, as named or made
  bool namedFromInput = false;     // the manifest names no output
  RenderRequest request;           // its options
  // Every render option the command line and the line gave, as given: the
  // record's, so that no option can change the file without the record.
  std::string options;
  std::string problem; // why the line cannot run; empty when it can
};

// What the command makes of a line: its output's name alone (throws when
// the line cannot say), and the whole item.
struct BatchLines {
  std::function<std::string(const ManifestLine &)> outputName;
  std::function<BatchItem(const ManifestLine &)> item;
};

struct BatchSettings {
  std::filesystem::path manifest;
  std::filesystem::path folder;
  Shard shard;
  int jobs = 1;       // songs at once
  bool force = false; // the command line's --force
};

// What the first reading found.
struct ManifestSurvey {
  std::size_t lines = 0;
  std::size_t mine = 0;
  std::vector<std::string> ignoredColumns;
  // Sorted: a hash of each output's name with the line that names it
  // first; a hash of each input's path and of the manifest's.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> outputs;
  std::vector<std::uint64_t> inputs;
};
// A line's input as the batch reads it: a relative one from the
// manifest's folder (an absolute path).
std::filesystem::path InputPath(const std::filesystem::path &manifestFolder,
                                const std::string &input);

ManifestSurvey SurveyManifest(const BatchSettings &settings, const BatchLines &lines);

struct BatchResult {
  std::size_t lines = 0; // of the shard
  std::size_t rendered = 0;
  std::size_t done = 0; // by an earlier run
  std::size_t failed = 0;
  int signal = 0; // the signal that stopped the batch, or 0
  std::filesystem::path report;
};

// Renders the shard's lines, up to settings.jobs at once: one line on
// standard output for each as it ends, and one JSON object a line in the
// shard's report in the folder. A line that fails is reported and the
// others go on; a stopping signal is passed on to the lines running, which
// then write nothing, and no line starts after it. Lines that name the same
// output: the later ones fail; so does one whose output is a line's input or
// the manifest. Throws HostError only when the folder or the report cannot
// be written.
BatchResult RunBatch(const BatchSettings &settings, const ManifestSurvey &survey,
                     const BatchLines &lines);

#endif
