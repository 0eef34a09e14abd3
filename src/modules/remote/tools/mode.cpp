#include "modules/remote/tools/mode.hpp"

#include <fmt/format.h>

#include "modules/models/model_memory/model_memory.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/session.hpp"
#include "modules/account/settings/io.hpp"
#include "util/log.hpp"

namespace korvale::remote::mode {

namespace {

using settings::types::AppMode;
using settings::types::KorvaleSettings;

void log(std::string_view what, std::string_view error) {
  util::log_raw(fmt::format("remote/mode: {}: {}", what, error));
}

}  // namespace

protocol::host::Mode state(const fw::AppHandle& app) {
  auto st = settings::io::settings_load(app);
  return protocol::host::Mode{st && st->mode == AppMode::Cloud, true, std::nullopt};
}

void send_state(const fw::AppHandle& app) { session::push_latest_to_viewer(state(app)); }

void send_state() {
  host_app::spawn_with_app([](const fw::AppHandle& app) { send_state(app); });
}

void apply(const fw::AppHandle& app, bool cloud) {
  bool unreadable = false;
  auto saved = settings::io::update(app, [&](Result<KorvaleSettings> current) -> Result<KorvaleSettings> {
    if (!current) {
      unreadable = true;
      return current;
    }
    current->mode = cloud ? AppMode::Cloud : AppMode::Local;
    if (cloud || current->llm.provider != "local-openai") {
      current->llm.provider = cloud ? "korvale-cloud" : "local";
      current->llm.base_url.clear();
      current->llm.model.clear();
    }
    return current;
  });
  if (unreadable) return;
  if (!saved) log("save failed", saved.error());
  if (cloud) {
    if (auto r = model_memory::stt_unload(app); !r) log("stt unload", r.error());
    if (auto r = model_memory::llm_unload(app); !r) log("llm unload", r.error());
  }
  send_state(app);
}

void apply(const protocol::client::SetMode& message) {
  host_app::spawn_with_app([cloud = message.cloud](const fw::AppHandle& app) { apply(app, cloud); });
}

}  // namespace korvale::remote::mode
