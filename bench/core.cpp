// Hot paths of the shell: command lookup, the permission check, and reading
// and writing the settings document. Run: scripts/bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>

#include "framework/acl.hpp"
#include "lib/commands/table.hpp"
#include "modules/account/settings/types.hpp"

namespace {

// Counts heap allocations so a benchmark can report them per iteration.
std::atomic<long> g_allocs{0};

const char* const kNames[] = {"settings_load", "tts_stop", "board_save", "remote_display_set_paused",
                              "TTS_STOP",      "tts",      "x",          "recordings_read_audio"};

void BM_FindCommand(benchmark::State& state) {
  long before = g_allocs.load();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvale_lib::commands::find_command(kNames[i++ % std::size(kNames)]));
  }
  state.counters["allocs/iter"] =
      benchmark::Counter(double(g_allocs.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FindCommand);

// Baseline: a hash map of the same names.
void BM_FindCommandBaselineHashMap(benchmark::State& state) {
  std::unordered_map<std::string, size_t> map;
  for (size_t k = 0; k < korvale_lib::commands::kCommandCount; ++k)
    map.emplace(std::string(korvale_lib::commands::detail::kNames[k]), k);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(std::string(kNames[i++ % std::size(kNames)])));
  }
}
BENCHMARK(BM_FindCommandBaselineHashMap);

void BM_AclCheck(benchmark::State& state) {
  const auto& table = korvale::fw::acl::table();
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.allows("plugin:event|listen", "region-picker-2", korvale::fw::Origin::Local));
    benchmark::DoNotOptimize(table.allows("plugin:window|show", "region-picker-2", korvale::fw::Origin::Local));
  }
}
BENCHMARK(BM_AclCheck);

void BM_SettingsRoundTrip(benchmark::State& state) {
  using namespace korvale::settings::types;
  const std::string text = write_pretty(KorvaleSettings{});
  for (auto _ : state) {
    auto s = read_settings_text(text);
    benchmark::DoNotOptimize(write_compact(*s));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SettingsRoundTrip);

}  // namespace

// Replacement allocation functions (malloc/free underneath); GCC cannot see
// that they pair up and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
