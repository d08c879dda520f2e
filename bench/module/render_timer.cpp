// The same cases as render_bench, timed by hand for the Windows build, which
// has no Google Benchmark: each case runs for a while to warm up, then for
// several rounds of at least minimum seconds each, and the median round's
// time per call goes into the summary.
//
//   render_timer [--filter=TEXT] [--min-time=SECONDS] [--rounds=N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_cases.h"

namespace {

using Clock = std::chrono::steady_clock;

double TimeRound(const bench::Operation &operation, double minimum) {
  int64_t calls = 0;
  int64_t batch = 1;
  const Clock::time_point start = Clock::now();
  double seconds = 0;
  while (seconds < minimum) {
    for (int64_t i = 0; i < batch; ++i) {
      operation.run();
    }
    calls += batch;
    batch *= 2;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  return seconds * 1e9 / static_cast<double>(calls);
}

} // namespace

int main(int argc, char **argv) {
  std::string filter;
  double minimum = 0.2;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (std::strncmp(arg, "--filter=", 9) == 0) {
      filter = arg + 9;
    } else if (std::strncmp(arg, "--min-time=", 11) == 0) {
      minimum = std::atof(arg + 11);
    } else if (std::strncmp(arg, "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(arg + 9));
    } else {
      std::fprintf(stderr, "usage: %s [--filter=TEXT] [--min-time=SECONDS] [--rounds=N]\n",
                   argv[0]);
      return 1;
    }
  }
  std::vector<bench::Timing> timings;
  for (const bench::Operation &operation : bench::Operations()) {
    if (!filter.empty() && operation.name.find(filter) == std::string::npos) {
      continue;
    }
    operation.setUp();
    TimeRound(operation, minimum / 2); // warm caches and branch history
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
      times.push_back(TimeRound(operation, minimum));
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%-52s %12.2f us\n", operation.name.c_str(), median / 1000.0);
    std::fflush(stdout);
    timings.push_back({operation.name, median});
  }
  bench::PrintSummary(timings);
  return 0;
}
