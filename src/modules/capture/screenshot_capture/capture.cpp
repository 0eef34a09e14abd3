#include "modules/capture/screenshot_capture/capture.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "framework/process.hpp"
#include "framework/transport.hpp"
#include "modules/devices/audio/recording.hpp"
#include "modules/devices/clipboard/pasteboard.hpp"
#include "platform/display_map/display_map.hpp"
#include "modules/library/draft/draft.hpp"
#include "media/image/image.hpp"
#include "modules/ui/native_window/native_window.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/library/screenshot/import.hpp"
#include "modules/library/screenshot/paths.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/ui/window/main_window.hpp"
#include "modules/ui/window/screenshots_panel.hpp"
#include "platform/desktop.hpp"
#include "platform/screenshot_tool.hpp"
#include "util/numeric.hpp"
#include "util/utf8.hpp"

namespace korvale::screenshot::capture {

namespace fs = std::filesystem;
namespace tool = platform::screenshot_tool;

namespace {

constexpr std::string_view kMainLabel = "main";

// A window that was visible before the tool ran, so it comes back afterwards.
std::shared_ptr<fw::Window> hide_if_visible(const fw::AppHandle& app, std::string_view label) {
  auto w = app.window(label);
  if (!w || !w->is_visible()) return nullptr;
  (void)native_window::order_out_inactive(app, *w);
  return w;
}

// "{program}: {reason}" of the process runner as "screencapture: {reason}".
std::string start_failure(const std::string& program, const std::string& error) {
  const std::string prefix = program + ": ";
  std::string_view reason = error;
  if (reason.starts_with(prefix)) reason.remove_prefix(prefix.size());
  return fmt::format("screencapture: {}", reason);
}

// Runs the tool; the picture exists afterwards, or the outcome's error text.
Result<void> run_tool(const fw::AppHandle& app, std::optional<uint32_t> display, const fs::path& tmp) {
  const std::string out = tmp.string();
  if (!util::valid_utf8(out)) return fail("non-utf8 output path");
  auto inv = tool::prepare(screencapture_args(display, out));
  fw::process::Options opts;
  opts.timeout = TOOL_TIMEOUT;
  opts.env = inv.env;
  auto ran = store::on_blocking_pool<fw::process::Output>(
      app, [argv = inv.argv, opts]() -> Result<fw::process::Output> { return fw::process::run(argv, opts); });
  if (!ran) return fail(fmt::format("screencapture: {}", ran.error()));
  if (!*ran) return fail(start_failure(inv.argv.front(), ran->error()));
  const fw::process::Output& result = **ran;
  if (!result.success()) return fail(fmt::format("screencapture exited with {}", result.status_text()));
  std::error_code ec;
  if (!fs::exists(tmp, ec)) return fail(std::string(display ? NO_IMAGE : CANCELLED));
  return {};
}

void show_panel_detached(const fw::AppHandle& app) {
  if (window::panels::show_screenshots_panel(app)) window::panels::set_screenshots_detached(app, true);
}

Json args_picture(const std::vector<std::string>& args) {
  Json a = Json::array();
  for (const auto& s : args) a.push_back(s);
  return a;
}

Result<Json> screencapture_input(const fw::AppHandle&, const Json& args) {
  if (!args.is_object() && !args.is_null()) return fail("screencapture: expected an object");
  if (args.is_object() && args.value("clear", false) == true) tool::clear();
  if (args.is_object() && args.contains("region")) {
    const Json& r = args["region"];
    if (r.is_null()) {
      tool::set_pick(std::nullopt);
    } else {
      if (!r.is_array() || r.size() != 4) return fail("screencapture: \"region\" must be [x, y, width, height] or null");
      double v[4];
      const char* names[4] = {"x", "y", "width", "height"};
      for (size_t i = 0; i < 4; ++i) {
        if (!r[i].is_number()) return fail(fmt::format("screencapture: invalid {}: expected a number", names[i]));
        const bool size = i >= 2;
        auto ok = util::check_range(r[i].get<double>(), size ? 1 : -1000000, size ? 100000 : 1000000,
                                    std::string(names[i]));
        if (!ok) return fail("screencapture: " + ok.error());
        v[i] = *ok;
      }
      tool::set_pick(platform::Rect{v[0], v[1], v[2], v[3]});
    }
  }
  Json runs = Json::array();
  for (const auto& run : tool::runs())
    runs.push_back(Json{{"args", args_picture(run.args)}, {"region", run.region ? Json(*run.region) : Json(nullptr)}});
  return Json{{"runs", std::move(runs)}};
}

}  // namespace

Services Services::defaults() {
  Services h;
  h.recording_position = [](const fw::AppHandle& app) -> std::optional<float> {
    auto state = app.state<audio::recording::AudioState>();
    if (!state) return std::nullopt;
    return state->get().recording_position_s();
  };
  h.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return h;
}

std::vector<std::string> screencapture_args(std::optional<uint32_t> display, const std::string& output) {
  return {display ? fmt::format("-D{}", *display) : std::string("-i"), "-t", "png", output};
}

Result<Stored> capture_held(const fw::AppHandle& app, const fs::path& folder, std::optional<uint32_t> display) {
  std::error_code ec;
  std::optional<store::IdReservation> reservation;
  uint64_t removals = 0;
  {
    // Makes the folder (never a deleted prompt's) and takes the id; not held
    // across the tool, which waits for the user.
    auto held = store::hold_for_writing(folder);
    if (!held) return std::unexpected(held.error());
    auto r = store::reserve_id(folder);
    if (!r) return std::unexpected(r.error());
    reservation.emplace(std::move(*r));
    removals = store::removals_of(folder);
  }
  const uint32_t id = reservation->id();
  const fs::path tmp = paths::tmp_capture_path(folder, id);

  auto main_window = hide_if_visible(app, kMainLabel);
  auto panel = hide_if_visible(app, window::panels::PANEL_LABEL);
  services(app).pause(TOOL_PAUSE);
  // A leftover of an earlier run under this id must not pass for a new picture.
  fs::remove(tmp, ec);
  auto produced = run_tool(app, display, tmp);
  if (panel) (void)native_window::order_front_inactive(app, *panel);
  if (main_window && !produced) (void)native_window::order_front_inactive(app, *main_window);

  // Held from here until the caller has written what goes with the picture
  // (the draft's token): a promotion, clearing or deletion of the folder
  // comes wholly before or wholly after. One that came while the tool was
  // open took the tool's picture with it (or made its write fail), unless the
  // tool wrote into the folder made anew: then the picture is stored there.
  auto held = store::hold_for_writing(folder);
  const bool removed = store::removals_of(folder) != removals;
  const bool picture = held && produced && fs::exists(tmp, ec);
  if (!picture) {
    fs::remove(tmp, ec);  // whatever a failed tool left behind
    if (!held) return std::unexpected(held.error());
    if (removed) return fail(std::string(FOLDER_REMOVED));
    return std::unexpected(produced ? std::string(display ? NO_IMAGE : CANCELLED) : produced.error());
  }
  auto converted = store::on_blocking_pool<import::WrittenImage>(app, [tmp, folder, id]() -> Result<import::WrittenImage> {
    auto img = image::decode_file(tmp);
    if (!img) return fail("open png: " + img.error());
    auto written = import::write_decoded_image(*img, folder, id);
    if (!written) return written;
    std::error_code rm;
    fs::remove(tmp, rm);
    return written;
  });
  reservation->release();
  if (!converted) return std::unexpected(converted.error());
  if (!*converted) return std::unexpected(converted->error());
  const import::WrittenImage& w = **converted;
  return Stored{store::ScreenshotItem{id, paths::path_text(w.image_path), paths::path_text(w.thumb_path),
                                      store::now_secs(), w.width, w.height},
                std::move(*held)};
}

Result<store::ScreenshotItem> capture_to(const fw::AppHandle& app, const fs::path& folder,
                                         std::optional<uint32_t> display) {
  auto stored = capture_held(app, folder, display);
  if (!stored) return std::unexpected(stored.error());
  return std::move(stored->item);
}

void copy_to_clipboard(const fw::AppHandle& app, const fs::path& image) {
  auto written = app.call_on_main([image] { return clipboard::bundle::write_single_image(image); });
  if (!written) return;  // the main thread is gone: nothing more to do
  if (!*written) app.emit("draft://paste-failed", Json(written->error()));
}

Result<store::ScreenshotItem> capture_into(const fw::AppHandle& app, std::optional<uint32_t> display) {
  if (!settings::io::is_onboarded(app)) {
    (void)window::main_window::show_main_window(app);
    return fail(std::string(NOT_ONBOARDED));
  }
  auto active = prompts::storage::active_prompt_id(app);
  if (!active) return std::unexpected(active.error());
  const Services h = services(app);

  if (*active) {
    auto folder = store::ensure_dir(app);
    if (!folder) return std::unexpected(folder.error());
    // Read before the tool: the moment the capture was asked for.
    const std::optional<float> snap = h.recording_position(app);
    auto item = capture_to(app, *folder, display);
    if (!item) return item;
    if (snap && h.recording_position(app)) {
      audio::recording::note_snap(app, item->id, *snap);
      app.emit("screenshot://deferred", item->to_json());
    } else {
      app.emit("screenshot://added", item->to_json());
    }
    app.emit("screenshots-panel://preview", Json(item->id));
    copy_to_clipboard(app, item->path);
    show_panel_detached(app);
    return item;
  }

  auto folder = store::draft_screenshots_dir(app);
  if (!folder) return std::unexpected(folder.error());
  auto stored = capture_held(app, *folder, display);
  if (!stored) return std::unexpected(stored.error());
  // The token goes in under the hold the picture was stored under, so a
  // promotion takes both or neither.
  const store::ScreenshotItem item = std::move(stored->item);
  (void)draft::append_text_held(app, fmt::format("@screenshot-{}", item.id));
  stored->hold.release();
  copy_to_clipboard(app, item.path);
  app.emit("draft://screenshot-added", item.to_json());
  app.emit("screenshots-panel://preview", Json(item.id));
  show_panel_detached(app);
  return item;
}

uint32_t display_under_pointer() {
  // The desktop always knows its pointer, so no fallback is needed here.
  const platform::Point p = platform::desktop().pointer();
  return display_map::ordinal_containing(p.x, p.y).value_or(1);
}

Result<Json> screenshot_capture(const fw::AppHandle& app) {
  auto item = capture_into(app, std::nullopt);
  if (!item) return std::unexpected(item.error());
  return item->to_json();
}

Result<Json> screenshot_capture_display(const fw::AppHandle& app) {
  auto item = capture_into(app, display_under_pointer());
  if (!item) return std::unexpected(item.error());
  return item->to_json();
}

void register_platform_inputs(const fw::AppHandle& app) { fw::transport::register_platform_input(app, "screencapture", &screencapture_input); }

}  // namespace korvale::screenshot::capture
