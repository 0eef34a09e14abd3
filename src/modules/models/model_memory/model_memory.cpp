#include "modules/models/model_memory/model_memory.hpp"

#include <memory>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "modules/account/settings/io.hpp"
#include "util/text.hpp"

namespace korvale::model_memory {

namespace {

using model_catalog::ModelCategory;
using Duration = std::chrono::steady_clock::duration;

std::vector<ResidentEntry> entries(const fw::AppHandle& app) { return fw::services<Services>(app).residents; }

// Unloads every entry of `category`, in registration order.
void unload_category(const fw::AppHandle& app, std::string_view category) {
  for (const auto& e : entries(app))
    if (e.category == category) e.unload(app);
}

// The idle time of the first entry of `category` that has one.
std::optional<Duration> idle_of(const fw::AppHandle& app, std::string_view category) {
  for (const auto& e : entries(app))
    if (e.category == category)
      if (auto idle = e.idle_for(app)) return idle;
  return std::nullopt;
}

// The report's field for `runtime`, none for a runtime the report has no row for.
std::optional<std::string>* field_of(ResidentIds& ids, std::string_view runtime) {
  if (runtime == "whisper") return &ids.whisper;
  if (runtime == "parakeet") return &ids.parakeet;
  if (runtime == "nemotron") return &ids.nemotron;
  if (runtime == "tts") return &ids.tts;
  if (runtime == "llm") return &ids.llm;
  return nullptr;
}

ResidentModel row(std::string runtime, const std::string& id, const std::vector<model_catalog::CatalogEntry>& entries) {
  auto [label, bytes] = lookup(entries, id);
  return ResidentModel{std::move(runtime), id, std::move(label), bytes};
}

// The idle limit of this pass, none when idle unloading is off.
std::optional<Duration> idle_limit(const fw::AppHandle& app) {
  std::uint32_t minutes = 20;
  if (auto settings = settings::io::settings_load(app)) minutes = settings->model_idle_unload_minutes;
  if (minutes == 0) return std::nullopt;
  return std::chrono::duration_cast<Duration>(std::chrono::minutes(minutes));
}

}  // namespace

Json ResidentModel::to_json() const {
  Json j = Json::object();
  j["runtime"] = runtime;
  j["id"] = id;
  j["label"] = label;
  j["approx_bytes"] = approx_bytes;
  return j;
}

Json MemoryState::to_json() const {
  Json j = Json::object();
  j["stt_model"] = stt_model ? Json(*stt_model) : Json(nullptr);
  j["tts_loaded"] = tts_loaded;
  j["llm_model"] = llm_model ? Json(*llm_model) : Json(nullptr);
  Json rows = Json::array();
  for (const auto& r : resident) rows.push_back(r.to_json());
  j["resident"] = std::move(rows);
  j["total_bytes"] = total_bytes;
  return j;
}

void register_resident(const fw::AppHandle& app, ResidentEntry entry) {
  fw::edit_services<Services>(app, [&entry](Services& s) { s.residents.push_back(entry); });
}

std::pair<std::string, std::uint64_t> lookup(const std::vector<model_catalog::CatalogEntry>& entries,
                                             std::string_view id) {
  for (const auto& e : entries)
    if (e.id == id) return {e.label, e.approx_bytes};
  return {std::string(id), 0};
}

MemoryState build_report(const ResidentIds& ids, const std::vector<model_catalog::CatalogEntry>& stt,
                         const std::vector<model_catalog::CatalogEntry>& tts,
                         const std::vector<model_catalog::CatalogEntry>& llm) {
  MemoryState out;
  if (ids.whisper)
    out.resident.push_back(row("whisper", *ids.whisper, stt));
  else if (ids.parakeet)
    out.resident.push_back(row("parakeet", *ids.parakeet, stt));
  else if (ids.nemotron)
    out.resident.push_back(row("nemotron", *ids.nemotron, stt));
  if (!out.resident.empty()) out.stt_model = out.resident.back().id;
  if (ids.tts) out.resident.push_back(row("tts", *ids.tts, tts));
  out.tts_loaded = ids.tts.has_value();
  if (ids.llm) out.resident.push_back(row("llm", *ids.llm, llm));
  out.llm_model = ids.llm;
  for (const auto& r : out.resident) out.total_bytes += r.approx_bytes;
  return out;
}

Result<MemoryState> models_memory_state(const fw::AppHandle& app) {
  ResidentIds ids;
  for (const auto& e : entries(app))
    if (auto* id = field_of(ids, e.runtime); id && !*id) *id = e.resident_id(app);
  const auto catalogue = model_catalog::current(app);
  return build_report(ids, model_catalog::filter_sorted(catalogue, ModelCategory::Stt), model_catalog::tts(app),
                      model_catalog::filter_sorted(catalogue, ModelCategory::Llm));
}

Result<void> stt_unload(const fw::AppHandle& app) {
  CANCEL_STT_PRELOAD(app).store(true);
  unload_category(app, "stt");
  unloaded(app, "stt");
  return {};
}

Result<void> tts_unload(const fw::AppHandle& app) {
  unload_category(app, "tts");
  unloaded(app, "tts");
  return {};
}

Result<void> llm_unload(const fw::AppHandle& app) {
  unload_category(app, "llm");
  unloaded(app, "llm");
  return {};
}

void sweep_idle_models(const fw::AppHandle& app, const SweeperOptions& options) {
  const auto limit = idle_limit(app);
  if (!limit) return;
  // How far the sweeper's clock is ahead of the states' steady clock.
  const Duration ahead = options.now() - std::chrono::steady_clock::now();
  auto expired = [&](std::optional<Duration> idle) { return idle && *idle + ahead >= *limit; };

  for (std::string_view category : {"stt", "tts", "llm"}) {
    if (!expired(idle_of(app, category))) continue;
    unload_category(app, category);
    unloaded(app, category);
  }
}

namespace {

void schedule_sweep(const fw::WeakAppHandle& weak, std::shared_ptr<const SweeperOptions> options) {
  auto app = weak.upgrade();
  if (!app) return;
  app->runtime().run_after(options->interval, [weak, options] {
    {
      auto live = weak.upgrade();
      if (!live) return;
      sweep_idle_models(*live, *options);
    }
    schedule_sweep(weak, options);
  });
}

}  // namespace

void spawn_idle_sweeper(const fw::AppHandle& app, SweeperOptions options) {
  schedule_sweep(app, std::make_shared<const SweeperOptions>(std::move(options)));
}

// -- load and unload events ------------------------------------------------------------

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
