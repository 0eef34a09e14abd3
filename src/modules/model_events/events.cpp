#include "modules/model_events/events.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "util/text.hpp"

namespace korvale::model_memory {

namespace {

struct PreloadCancel {
  std::atomic<bool> flag{false};
};

struct PreloadPause {
  std::mutex mu;
  std::function<void()> wait;
};

constexpr auto kPreloadPause = std::chrono::milliseconds(10'000);

// KORVALE_STT_PRELOAD_PAUSE_MS (whole milliseconds, at most 10,000) shortens
// the pause for tests that drive the program from outside; anything else
// keeps 10 s.
std::chrono::milliseconds default_pause() {
  const char* v = std::getenv("KORVALE_STT_PRELOAD_PAUSE_MS");
  if (v == nullptr) return kPreloadPause;
  auto ms = util::parse_u64(v);
  if (!ms || *ms > static_cast<std::uint64_t>(kPreloadPause.count())) return kPreloadPause;
  return std::chrono::milliseconds(*ms);
}

void emit_load(const fw::AppHandle& app, std::string_view name, std::string_view runtime, std::string_view model) {
  app.emit(name, LoadEvent{std::string(runtime), std::string(model)}.to_json());
}

}  // namespace

Json LoadEvent::to_json() const {
  Json j = Json::object();
  j["runtime"] = runtime;
  j["model"] = model;
  return j;
}

Json UnloadEvent::to_json() const {
  Json j = Json::object();
  j["category"] = category;
  return j;
}

void load_start(const fw::AppHandle& app, std::string_view runtime, std::string_view model) {
  emit_load(app, "model://load-start", runtime, model);
}

void load_done(const fw::AppHandle& app, std::string_view runtime, std::string_view model) {
  emit_load(app, "model://load-done", runtime, model);
}

void unloaded(const fw::AppHandle& app, std::string_view category) {
  app.emit("model://unloaded", UnloadEvent{std::string(category)}.to_json());
}

std::atomic<bool>& CANCEL_STT_PRELOAD(const fw::AppHandle& app) { return app.state_or_default<PreloadCancel>().flag; }

bool take_stt_preload_cancel(const fw::AppHandle& app) { return CANCEL_STT_PRELOAD(app).exchange(false); }

void set_stt_preload_pause(const fw::AppHandle& app, std::function<void()> wait) {
  auto& cell = app.state_or_default<PreloadPause>();
  std::lock_guard lock(cell.mu);
  cell.wait = std::move(wait);
}

void stt_preload_pause(const fw::AppHandle& app) {
  std::function<void()> wait;
  {
    auto& cell = app.state_or_default<PreloadPause>();
    std::lock_guard lock(cell.mu);
    wait = cell.wait;
  }
  if (wait)
    wait();
  else
    std::this_thread::sleep_for(default_pause());
}

}  // namespace korvale::model_memory
