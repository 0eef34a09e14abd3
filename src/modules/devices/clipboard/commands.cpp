#include "modules/devices/clipboard/commands.hpp"

#include <fmt/core.h>

#include "framework/transport.hpp"
#include "modules/devices/clipboard/drag.hpp"
#include "modules/devices/clipboard/pasteboard.hpp"
#include "modules/library/screenshot/paths.hpp"
#include "modules/library/screenshot/store.hpp"
#include "platform/drag.hpp"
#include "platform/pasteboard.hpp"
#include "util/base64.hpp"

namespace korvale::clipboard::commands {

namespace fs = std::filesystem;
namespace paths = screenshot::paths;

namespace {

// Runs a pasteboard write on the main thread and answers its result.
Result<void> on_main(const fw::AppHandle& app, std::function<Result<void>()> write) {
  auto r = app.call_on_main(std::move(write));
  if (!r) return std::unexpected(r.error());
  return *r;
}

// The files of `ids` in `folder`, in order, skipping ids without one.
std::vector<fs::path> resolve_all(const fs::path& folder, const std::vector<uint32_t>& ids) {
  std::vector<fs::path> out;
  for (uint32_t id : ids)
    if (auto p = paths::resolve_existing(folder, id)) out.push_back(std::move(*p));
  return out;
}

Json pasteboard_picture() {
  Json items = Json::array();
  for (const auto& i : platform::pasteboard().items()) {
    switch (i.kind) {
      case platform::PasteboardItem::Kind::Text: items.push_back(Json{{"type", "text"}, {"text", i.data}}); break;
      case platform::PasteboardItem::Kind::Png:
        items.push_back(Json{{"type", "png"}, {"base64", util::base64_encode(i.data)}});
        break;
      case platform::PasteboardItem::Kind::FileUrl: items.push_back(Json{{"type", "file_url"}, {"url", i.data}}); break;
    }
  }
  return Json{{"change_count", platform::pasteboard().change_count()}, {"items", std::move(items)}};
}

Json drags_picture() {
  Json out = Json::array();
  for (const auto& s : platform::drag_sessions().recorded()) {
    Json items = Json::array();
    for (const auto& i : s.items)
      items.push_back(Json{{"url", i.url}, {"frame", Json::array({i.frame.x, i.frame.y, i.frame.width, i.frame.height})}});
    out.push_back(Json{{"window", s.window}, {"items", std::move(items)}, {"operation", s.operation}});
  }
  return out;
}

}  // namespace

Result<void> clipboard_write_text(const fw::AppHandle& app, std::string text) {
  return on_main(app, [&text] { return pasteboard::write_text(text); });
}

Result<void> clipboard_write_images(const fw::AppHandle& app, std::vector<std::string> images) {
  std::vector<std::string> decoded;
  decoded.reserve(images.size());
  for (auto& text : images) {
    auto bytes = util::base64_decode_strict(text);
    if (!bytes) return fail("decode image: " + bytes.error());
    decoded.push_back(std::move(*bytes));
    std::string().swap(text);
  }
  return on_main(app, [&decoded] { return bundle::write_png_items(std::move(decoded)); });
}

Result<uint64_t> clipboard_write_file_bundle(std::vector<std::string> given) {
  if (given.empty()) return fail("no files to copy");
  std::vector<fs::path> files(given.begin(), given.end());
  if (auto r = bundle::write_bundle_native(files, std::nullopt, true); !r) return std::unexpected(r.error());
  return given.size();
}

Result<uint64_t> clipboard_write_prompt_bundle(const fw::AppHandle& app, std::vector<uint32_t> ids,
                                               std::optional<std::string> text, std::optional<bool> include_first_image,
                                               std::optional<std::string> source) {
  auto folder = screenshot::store::folder_for_source(app, source);
  if (!folder) return std::unexpected(folder.error());
  const auto files = resolve_all(*folder, ids);
  if (auto r = bundle::write_bundle_native(files, text, include_first_image.value_or(false)); !r)
    return std::unexpected(r.error());
  return files.size();
}

Result<uint64_t> clipboard_copy_draft_paths(const fw::AppHandle& app, std::vector<uint32_t> ids,
                                            std::optional<std::string> source) {
  auto folder = drag::screenshot_drag_dir(app, source);
  if (!folder) return std::unexpected(folder.error());
  const auto files = resolve_all(*folder, ids);
  if (files.empty()) return fail("no screenshots to copy");
  std::string joined;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i) joined += "  ";
    joined += paths::path_text(files[i]);
  }
  if (auto r = on_main(app, [&joined] { return pasteboard::write_text(joined); }); !r) return std::unexpected(r.error());
  return files.size();
}

Result<void> clipboard_start_file_drag(const fw::AppHandle& app, std::string window_label, uint32_t id) {
  auto folder = screenshot::store::active_screenshots_dir(app);
  if (!folder) return std::unexpected(folder.error());
  auto file = paths::resolve_existing(*folder, id);
  if (!file) return fail(fmt::format("screenshot {} not found in {}", id, paths::path_text(*folder)));
  return drag::start_file_drag(app, window_label, paths::path_text(*file));
}

Result<void> clipboard_start_draft_drag(const fw::AppHandle& app, std::string window_label, uint32_t id,
                                        std::optional<std::string> source) {
  auto folder = drag::screenshot_drag_dir(app, source);
  if (!folder) return std::unexpected(folder.error());
  auto file = paths::resolve_existing(*folder, id);
  if (!file) return fail(fmt::format("screenshot {} not found in {}", id, paths::path_text(*folder)));
  return drag::start_draft_drag_paths(app, window_label, {paths::path_text(*file)});
}

Result<void> clipboard_start_draft_drag_multi(const fw::AppHandle& app, std::string window_label,
                                              std::vector<uint32_t> ids, std::optional<std::string> source) {
  auto folder = drag::screenshot_drag_dir(app, source);
  if (!folder) return std::unexpected(folder.error());
  std::vector<std::string> texts;
  for (const auto& f : resolve_all(*folder, ids)) texts.push_back(paths::path_text(f));
  return drag::start_draft_drag_paths(app, window_label, texts);
}

Result<void> clipboard_start_paths_drag(const fw::AppHandle& app, std::string window_label,
                                        std::vector<std::string> given) {
  if (given.empty()) return fail("no files to drag");
  return drag::start_draft_drag_paths(app, window_label, given);
}

void register_platform_inputs(const fw::AppHandle& app) {
  fw::transport::register_platform_input(app, "pasteboard", [](const fw::AppHandle&, const Json& args) -> Result<Json> {
    if (args.is_object() && args.value("refuse_next", false) == true) platform::testing::pasteboard::refuse_next_write();
    return pasteboard_picture();
  });
  fw::transport::register_platform_input(app, "drags", [](const fw::AppHandle&, const Json&) -> Result<Json> {
    return drags_picture();
  });
}

}  // namespace korvale::clipboard::commands
