#include "lib/service_slots.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "modules/devices/audio/recording.hpp"
#include "modules/dictation/services.hpp"
#include "modules/models/model_memory/model_memory.hpp"
#include "modules/dictation/recordings/commands.hpp"
#include "modules/speech/whisper/pipeline.hpp"
#include "modules/ui/window/overlay.hpp"
#include "util/log.hpp"

namespace korvale_lib::service_slots {

using namespace korvale;

namespace {

struct Check {
  std::vector<std::string> missing;
  template <class F>
  void slot(std::string_view name, const F& fn) {
    if (!fn) missing.emplace_back(name);
  }
};

}  // namespace

std::vector<std::string> empty(const fw::AppHandle& app) {
  Check c;
  {
    const auto s = dictation::services(app);
    c.slot("dictation::Services::take_live_stream", s.take_live_stream);
    c.slot("dictation::Services::load_api_key", s.load_api_key);
    c.slot("dictation::Services::apply_transform", s.apply_transform);
    c.slot("dictation::Services::write_pasteboard", s.write_pasteboard);
    c.slot("dictation::Services::active_prompt_id", s.active_prompt_id);
    c.slot("dictation::Services::append_prompt", s.append_prompt);
    c.slot("dictation::Services::append_draft", s.append_draft);
    c.slot("dictation::Services::stop_speaking", s.stop_speaking);
    c.slot("dictation::Services::type_text", s.type_text);
    c.slot("dictation::Services::erase_typed", s.erase_typed);
    c.slot("dictation::Services::replace_typed", s.replace_typed);
    c.slot("dictation::Services::archive", s.archive);
    c.slot("dictation::Services::now", s.now);
  }
  {
    const auto s = fw::services<recordings::commands::Services>(app);
    c.slot("recordings::commands::Services::transcribe_offline", s.transcribe_offline);
    c.slot("recordings::commands::Services::current_engine_label", s.current_engine_label);
    c.slot("recordings::commands::Services::translate", s.translate);
    c.slot("recordings::commands::Services::open_folder", s.open_folder);
  }
  {
    const auto s = audio::recording::services(app);
    c.slot("audio::recording::Services::microphone_authorized", s.microphone_authorized);
    c.slot("audio::recording::Services::load_settings", s.load_settings);
    c.slot("audio::recording::Services::access_token", s.access_token);
    c.slot("audio::recording::Services::require_installed_stt", s.require_installed_stt);
    c.slot("audio::recording::Services::stt_models", s.stt_models);
    c.slot("audio::recording::Services::locale_for", s.locale_for);
    c.slot("audio::recording::Services::clear_live_stream", s.clear_live_stream);
    c.slot("audio::recording::Services::start_live_session", s.start_live_session);
    c.slot("audio::recording::Services::play_cue", s.play_cue);
  }
  {
    const auto e = whisper::pipeline::services(app);
    c.slot("whisper::pipeline::Services::parakeet", e.parakeet);
    c.slot("whisper::pipeline::Services::whisper_load", e.whisper_load);
    c.slot("whisper::pipeline::Services::whisper_run", e.whisper_run);
  }
  {
    const auto s = window::overlay::services(app);
    c.slot("window::overlay::Services::cancel_dictation", s.cancel_dictation);
  }
  if (fw::services<model_memory::Services>(app).residents.empty())
    c.missing.emplace_back("model_memory::Services::residents");
  return std::move(c.missing);
}

Result<void> require_filled(const fw::AppHandle& app) {
  const auto missing = empty(app);
  if (missing.empty()) return {};
  for (const auto& name : missing) util::logf("", "service slot {} is empty", name);
  return fail(fmt::format("service slots left empty: {}", fmt::join(missing, ", ")));
}

}  // namespace korvale_lib::service_slots
