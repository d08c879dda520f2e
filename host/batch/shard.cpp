/*
 * Settles which share of the work this process takes, as an index and a count. ChooseShard asks
 * its sources in order: a shard already parsed by ParseShard, then Slurm's variables, then the
 * indexed Job's, and otherwise the default of one shard holding everything. Whatever the text
 * sources yield is checked so that 0 <= index < count, which InShard's modulo relies on.
 */
#include "batch/shard.h"

#include <charconv>
#include <fmt/format.h>
#include <string_view>

#include "report/errors.h"
#include "report/message_line.h"

namespace {

// A whole number filling all of text, or nothing.
std::optional<long long> WholeNumber(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "3x" parses as 3 and only the
  // test of end refuses it.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

long long Variable(const EnvironmentLookup &lookup, const char *name, long long otherwise,
                   long long least) {
  const char *text = lookup(name);
  if (text == nullptr) {
    return otherwise;
  }
  const std::optional<long long> value = WholeNumber(text);
  // The upper bound keeps the later casts to int in range. The fallback for an unset variable is
  // returned above without these checks.
  if (!value || *value < least || *value > 100000000) {
    throw UsageError(
        fmt::format("{}: '{}' is not a whole number {} or more", name, PrintableText(text), least));
  }
  return *value;
}

Shard SlurmShard(const EnvironmentLookup &lookup, int shards) {
  const long long id = Variable(lookup, "SLURM_ARRAY_TASK_ID", 0, 0);
  const long long least = Variable(lookup, "SLURM_ARRAY_TASK_MIN", 0, 0);
  const long long step = Variable(lookup, "SLURM_ARRAY_TASK_STEP", 1, 1);
  const long long most = Variable(lookup, "SLURM_ARRAY_TASK_MAX", id, 0);
  // Without a count it is worked out from the range: MIN 1, MAX 7 and STEP 2 give (7 - 1) / 2 + 1
  // = 4 tasks, and ID 5 becomes shard 2 of 4.
  const long long count = Variable(lookup, "SLURM_ARRAY_TASK_COUNT", (most - least) / step + 1, 1);
  if (id < least || (id - least) % step != 0 || (id - least) / step >= count) {
    throw UsageError(fmt::format(
        "SLURM_ARRAY_TASK_ID {} is not one of {} tasks from {} in steps of {}: submit the "
        "array as --array=0-{} (scripts/slurm-render does), or give --shard K/N",
        id, count, least, step, count - 1));
  }
  // For Slurm, shards is only a cross-check; the array's own count is used.
  if (shards != 0 && shards != count) {
    throw UsageError(fmt::format("--shards {}: the Slurm array has {} tasks", shards, count));
  }
  return Shard{static_cast<int>((id - least) / step), static_cast<int>(count),
               fmt::format("SLURM_ARRAY_TASK_ID {}", id)};
}

Shard IndexedJobShard(const EnvironmentLookup &lookup, int shards) {
  const long long index = Variable(lookup, "JOB_COMPLETION_INDEX", 0, 0);
  if (shards == 0) {
    throw UsageError("JOB_COMPLETION_INDEX is set, but not how many there are: give --shards "
                     "N, the Job's completions");
  }
  if (index >= shards) {
    throw UsageError(
        fmt::format("JOB_COMPLETION_INDEX {} is not below --shards {}", index, shards));
  }
  return Shard{static_cast<int>(index), shards, fmt::format("JOB_COMPLETION_INDEX {}", index)};
}

} // namespace

std::optional<Shard> ParseShard(const std::string &text) {
  if (text.empty()) {
    return std::nullopt;
  }
  const std::size_t slash = text.find('/');
  const std::string_view view(text);
  const std::optional<long long> index =
      slash == std::string::npos ? std::nullopt : WholeNumber(view.substr(0, slash));
  const std::optional<long long> count =
      slash == std::string::npos ? std::nullopt : WholeNumber(view.substr(slash + 1));
  // A text without a slash arrives here with neither number, and "1/2/3" with no count, as "2/3"
  // is not a whole number. The cap on the count keeps both casts in range.
  if (!index || !count || *count < 1 || *count > 1000000 || *index < 0 || *index >= *count) {
    throw UsageError(
        fmt::format("--shard: '{}' is not K/N with 0 <= K < N, such as 0/4", PrintableText(text)));
  }
  return Shard{static_cast<int>(*index), static_cast<int>(*count), "--shard"};
}

Shard ChooseShard(const std::optional<Shard> &given, int shards, const EnvironmentLookup &lookup) {
  if (given) {
    return *given;
  }
  if (lookup("SLURM_ARRAY_TASK_ID") != nullptr) {
    return SlurmShard(lookup, shards);
  }
  if (lookup("JOB_COMPLETION_INDEX") != nullptr) {
    return IndexedJobShard(lookup, shards);
  }
  // Going on would give every task the default shard, and each would render all the lines.
  if (shards != 0) {
    throw UsageError(fmt::format("--shards {}: no job engine's index is set "
                                 "(SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX); give --shard K/N",
                                 shards));
  }
  return Shard{};
}

std::string ReportName(const Shard &shard) {
  // The count is in the name too, so splits into 4 and into 8 do not share a report.
  return fmt::format("render-batch.{}-of-{}.jsonl", shard.index, shard.count);
}
