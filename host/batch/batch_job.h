// The job of `render-batch`: its share of a manifest's lines, each rendered
// as `render` renders it, skipping what an earlier run already made.
//
// Every line belongs to exactly one shard: line i (from 0, in the
// manifest's order) to shard i mod N, so all shards agree on it from the
// manifest alone. A finished output gets a record beside it,
// ".NAME.done", holding the input's path, size and modification time, the
// options that decide the file's bytes, and the output's own size and
// modification time; an output whose record still matches all of these is
// done, anything else is rendered again (over an existing file only with
// --force). The record is written before the output is moved into place, so
// a job stopped between the two leaves a record that no longer matches.
#ifndef QUILLMERE_RENDER_BATCH_JOB_H
#define QUILLMERE_RENDER_BATCH_JOB_H

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "render/render_job.h"

// H.264's bitstream follows the encoder's thread count, and `auto` would
// count the CPUs of whichever node runs the line: a batch fixes the count,
// so a file is the same on every node and equal to `quillmere render
// --threads 4` of the same input.
inline constexpr int kBatchEncoderThreads = 4;

struct Shard {
  int index = 0; // from 0
  int count = 1;
  std::string from; // what chose it, for the first line of the log; empty: all lines
};

// Reads a job engine's index from the environment (lookup: getenv, or a
// test's table): a Slurm array task's SLURM_ARRAY_TASK_ID among
// SLURM_ARRAY_TASK_COUNT (its MIN and STEP too), or a Kubernetes indexed
// Job's JOB_COMPLETION_INDEX among shards (its completions, which the
// environment does not say). given: --shard K/N, which wins. shards: 0 when
// not given. Throws UsageError.
using EnvironmentLookup = std::function<const char *(const char *)>;
Shard ChooseShard(const std::optional<Shard> &given, int shards, const EnvironmentLookup &lookup);

inline bool InShard(std::size_t ordinal, const Shard &shard) {
  return ordinal % static_cast<std::size_t>(shard.count) == static_cast<std::size_t>(shard.index);
}

// One line of the manifest, made into its job by the command.
struct BatchItem {
  std::size_t line = 0;            // in the manifest, from 1
  std::string input;               // as written, for messages and the report
  std::filesystem::path inputPath; // where it is read from
  std::string outputName;          // inside the folder, as named or made
  bool namedFromInput = false;     // the manifest names no output
  std::filesystem::path output;    // the folder / outputName
  RenderRequest request;           // its options; output is `output`
  std::string problem;             // why the line cannot run; empty when it can
};

struct BatchResult {
  std::size_t lines = 0; // of the shard
  std::size_t rendered = 0;
  std::size_t done = 0; // by an earlier run
  std::size_t failed = 0;
  int signal = 0; // the signal that stopped the batch, or 0
  std::filesystem::path report;
};

// Renders the shard's items in order: one line on standard output for each
// as it ends, and one JSON object a line in the shard's report in folder
// (input, output, status: rendered, done, failed or interrupted, seconds,
// error). A line that fails is reported and the next one goes on; a signal
// stops the batch after the line it interrupted, which leaves no file.
// Items that name the same output: the later ones fail. Throws HostError
// only when the folder or the report cannot be written.
BatchResult RunBatch(std::vector<BatchItem> items, const Shard &shard,
                     const std::filesystem::path &folder);

// What decides an output's bytes, as one line of text: its container and
// codecs' settings, the module's, the clip's and the gain's.
std::string DescribeRequest(const RenderRequest &request);

// The report's name in the folder: "render-batch.K-of-N.jsonl".
std::string ReportName(const Shard &shard);

#endif
