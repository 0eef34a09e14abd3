// A console reporter that prints, after the runs, how the time of one
// benchmark compares with a baseline measured in the same process (real time,
// or CPU time for single-threaded work on a busy machine).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvale::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string ours, std::string base, std::string label, bool cpu_time = false)
      : ours_(std::move(ours)), base_(std::move(base)), label_(std::move(label)), cpu_time_(cpu_time) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.benchmark_name()] = cpu_time_ ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ours = times_.find(ours_), base = times_.find(base_);
    if (ours != times_.end() && base != times_.end() && base->second > 0)
      std::printf("%s: %.3f\n", label_.c_str(), ours->second / base->second);
  }

 private:
  std::string ours_, base_, label_;
  bool cpu_time_;
  std::map<std::string, double> times_;
};

// The main of a benchmark file that compares `ours` with `base`.
inline int run_with_ratio(int argc, char** argv, std::string ours, std::string base, std::string label,
                          bool cpu_time = false) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ours), std::move(base), std::move(label), cpu_time);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace korvale::bench
