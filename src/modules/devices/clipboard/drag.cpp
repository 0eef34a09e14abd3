#include "modules/devices/clipboard/drag.hpp"

#include "framework/window.hpp"
#include "modules/devices/clipboard/pasteboard.hpp"
#include "modules/ui/cursor/watch.hpp"
#include "modules/library/screenshot/store.hpp"
#include "platform/drag.hpp"
#include "util/log.hpp"

namespace korvale::clipboard::drag {

namespace fs = std::filesystem;

namespace {

constexpr double kItemWidth = 96, kItemHeight = 24, kItemStep = 6;

// Finds the window and its native window, then runs the native step on the
// main thread; a failure of the native step is logged under `log_area`.
Result<void> begin_on_main_thread(const fw::AppHandle& app, const std::string& label,
                                  const std::vector<std::string>& paths, std::string_view log_area) {
  auto window = app.window(label);
  if (!window) return fail("no window labelled '" + label + "'");
  auto native = window->native();
  if (!native) return fail("ns_window: " + native.error());
  auto done = app.call_on_main([&app, ns = *native, &paths, log_area]() -> Result<void> {
    auto r = begin_native_file_drag(app, ns, paths);
    if (!r) util::logf(log_area, "begin failed: {}", r.error());
    return r;
  });
  if (!done) {
    const std::string& e = done.error();
    if (e.starts_with("channel: ")) return fail("main-thread " + e);
    return std::unexpected(e);
  }
  return *done;
}

}  // namespace

Result<void> begin_native_file_drag(const fw::AppHandle& app, const std::shared_ptr<platform::NativeWindow>& window,
                                    const std::vector<std::string>& paths) {
  if (!window) return fail("ns_window pointer is null");
  if (!app.on_main_thread()) return fail("not on the main thread");
  // Every headless window has its content view from creation, so "window has
  // no contentView" cannot arise here.
  if (paths.empty()) return fail("no files to drag");
  // The mouse in window points, y measured upward from the window's bottom.
  const platform::Point pointer = platform::desktop().pointer();
  const platform::Rect frame = window->frame();
  const platform::Point mouse{pointer.x - frame.x, frame.y + frame.height - pointer.y};
  platform::DragSession session;
  session.window = window->label();
  session.mouse = mouse;
  session.operation = platform::DRAG_OPERATION_COPY;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto url = bundle::file_url(paths[i]);
    if (!url) return fail("NSURL.absoluteString returned nil");
    const double step = kItemStep * static_cast<double>(i);
    session.items.push_back({std::move(*url), platform::Rect{mouse.x - kItemWidth / 2 + step,
                                                             mouse.y - kItemHeight / 2 - step, kItemWidth, kItemHeight}});
  }
  platform::drag_sessions().begin(std::move(session));
  return {};
}

Result<void> start_draft_drag_paths(const fw::AppHandle& app, const std::string& window_label,
                                    const std::vector<std::string>& paths) {
  if (paths.empty()) return fail("no screenshots to drag");
  const uint64_t token = ++DRAFT_DRAG_TOKEN;
  const bool from_overlay = window_label == OVERLAY_LABEL;
  auto& override_cell = cursor::watch::cells(app).click_through_override;
  if (from_overlay) override_cell.store(1);
  auto r = begin_on_main_thread(app, window_label, paths, "draft-drag");
  if (from_overlay) {
    if (r) {
      fw::WeakAppHandle weak(app);
      app.runtime().run_after(OVERLAY_RESET_DELAY, [token, weak] {
        auto a = weak.upgrade();
        if (a && DRAFT_DRAG_TOKEN.load() == token) cursor::watch::cells(*a).click_through_override.store(0);
      });
    } else {
      override_cell.store(0);
    }
  }
  return r;
}

Result<void> start_file_drag(const fw::AppHandle& app, const std::string& window_label, const std::string& path) {
  return begin_on_main_thread(app, window_label, {path}, "drag");
}

Result<fs::path> screenshot_drag_dir(const fw::AppHandle& app, const std::optional<std::string>& source) {
  if (source && *source == "prompt") return screenshot::store::active_screenshots_dir(app);
  return screenshot::store::draft_screenshots_dir(app);
}

}  // namespace korvale::clipboard::drag
