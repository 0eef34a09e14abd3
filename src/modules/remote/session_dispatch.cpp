#include "modules/remote/session_dispatch.hpp"

#include <fmt/format.h>

#include <tuple>

#include "modules/remote/peer/audio.hpp"
#include "modules/remote/tools/captures.hpp"
#include "modules/remote/peer/display_manager.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/tools/languages.hpp"
#include "modules/remote/tools/mode.hpp"
#include "modules/remote/status.hpp"
#include "modules/remote/tools/transcripts.hpp"
#include "modules/remote/peer/virtual_display.hpp"
#include "util/log.hpp"

namespace korvale::remote::session {

namespace {

namespace c = protocol::client;
namespace h = protocol::host;
using protocol::DisplayMode;

using host_app::spawn_with_app;

struct Apply {
  displays::DisplayManager& m;
  const phone_tools::Services& tools;
  using Reply = std::optional<protocol::HostMessage>;

  Reply displays() const { return m.displays_message(); }

  Reply operator()(c::SetDisplayMode& msg) const {
    if (msg.mode == DisplayMode::Focus) (void)m.focus(msg.ordinal);
    else (void)m.set_mode(msg.ordinal, msg.mode);
    return displays();
  }
  Reply operator()(c::SetFollowCursor& msg) const {
    m.follow_cursor = msg.enabled;
    return std::nullopt;
  }
  Reply operator()(c::SetCanvas& msg) const {
    if (auto r = m.set_canvas(msg.on); !r) util::log_raw(fmt::format("remote: set_canvas failed: {}", r.error()));
    return displays();
  }
  Reply operator()(c::SetAudio& msg) const {
    if (auto f = audio::flags()) f->VIEWER_WANTS.store(msg.enabled);
    return displays();
  }
  Reply operator()(c::SetShareAudio& msg) const {
    if (msg.enabled != m.share_audio) {
      m.share_audio = msg.enabled;
      m.sync_audio_owner();
    }
    return std::nullopt;
  }
  Reply operator()(c::Ping& msg) const { return h::Pong{msg.seq}; }
  Reply operator()(c::Quality& msg) const {
    (void)m.apply_quality(msg.loss);
    return std::nullopt;
  }
  Reply operator()(c::SetQuality& msg) const {
    if (msg.level != m.quality) m.quality = msg.level;
    if (auto f = m.focused()) {
      if (auto r = m.retarget(*f, DisplayMode::Focus); !r) {
        util::log_raw(fmt::format("remote: set_quality failed: {}", r.error()));
        status::edit(std::string(status::kQualityFailed));
      }
    } else {
      displays::publish(m.slots(), m.quality, m.canvas());
    }
    return displays();
  }
  Reply operator()(c::AddScreen& msg) const {
    if (auto r = virtual_display::add_from_viewer(msg.preset); !r) {
      util::log_raw(fmt::format("remote: add screen failed: {}", r.error()));
      return h::Notice{"screen_add_failed"};
    }
    return h::ScreensChanged{};
  }
  Reply operator()(c::RemoveScreen& msg) const {
    (void)m.drop_display(msg.display_id);
    (void)virtual_display::remove_from_viewer(msg.display_id);
    return h::ScreensChanged{};
  }
  Reply operator()(c::Captures&) const {
    tools.captures_send_list();
    return std::nullopt;
  }
  Reply operator()(c::CaptureThumb& msg) const {
    tools.captures_send_thumb(msg.id);
    return std::nullopt;
  }
  Reply operator()(c::CaptureCopy& msg) const {
    tools.captures_copy(msg.id);
    return std::nullopt;
  }
  Reply operator()(c::CaptureDelete& msg) const {
    tools.captures_delete(msg.id);
    return std::nullopt;
  }
  Reply operator()(c::Transcripts&) const {
    tools.transcripts_send_list();
    return std::nullopt;
  }
  Reply operator()(c::TranscriptDelete& msg) const {
    tools.transcripts_delete(msg.id);
    return std::nullopt;
  }
  Reply operator()(c::Mode&) const {
    tools.mode_send_state();
    return std::nullopt;
  }
  Reply operator()(c::SetMode& msg) const {
    tools.mode_apply(msg);
    return std::nullopt;
  }
  Reply operator()(c::Languages&) const {
    spawn_with_app([f = tools.languages_send_state](const fw::AppHandle& app) { f(app); });
    return std::nullopt;
  }
  Reply operator()(c::SetLanguages& msg) const {
    spawn_with_app([f = tools.languages_apply, msg](const fw::AppHandle& app) { f(app, msg); });
    return std::nullopt;
  }
  Reply operator()(c::MoveScreen& msg) const {
    if (auto r = virtual_display::set_origin(msg.display_id, msg.x, msg.y); !r) {
      util::log_raw(fmt::format("remote: move screen failed: {}", r.error()));
      return h::Notice{"screen_move_failed"};
    }
    return displays();
  }
  Reply operator()(c::MoveScreens& msg) const {
    std::vector<std::tuple<std::uint32_t, std::int64_t, std::int64_t>> moves;
    for (const auto& s : msg.screens) moves.emplace_back(s.display_id, s.x, s.y);
    if (auto r = virtual_display::set_origins(moves); !r) {
      util::log_raw(fmt::format("remote: move screens failed: {}", r.error()));
      return h::Notice{"screen_move_failed"};
    }
    return displays();
  }
  Reply operator()(c::Describe&) const { return displays(); }
};

}  // namespace

phone_tools::Services phone_tools::Services::defaults() {
  Services t;
  t.captures_send_list = [] { remote::captures::send_list(); };
  t.captures_send_thumb = [](std::uint32_t id) { remote::captures::send_thumb(id); };
  t.captures_copy = [](std::uint32_t id) { remote::captures::copy_to_clipboard(id); };
  t.captures_delete = [](std::uint32_t id) { remote::captures::delete_item(id); };
  t.transcripts_send_list = [] { remote::transcripts::send_list(); };
  t.transcripts_delete = [](const std::string& id) { remote::transcripts::delete_item(id); };
  t.mode_send_state = [] { remote::mode::send_state(); };
  t.mode_apply = [](const protocol::client::SetMode& m) { remote::mode::apply(m); };
  t.languages_send_state = [](const fw::AppHandle& app) { remote::languages::send_state(app); };
  t.languages_apply = [](const fw::AppHandle& app, const protocol::client::SetLanguages& m) {
    remote::languages::apply(app, m.transcribe, m.translate, m.target);
  };
  return t;
}

std::optional<protocol::HostMessage> apply_client_message(displays::DisplayManager& manager,
                                                          protocol::ClientMessage message) {
  const auto t = host_app::services_or_defaults<phone_tools::Services>();
  return std::visit(Apply{manager, t}, message);
}

}  // namespace korvale::remote::session
