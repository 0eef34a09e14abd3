// Key-frame selection over 300 frames against a bare WebP decode of the same
// frames, in one run. Run: scripts/bench (or build/bin/bench_frame_select).
//
// Selection decodes every frame once, scales it to 8 × 8 and hashes it, then
// copies the few kept frames; the decode dominates. Counters: select_ms,
// decode_ms (decoding each frame file, nothing else), hash_ms (the scaling
// and hashing alone, on decoded pixels) and ratio =
// select_ms / decode_ms (target: at most 1.3).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "media/frame_dedup/hash.hpp"
#include "media/frame_dedup/select.hpp"
#include "media/image/image.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvale;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A 640 × 360 frame: a gradient whose scene changes every 25 frames, with a
// small moving block (so frames differ a little inside a scene).
platform::Image frame(int i) {
  platform::Image img;
  img.width = 640;
  img.height = 360;
  img.rgba.resize(size_t(img.width) * img.height * 4);
  const int scene = i / 25;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
      const bool block = x / 40 == uint32_t(i % 16) && y < 40;
      p[0] = static_cast<uint8_t>(block ? 255 : (x * (scene + 1)) / 3);
      p[1] = static_cast<uint8_t>(block ? 0 : (y * (7 - scene % 7)) / 2);
      p[2] = static_cast<uint8_t>((x ^ y) * scene);
      p[3] = 255;
    }
  return img;
}

void BM_SelectVsBareDecode(benchmark::State& state) {
  char tmpl[] = "/tmp/korvale-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  std::vector<fs::path> frames;
  for (int i = 0; i < 300; ++i) {
    frames.push_back(root / "raw" / ("frame-" + std::to_string(10000 + i) + ".webp"));
    fs::create_directories(frames.back().parent_path());
    std::ofstream(frames.back(), std::ios::binary) << *image::encode_webp_lossless(frame(i));
  }
  const frame_dedup::select::Segments speech = {{40.0f, 90.0f}, {200.0f, 230.0f}};
  double select_ms = 0, decode_ms = 0, hash_ms = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& f : frames) benchmark::DoNotOptimize(image::decode_file(f));
    decode_ms = ms_since(t0);
    t0 = Clock::now();
    auto kept = frame_dedup::select::select_frames(frames, speech, 10, 12, root / "kept", 1.0f);
    select_ms = ms_since(t0);
    if (!kept) state.SkipWithError(kept.error().c_str());
    auto one = image::decode_file(frames[0]);
    t0 = Clock::now();
    for (size_t i = 0; i < frames.size(); ++i) benchmark::DoNotOptimize(frame_dedup::hash::ahash_of(*one));
    hash_ms = ms_since(t0);
  }
  state.counters["hash_ms"] = hash_ms;
  state.counters["select_ms"] = select_ms;
  state.counters["decode_ms"] = decode_ms;
  state.counters["ratio"] = select_ms / decode_ms;
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_SelectVsBareDecode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
