// The module's frame and its parts under Google Benchmark, native build. After
// the usual report it prints the summary: each case beside one fill of the
// same buffer and beside the straightforward code, from the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

#include "bench_cases.h"

namespace {

// Keeps each case's median over the repetitions (or its only run when there
// is one) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) {
        continue;
      }
      const std::string name = run.run_name.function_name;
      // The adjusted time is in the benchmark's own unit.
      const double ns =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
          medians_[name] = ns;
        }
      } else {
        singles_[name].push_back(ns);
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::vector<bench::Timing> timings;
    for (const std::string &name : order_) {
      if (medians_.count(name) != 0) {
        timings.push_back({name, medians_[name]});
      } else if (singles_.count(name) != 0) {
        timings.push_back({name, singles_[name].front()});
      }
    }
    bench::PrintSummary(timings);
  }

  void Expect(const std::string &name) { order_.push_back(name); }

private:
  std::vector<std::string> order_;
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> singles_;
};

} // namespace

int main(int argc, char **argv) {
  SummaryReporter reporter;
  for (const bench::Operation &operation : bench::Operations()) {
    reporter.Expect(operation.name);
    benchmark::RegisterBenchmark(operation.name.c_str(), [operation](benchmark::State &state) {
      operation.setUp();
      for (auto _ : state) {
        operation.run();
        benchmark::ClobberMemory();
      }
    })->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
