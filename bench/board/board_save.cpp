// A board save with its checkpoint against the bare atomic writes of the same
// files, in one run. Run: scripts/bench (or build/bin/bench_board_save).
//
// A save of a 5 MB scene that replaces a 5 MB scene does, beyond the writes:
// one DOM parse of each scene (the unchanged-check, the live count and the
// compaction share them), a read of the previous scene, of the metadata
// (twice) and of the index, and a listing of the history folder. The counters
// split the time: save_ms, bare_ms (the same four files written atomically),
// parse_ms (one parse of one scene), read_ms (reading and checking the stored
// scene), scan_ms (the unchanged-check and the live count on parsed scenes)
// and ratio = save_ms / bare_ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "framework/app.hpp"
#include "framework/config.hpp"
#include "modules/board/crud.hpp"
#include "modules/board/scene.hpp"
#include "modules/board/storage.hpp"
#include "temp_home.hpp"
#include "util/atomic_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvale;
using Clock = std::chrono::steady_clock;

// About 5 MB: elements of about 200 bytes each, ids tagged so two scenes differ.
std::string big_scene(char tag) {
  std::string s = R"({"type":"excalidraw","version":2,"source":"bench","elements":[)";
  for (int i = 0; s.size() < 5'000'000; ++i) {
    if (i) s += ',';
    s += R"({"id":")";
    s += tag;
    s += std::to_string(i);
    s += R"(","type":"rectangle","x":)" + std::to_string(i % 997) + R"(,"y":)" + std::to_string(i % 991) +
         R"(,"width":120.5,"height":80.25,"angle":0,"strokeColor":"#1e1e1e","backgroundColor":"transparent",)"
         R"("seed":)" + std::to_string(i * 7919) + R"(,"isDeleted":false,"locked":false})";
  }
  return s + R"(],"appState":{"viewBackgroundColor":"#ffffff"},"files":{}})";
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_BoardSaveVsBareWrites(benchmark::State& state) {
  const fs::path root = bench::enter_temp_home();

  fw::Builder b;
  auto built = b.build(fw::Context{fw::korvale_config(), {}});
  if (!built) {
    state.SkipWithError(built.error().c_str());
    return;
  }
  const fw::AppHandle app = built->handle();
  std::uint64_t now = 1'700'000'000;
  board::Clock clock = [&now] { return now; };
  auto summary = board::crud::create_board(app, std::nullopt, clock);
  if (!summary) {
    state.SkipWithError(summary.error().c_str());
    return;
  }
  const std::string id = summary->id;
  const std::string scenes[2] = {big_scene('a'), big_scene('b')};
  (void)board::crud::save_board(app, id, scenes[0], 1, board::SaveOrigin::Local, clock);

  const fs::path bare = root / "bare";
  fs::create_directories(bare / "history");
  const std::string meta = board::storage::read_meta(app, id)->to_pretty();
  const std::string index = board::storage::read_index(app, id).to_compact();

  double save_ms = 0, bare_ms = 0, parse_ms = 0, read_ms = 0, scan_ms = 0;
  int turn = 1;
  for (auto _ : state) {
    now += 11;  // past the coalescing window: every save takes a checkpoint
    const std::string& next = scenes[turn];
    const std::string& prev = scenes[1 - turn];
    turn = 1 - turn;

    auto t0 = Clock::now();
    auto v = board::crud::save_board(app, id, next, 1, board::SaveOrigin::Local, clock);
    save_ms += ms_since(t0);
    if (!v) state.SkipWithError(v.error().c_str());

    t0 = Clock::now();
    (void)util::atomic_write(bare / "history" / ("v" + std::to_string(*v - 1) + ".json"), prev,
                             bare / "history" / "v.partial");
    (void)util::atomic_write(bare / "board.json", next, bare / "board.partial");
    (void)util::atomic_write(bare / "history" / "index.json", index, bare / "history" / "index.partial");
    (void)util::atomic_write(bare / "meta.json", meta, bare / "meta.partial");
    bare_ms += ms_since(t0);

    t0 = Clock::now();
    auto parsed_next = board::scene::parse(next);
    parse_ms += ms_since(t0);

    t0 = Clock::now();
    benchmark::DoNotOptimize(board::crud::load_board(app, id)->size());
    read_ms += ms_since(t0);

    auto parsed_prev = board::scene::parse(prev);
    t0 = Clock::now();
    benchmark::DoNotOptimize(board::scene::same_elements(parsed_prev, parsed_next));
    benchmark::DoNotOptimize(board::scene::count_live_elements(parsed_prev));
    scan_ms += ms_since(t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["save_ms"] = save_ms / n;
  state.counters["bare_ms"] = bare_ms / n;
  state.counters["parse_ms"] = parse_ms / n;
  state.counters["read_ms"] = read_ms / n;
  state.counters["scan_ms"] = scan_ms / n;
  state.counters["ratio"] = bare_ms > 0 ? save_ms / bare_ms : 0;
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_BoardSaveVsBareWrites)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
