#include "modules/model_memory/model_memory.hpp"

#include <memory>

#include "modules/local_llm/download.hpp"
#include "modules/model_events/events.hpp"
#include "modules/nemotron/state.hpp"
#include "modules/parakeet/state.hpp"
#include "modules/settings/io.hpp"
#include "modules/tts/types.hpp"
#include "modules/whisper/types.hpp"

namespace korvale::model_memory {

namespace {

using model_catalog::ModelCategory;
using Duration = std::chrono::steady_clock::duration;

// The resident id and idle time of a state, none when it is not managed (or
// when the state's type offers no such reading).
template <class S>
std::optional<std::string> resident_of(const fw::AppHandle& app) {
  auto s = app.state<S>();
  if (!s) return std::nullopt;
  if constexpr (requires(const S& st) { st.resident_model(); })
    return s->get().resident_model();
  else
    return std::nullopt;
}

template <class S>
std::optional<Duration> idle_of(const fw::AppHandle& app) {
  auto s = app.state<S>();
  if (!s) return std::nullopt;
  if constexpr (requires(const S& st) { st.idle(); }) {
    if (auto idle = s->get().idle()) return std::chrono::duration_cast<Duration>(*idle);
    return std::nullopt;
  } else {
    return std::nullopt;
  }
}

template <class S>
void unload_of(const fw::AppHandle& app) {
  if (auto s = app.state<S>()) s->get().unload();
}

using Whisper = whisper::types::WhisperState;
using Parakeet = parakeet::state::ParakeetState;
using Nemotron = nemotron::state::NemotronState;
using Tts = tts::types::TtsState;
using Llm = local_llm::download::LocalLlmState;

void unload_speech(const fw::AppHandle& app) {
  unload_of<Whisper>(app);
  unload_of<Parakeet>(app);
  unload_of<Nemotron>(app);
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
  ids.whisper = resident_of<Whisper>(app);
  ids.parakeet = resident_of<Parakeet>(app);
  ids.nemotron = resident_of<Nemotron>(app);
  ids.tts = resident_of<Tts>(app);
  ids.llm = resident_of<Llm>(app);
  const auto catalogue = model_catalog::current(app);
  return build_report(ids, model_catalog::filter_sorted(catalogue, ModelCategory::Stt), model_catalog::tts(app),
                      model_catalog::filter_sorted(catalogue, ModelCategory::Llm));
}

Result<void> stt_unload(const fw::AppHandle& app) {
  CANCEL_STT_PRELOAD(app).store(true);
  unload_speech(app);
  unloaded(app, "stt");
  return {};
}

Result<void> tts_unload(const fw::AppHandle& app) {
  unload_of<Tts>(app);
  unloaded(app, "tts");
  return {};
}

Result<void> llm_unload(const fw::AppHandle& app) {
  unload_of<Llm>(app);
  unloaded(app, "llm");
  return {};
}

void sweep_idle_models(const fw::AppHandle& app, const SweeperOptions& options) {
  const auto limit = idle_limit(app);
  if (!limit) return;
  // How far the sweeper's clock is ahead of the states' steady clock.
  const Duration ahead = options.now() - std::chrono::steady_clock::now();
  auto expired = [&](std::optional<Duration> idle) { return idle && *idle + ahead >= *limit; };

  std::optional<Duration> speech_idle = idle_of<Whisper>(app);
  if (!speech_idle) speech_idle = idle_of<Parakeet>(app);
  if (!speech_idle) speech_idle = idle_of<Nemotron>(app);
  if (expired(speech_idle)) {
    unload_speech(app);
    unloaded(app, "stt");
  }
  if (expired(idle_of<Tts>(app))) {
    unload_of<Tts>(app);
    unloaded(app, "tts");
  }
  if (expired(idle_of<Llm>(app))) {
    unload_of<Llm>(app);
    unloaded(app, "llm");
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

}  // namespace korvale::model_memory
