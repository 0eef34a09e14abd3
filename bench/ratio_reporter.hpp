// A console reporter that prints, after the usual table, the time of one
// benchmark divided by that of its baseline from the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace korvale::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string ours, std::string base, std::string label)
      : ours_(std::move(ours)), base_(std::move(base)), label_(std::move(label)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ours = times_.find(ours_), base = times_.find(base_);
    if (ours != times_.end() && base != times_.end() && base->second > 0)
      std::printf("%s: %.2f\n", label_.c_str(), ours->second / base->second);
  }

 private:
  std::string ours_, base_, label_;
  std::map<std::string, double> times_;
};

// The main of a benchmark file that compares `ours` with `base`.
inline int run_with_ratio(int argc, char** argv, std::string ours, std::string base, std::string label) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ours), std::move(base), std::move(label));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace korvale::bench
