// Which of a manifest's lines a run of `render-batch` renders. Every line
// belongs to exactly one shard: line i (from 0, in the manifest's order) to
// shard i mod N, so all shards agree on it from the manifest alone.
#ifndef QUILLMERE_BATCH_SHARD_H
#define QUILLMERE_BATCH_SHARD_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

struct Shard {
  int index = 0; // from 0
  int count = 1;
  std::string from; // what chose it, for the first line of the log; empty: all lines
};

// "K/N" with 0 <= K < N, as --shard gives it; nothing for an empty text.
// Throws UsageError.
std::optional<Shard> ParseShard(const std::string &text);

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

// The shard's report's name in the folder: "render-batch.K-of-N.jsonl".
std::string ReportName(const Shard &shard);

#endif
