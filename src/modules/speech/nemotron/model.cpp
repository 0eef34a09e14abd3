#include "modules/speech/nemotron/model.hpp"

#include <fmt/format.h>

#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/models/model_memory/model_memory.hpp"
#include "modules/models/model_slot/speech_slots.hpp"
#include "modules/speech/nemotron/lifecycle.hpp"
#include "modules/speech/nemotron/state.hpp"
#include "util/ids.hpp"

namespace korvale::nemotron::model {

namespace fs = std::filesystem;
using model_catalog::ModelCategory;
using model_catalog::ModelRuntime;

Result<std::shared_ptr<NemotronModel>> NemotronModel::load(const fs::path& folder, std::string_view locale) {
  speechpack::execution::ModelConfig config;  // level 3, 4 intra-op threads, 1 inter-op thread
  auto handle = speechpack::nemotron::load_handle(folder, config);
  if (!handle) return fail(fmt::format("nemotron load: {}", handle.error().display()));
  auto recognizer = speechpack::nemotron::Nemotron::from_shared(*handle);
  // A single-language model, or a tag outside the model's table, keeps the
  // default prompt.
  (void)recognizer.set_target_lang(locale);
  return std::make_shared<NemotronModel>(std::move(recognizer));
}

Result<void> NemotronModel::feed_chunk(std::span<const float> samples) {
  auto r = recognizer_.transcribe_chunk(samples);
  if (!r) return fail(fmt::format("nemotron chunk: {}", r.error().display()));
  return {};
}

Result<std::string> NemotronModel::decode_full(std::span<const float> samples) {
  recognizer_.reset();
  auto r = recognizer_.transcribe_audio(samples);
  if (!r) return fail(fmt::format("nemotron decode: {}", r.error().display()));
  return std::move(*r);
}

Result<std::shared_ptr<NemotronModel>> loaded_model(const fw::AppHandle& app, std::string_view model_id,
                                                    std::string_view locale, bool announce) {
  std::optional<model_catalog::CatalogEntry> entry;
  for (auto& e : model_catalog::filter_sorted(model_catalog::current(app), ModelCategory::Stt)) {
    if (e.id == model_id && e.runtime == ModelRuntime::Speechpack) {
      entry = std::move(e);
      break;
    }
  }
  if (!entry) return fail(fmt::format("unknown nemotron model: {}", model_id));
  if (!lifecycle::is_installed(app, *entry))
    return fail("Streaming speech model not installed — download one in Settings → Voice.");
  auto dir = state::models_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto folder = util::join_id(*dir, entry->file);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto st = app.state<state::NemotronState>();
  if (!st) return fail("nemotron state poisoned");
  auto& nemotron = st->get();
  model_slot::register_speech_state<state::NemotronState>(app, "nemotron");

  std::shared_ptr<NemotronModel> model;
  {
    model_slot::ModelSlot<NemotronModel>::LoadGuard guard(nemotron.slot);
    model = guard.resident(model_id);
    if (!model) {
      // At most one local speech model is resident.
      model_slot::unload_other_speech_slots(app, "nemotron");
      if (announce) model_memory::load_start(app, "nemotron", model_id);
      auto loaded = NemotronModel::load(*folder, locale);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      model = *loaded;
      // An unload during the load keeps nothing resident and announces nothing.
      if (guard.store(std::string(model_id), model) && announce) model_memory::load_done(app, "nemotron", model_id);
    }
  }
  nemotron.touch();
  return model;
}

}  // namespace korvale::nemotron::model

namespace korvale::nemotron {

Result<void> preload_model(const fw::AppHandle& app, std::string_view model_id, std::string_view locale) {
  if (auto st = app.state<state::NemotronState>(); st && st->get().resident_model() == model_id) return {};
  model_memory::load_start(app, "nemotron", model_id);
  model_memory::stt_preload_pause(app);
  if (model_memory::take_stt_preload_cancel(app)) return {};
  auto model = model::loaded_model(app, model_id, locale, false);
  if (!model) return std::unexpected(std::move(model.error()));
  model_memory::load_done(app, "nemotron", model_id);
  return {};
}

}  // namespace korvale::nemotron
