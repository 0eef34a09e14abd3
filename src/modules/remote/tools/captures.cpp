#include "modules/remote/tools/captures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "media/image/image.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/tools/newest_first.hpp"
#include "modules/remote/session.hpp"
#include "modules/remote/tools/snip.hpp"
#include "modules/library/screenshot/paths.hpp"
#include "modules/library/screenshot/store.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/regular_file.hpp"

namespace korvale::remote::captures {

namespace {

namespace fs = std::filesystem;

void log(std::string_view line) { util::log_raw(fmt::format("remote/captures: {}", line)); }

std::optional<std::string> read_bytes(const fs::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The active prompt's folder, or the failure logged.
std::optional<fs::path> plan_folder(const fw::AppHandle& app) {
  auto dir = screenshot::store::active_screenshots_dir(app);
  if (!dir) {
    log(fmt::format("no plan folder: {}", dir.error()));
    return std::nullopt;
  }
  return std::move(*dir);
}

Result<std::string> png_of(const std::string& bytes) {
  auto picture = image::decode_sniffed(bytes);
  if (!picture) return fail(fmt::format("decode: {}", picture.error()));
  auto png = image::encode_png(*picture);
  if (!png) return fail(fmt::format("encode png: {}", png.error()));
  return std::move(*png);
}

}  // namespace

Result<std::vector<protocol::CaptureItem>> list(const fw::AppHandle& app) {
  auto dir = screenshot::store::active_screenshots_dir(app);
  if (!dir) return fail(dir.error());
  auto shots = screenshot::store::list_in(app, *dir);
  if (!shots) return fail(shots.error());
  std::vector<protocol::CaptureItem> out;
  out.reserve(shots->size());
  for (const auto& s : *shots) out.push_back({s.id, s.width, s.height, s.created_at});
  sort_newest_first(out);
  return out;
}

void send_list(const fw::AppHandle& app) {
  auto items = list(app);
  if (!items) return log(fmt::format("list failed: {}", items.error()));
  session::push_to_viewer(protocol::host::Captures{std::move(*items)});
}

void send_list() {
  host_app::spawn_with_app([](const fw::AppHandle& app) { send_list(app); });
}

void send_thumb(const fw::AppHandle& app, std::uint32_t id) {
  auto dir = plan_folder(app);
  if (!dir) return;
  auto bytes = read_bytes(screenshot::paths::thumb_path(*dir, id));
  if (!bytes) return;
  session::push_to_viewer(protocol::host::CaptureThumb{id, util::base64_encode(*bytes)});
}

void send_thumb(std::uint32_t id) {
  host_app::spawn_with_app([id](const fw::AppHandle& app) { send_thumb(app, id); });
}

void copy_to_clipboard(const fw::AppHandle& app, std::uint32_t id) {
  auto dir = plan_folder(app);
  if (!dir) return;
  std::optional<std::string> bytes;
  if (auto path = screenshot::paths::resolve_existing(*dir, id)) bytes = read_bytes(*path);
  if (!bytes) return session::push_to_viewer(protocol::host::Notice{"capture_missing"});
  auto png = png_of(*bytes);
  Result<void> written = png ? snip::write_pasteboard(std::move(*png)) : fail(png.error());
  if (!written) log(fmt::format("clipboard failed: {}", written.error()));
}

void copy_to_clipboard(std::uint32_t id) {
  host_app::spawn_with_app([id](const fw::AppHandle& app) { copy_to_clipboard(app, id); });
}

void delete_item(const fw::AppHandle& app, std::uint32_t id) {
  if (auto r = screenshot::store::screenshot_delete(app, std::nullopt, id); !r)
    log(fmt::format("delete {}: {}", id, r.error()));
  auto items = list(app);
  if (!items) return log(fmt::format("list after delete failed: {}", items.error()));
  session::push_to_viewer(protocol::host::Captures{std::move(*items)});
}

void delete_item(std::uint32_t id) {
  host_app::spawn_with_app([id](const fw::AppHandle& app) { delete_item(app, id); });
}

}  // namespace korvale::remote::captures
