#include "modules/speech/parakeet/model.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/models/model_memory/model_memory.hpp"
#include "modules/models/model_slot/speech_slots.hpp"
#include "modules/speech/nemotron/state.hpp"
#include "modules/speech/parakeet/lifecycle.hpp"
#include "modules/speech/parakeet/state.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace korvale::parakeet::model {

namespace fs = std::filesystem;
using model_catalog::ModelCategory;
using model_catalog::ModelRuntime;

Result<fs::path> find_onnx(const fs::path& dir, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(fmt::format("read bundle dir: {}", ec.message()));
  std::vector<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!util::valid_utf8(name)) name.clear();
    if (name.find(prefix) != std::string::npos && name.ends_with(".onnx")) found.push_back(it->path());
  }
  std::ranges::stable_partition(found, [](const fs::path& p) {
    return p.filename().string().find("int8") != std::string::npos;
  });
  if (found.empty()) return fail(fmt::format("bundle missing {} .onnx", prefix));
  return found.front();
}

std::atomic<std::size_t>& OfflineModel::destroyed() {
  static std::atomic<std::size_t> count{0};
  return count;
}

OfflineModel::~OfflineModel() { ++destroyed(); }

Result<std::shared_ptr<OfflineModel>> OfflineModel::load(const fs::path& dir) {
  speechpack::offline::OfflineRecognizerConfig config;
  for (auto [prefix, field] : {std::pair{"encoder", &config.encoder}, std::pair{"decoder", &config.decoder},
                               std::pair{"joiner", &config.joiner}}) {
    auto path = find_onnx(dir, prefix);
    if (!path) return std::unexpected(std::move(path.error()));
    *field = path->string();
  }
  std::error_code ec;
  if (!fs::exists(dir / "tokens.txt", ec)) return fail("bundle missing tokens.txt");
  config.tokens = (dir / "tokens.txt").string();
  auto recognizer = speechpack::offline::OfflineRecognizer::create(config);
  if (!recognizer) {
    util::logf("parakeet", "{}", recognizer.error().display());
    // A file of the bundle that can't be read (no regular file, cut short) is
    // named; a bundle the recognizer refuses is the library's refusal.
    if (recognizer.error().kind() == speechpack::error::Error::Kind::IoError)
      return fail(fmt::format("load parakeet: {}", recognizer.error().text()));
    return fail("load parakeet: SherpaOnnxCreateOfflineRecognizer failed");
  }
  return std::make_shared<OfflineModel>(std::move(*recognizer));
}

Result<RawResult> OfflineModel::run(std::span<const float> samples) {
  auto stream = recognizer->create_stream();
  stream->accept_waveform(16000, samples);
  if (auto ok = recognizer->decode(*stream); !ok) return fail(ok.error().display());
  const auto& r = stream->result();
  return RawResult{r.text, r.tokens, r.timestamps};
}

Result<std::shared_ptr<OfflineModel>> recognizer_for(const fw::AppHandle& app, std::string_view model_id,
                                                     bool announce) {
  std::optional<model_catalog::CatalogEntry> entry;
  for (auto& e : model_catalog::filter_sorted(model_catalog::current(app), ModelCategory::Stt)) {
    if (e.id == model_id && e.runtime == ModelRuntime::SherpaOnnx) {
      entry = std::move(e);
      break;
    }
  }
  if (!entry) return fail(fmt::format("unknown parakeet model: {}", model_id));
  auto dir = nemotron::state::models_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (!lifecycle::is_installed(app, *entry))
    return fail("Parakeet model not installed — download one in Settings → Voice.");
  auto bundle = util::join_id(*dir, entry->file);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  auto st = app.state<state::ParakeetState>();
  if (!st) return fail("parakeet state poisoned");
  auto& parakeet = st->get();
  model_slot::register_speech_state<state::ParakeetState>(app, "parakeet");

  std::shared_ptr<OfflineModel> model;
  {
    model_slot::ModelSlot<OfflineModel>::LoadGuard guard(parakeet.slot);
    model = guard.resident(model_id);
    if (!model) {
      // At most one local speech model is resident.
      model_slot::unload_other_speech_slots(app, "parakeet");
      if (announce) model_memory::load_start(app, "parakeet", model_id);
      auto loaded = OfflineModel::load(*bundle);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      model = *loaded;
      // An unload during the load keeps nothing resident and announces nothing.
      if (guard.store(std::string(model_id), model) && announce) model_memory::load_done(app, "parakeet", model_id);
    }
  }
  parakeet.touch();
  return model;
}

}  // namespace korvale::parakeet::model

namespace korvale::parakeet {

Result<void> preload_model(const fw::AppHandle& app, std::string_view model_id) {
  if (auto st = app.state<state::ParakeetState>(); st && st->get().resident_model() == model_id) return {};
  model_memory::load_start(app, "parakeet", model_id);
  model_memory::stt_preload_pause(app);
  if (model_memory::take_stt_preload_cancel(app)) return {};
  auto model = model::recognizer_for(app, model_id, false);
  if (!model) return std::unexpected(std::move(model.error()));
  model_memory::load_done(app, "parakeet", model_id);
  return {};
}

}  // namespace korvale::parakeet
