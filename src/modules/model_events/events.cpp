#include "modules/model_events/events.hpp"

namespace korvale::model_memory {

namespace {

struct PreloadCancel {
  std::atomic<bool> flag{false};
};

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

}  // namespace korvale::model_memory
