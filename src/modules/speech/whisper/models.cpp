#include "modules/speech/whisper/models.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "modules/models/model_memory/model_memory.hpp"
#include "modules/speech/nemotron/lang.hpp"
#include "modules/speech/nemotron/lifecycle.hpp"
#include "modules/speech/nemotron/state.hpp"
#include "modules/speech/parakeet/lifecycle.hpp"
#include "modules/speech/parakeet/state.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/speech/whisper/engine.hpp"
#include "modules/speech/whisper/types.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace korvale::whisper::models {

namespace fs = std::filesystem;
using model_catalog::CatalogEntry;
using model_catalog::ModelRuntime;

Result<fs::path> model_path(const fw::AppHandle& app, std::string_view id) {
  auto dir = nemotron::state::models_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (auto v = util::validate_id(id); !v) return std::unexpected(std::move(v.error()));
  return util::join_id(*dir, fmt::format("ggml-{}.bin", id));
}

Result<fs::path> partial_path(const fw::AppHandle& app, std::string_view id) {
  auto path = model_path(app, id);
  if (!path) return path;
  return fs::path(path->string() + ".partial");
}

std::optional<CatalogEntry> find_stt(const fw::AppHandle& app, std::string_view id) {
  for (auto& e : model_catalog::stt(app))
    if (e.id == id) return e;
  return std::nullopt;
}

bool is_bundle(const CatalogEntry& entry) {
  return entry.runtime == ModelRuntime::SherpaOnnx || entry.runtime == ModelRuntime::Speechpack;
}

bool local_model_installed(const fw::AppHandle& app, std::string_view id) {
  if (auto entry = find_stt(app, id)) {
    if (entry->runtime == ModelRuntime::SherpaOnnx) return parakeet::lifecycle::is_installed(app, *entry);
    if (entry->runtime == ModelRuntime::Speechpack) return nemotron::lifecycle::is_installed(app, *entry);
  }
  auto path = model_path(app, id);
  if (!path) return false;
  std::error_code ec;
  return fs::exists(fs::symlink_status(*path, ec));
}

std::optional<std::string> resolve_stt_model(const fw::AppHandle& app, std::string_view selected) {
  if (local_model_installed(app, selected)) return std::string(selected);
  std::vector<CatalogEntry> installed;
  for (auto& e : model_catalog::stt(app))
    if (local_model_installed(app, e.id)) installed.push_back(std::move(e));
  return pick_best_stt(std::move(installed));
}

std::optional<std::string> pick_best_stt(std::vector<CatalogEntry> entries) {
  if (entries.empty()) return std::nullopt;
  std::stable_sort(entries.begin(), entries.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
    if (a.recommended != b.recommended) return a.recommended;
    if (a.approx_bytes != b.approx_bytes) return a.approx_bytes > b.approx_bytes;
    return a.id < b.id;
  });
  return entries.front().id;
}

std::vector<CatalogEntry> builtin_stt_fallback() { return model_catalog::builtin_stt_rows(); }

CatalogEntry stt_entry(std::string id, std::string label, std::uint64_t approx_bytes, bool recommended,
                       std::int32_t sort_order, std::vector<language::Lang> languages) {
  return model_catalog::stt_entry(std::move(id), std::move(label), approx_bytes, recommended, sort_order,
                                  std::move(languages));
}

std::optional<std::string> base_language(std::string_view setting) {
  if (setting.empty() || setting == "auto") return std::nullopt;
  auto base = setting.substr(0, setting.find('-'));
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

std::string current_engine_label(const fw::AppHandle& app) {
  auto settings = settings::io::settings_load(app);
  if (!settings) return "local";
  if (settings->mode == settings::types::AppMode::Cloud) return "cloud";
  if (auto entry = find_stt(app, settings->whisper_model)) {
    if (entry->runtime == ModelRuntime::SherpaOnnx) return "parakeet";
    if (entry->runtime == ModelRuntime::Speechpack) return "nemotron";
  }
  return "local";
}

Result<void> require_installed_stt(const fw::AppHandle& app, std::string_view id) {
  if (resolve_stt_model(app, id)) return {};
  return fail(fmt::format("Speech model '{}' isn't downloaded yet. Open Settings → Voice → download a model.", id));
}

namespace {

template <class T>
void unload_state(const fw::AppHandle& app) {
  if (auto s = app.state<T>()) s->get().unload();
}

// The Whisper branch of the preload, with the speech-load lock held throughout.
Result<void> preload_whisper(const fw::AppHandle& app, const std::string& id) {
  auto state = app.state<types::WhisperState>();
  if (!state) return std::unexpected(std::move(state.error()));
  auto& whisper = state->get();
  model_slot::ModelSlot<engines::whisper::Context>::LoadGuard guard(whisper.slot);
  if (guard.resident(id)) return {};
  // At most one local speech model is resident.
  guard.clear();
  unload_state<parakeet::state::ParakeetState>(app);
  unload_state<nemotron::state::NemotronState>(app);
  model_memory::load_start(app, "whisper", id);
  model_memory::stt_preload_pause(app);
  if (model_memory::take_stt_preload_cancel(app)) return {};
  auto ctx = engine::load_model(app, id);
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  // An unload during the load keeps nothing resident and announces nothing.
  if (!guard.store(id, std::move(*ctx))) return {};
  model_memory::load_done(app, "whisper", id);
  whisper.touch();
  return {};
}

Result<void> preload(const fw::AppHandle& app) {
  auto settings = settings::io::settings_load(app);
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (settings->mode == settings::types::AppMode::Cloud) return {};
  auto id = resolve_stt_model(app, settings->whisper_model);
  if (!id) return {};
  auto entry = find_stt(app, *id);
  if (entry && entry->runtime == ModelRuntime::SherpaOnnx) return parakeet::preload_model(app, *id);
  if (entry && entry->runtime == ModelRuntime::Speechpack)
    return nemotron::preload_model(app, *id, nemotron::lang::locale_for(settings->transcribe_language));
  return preload_whisper(app, *id);
}

}  // namespace

void preload_stt_model(const fw::AppHandle& app) {
  if (auto r = preload(app); !r) util::logf("stt-preload", "failed: {}", r.error());
}

void spawn_preload_stt_model(const fw::AppHandle& app) {
  app.runtime().spawn_blocking_detached([app] { preload_stt_model(app); });
}

}  // namespace korvale::whisper::models
