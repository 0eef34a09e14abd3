#include "modules/capture/annotation/annotation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "framework/process.hpp"
#include "media/image/image.hpp"
#include "modules/library/screenshot/paths.hpp"
#include "modules/library/screenshot/store.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/regular_file.hpp"

namespace korvale::annotation {

namespace fs = std::filesystem;
namespace paths = screenshot::paths;
namespace store = screenshot::store;

namespace {

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// One lock per screenshot layer (keyed by the annotations file's path), so
// two saves of one screenshot never share their ".partial" files.
std::shared_ptr<std::mutex> layer_lock(const fs::path& json_path) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(mu);
  for (auto it = locks.begin(); it != locks.end();) it = it->second.expired() ? locks.erase(it) : std::next(it);
  auto& weak = locks[json_path.lexically_normal().string()];
  auto m = weak.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    weak = m;
  }
  return m;
}

// Writes bytes to a new file (truncating), flushed to disk; removes it on failure.
Result<void> write_file(const fs::path& path, std::string_view bytes) {
  auto created = util::create_fresh(path, 0644);
  if (!created) return fail(util::open_error_text(created.error()));
  const int fd = created->release();
  if (auto written = util::write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(path.c_str());
    return fail(util::open_error_text(written.error()));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string e = errno_text();
    ::unlink(path.c_str());
    return fail(e);
  }
  return {};
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

Result<fs::path> dir_for_source(const fw::AppHandle& app, const std::optional<std::string>& source) {
  return store::folder_for_source(app, source);
}

Result<fs::path> annotation_json_path(const fw::AppHandle& app, const std::optional<std::string>& source, uint32_t id) {
  auto dir = dir_for_source(app, source);
  if (!dir) return std::unexpected(dir.error());
  return paths::annotations_json_path(*dir, id);
}

Result<fs::path> annotated_image_path(const fw::AppHandle& app, const std::optional<std::string>& source, uint32_t id) {
  auto dir = dir_for_source(app, source);
  if (!dir) return std::unexpected(dir.error());
  return paths::annotated_path(*dir, id);
}

Result<void> decode_png_data_url_to_webp(std::string_view data, const fs::path& path) {
  auto bytes = util::base64_decode_strict(paths::strip_data_url_prefix(data));
  if (!bytes) return fail("decode png: " + bytes.error());
  auto img = image::decode(*bytes, image::Format::Png);
  if (!img) return fail("decode png bytes: " + img.error());
  std::string().swap(*bytes);
  auto webp = image::encode_webp_lossless(*img);
  if (!webp) return fail("save webp: " + webp.error());
  if (auto w = write_file(path, *webp); !w) return fail("save webp: " + w.error());
  return {};
}

Result<std::string> annotation_save(const fw::AppHandle& app, uint32_t id, std::string json, std::string png_base64,
                                    std::optional<std::string> source) {
  // The folder is resolved once: a switch of the active prompt meanwhile
  // cannot split one save across two prompts.
  auto dir = dir_for_source(app, source);
  if (!dir) return std::unexpected(dir.error());
  const fs::path json_path = paths::annotations_json_path(*dir, id);
  const fs::path image_path = paths::annotated_path(*dir, id);
  const fs::path thumb = paths::thumb_path(*dir, id);
  const fs::path original = paths::original_path(*dir, id);
  // The folder first (not removed meanwhile; a deleted prompt's is refused,
  // never made again), then the layer.
  auto held = store::hold_for_writing(*dir);
  if (!held) return std::unexpected(held.error());
  auto lock_of_layer = layer_lock(json_path);
  std::lock_guard lock(*lock_of_layer);

  std::error_code ec;

  if (auto w = util::atomic_write(json_path, json); !w) {
    const std::string& e = w.error();
    if (e.starts_with("rename: ")) return fail("rename json: " + e.substr(8));
    auto colon = e.find(": ");
    return fail("write json: " + (colon == std::string::npos ? e : e.substr(colon + 2)));
  }

  const fs::path image_partial = util::partial_path(image_path);
  auto converted = store::on_blocking_pool<std::monostate>(app, [data = std::move(png_base64), image_partial]() -> Result<std::monostate> {
    if (auto r = decode_png_data_url_to_webp(data, image_partial); !r) return std::unexpected(r.error());
    return std::monostate{};
  });
  if (!converted) return std::unexpected(converted.error());
  if (!*converted) return std::unexpected(converted->error());
  fs::rename(image_partial, image_path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(image_partial, ignored);
    return fail("rename image: " + ec.message());
  }

  auto size = store::on_blocking_pool<image::Size>(app, [image_path, thumb]() -> Result<image::Size> {
    auto img = image::decode_file(image_path);
    if (!img) return fail("open annotated: " + img.error());
    auto small = image::thumbnail(*img);
    if (!small) return fail("save thumb: " + small.error());
    auto bytes = image::encode_webp_lossless(*small);
    if (!bytes) return fail("save thumb: " + bytes.error());
    if (auto w = util::atomic_write(thumb, *bytes); !w) return fail("save thumb: " + w.error());
    return image::Size{img->width, img->height};
  });
  if (!size) return std::unexpected(size.error());
  if (!*size) return std::unexpected(size->error());

  store::ScreenshotItem item{id, paths::path_text(original), paths::path_text(thumb), store::now_secs(),
                             (*size)->width, (*size)->height};
  app.emit("screenshot://updated", item.to_json());
  return paths::path_text(image_path);
}

Result<Json> annotation_load(const fw::AppHandle& app, uint32_t id, std::optional<std::string> source) {
  auto path = annotation_json_path(app, source, id);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  (void)fs::status(*path, ec);
  if (ec) return Json(nullptr);
  auto read = util::read_file(*path);
  if (!read) return fail("read annotations: " + read.error());
  std::string text = std::move(*read);
  if (fw::process::lossy_utf8(text) != text) return fail("read annotations: stream did not contain valid UTF-8");
  return Json(std::move(text));
}

Result<void> annotation_clear(const fw::AppHandle& app, uint32_t id, std::optional<std::string> source) {
  auto dir = dir_for_source(app, source);
  if (!dir) return std::unexpected(dir.error());
  const fs::path json_path = paths::annotations_json_path(*dir, id);
  const fs::path image_path = paths::annotated_path(*dir, id);
  auto lock_of_layer = layer_lock(json_path);
  std::lock_guard lock(*lock_of_layer);
  std::error_code ec;
  if (present(json_path) && !fs::remove(json_path, ec) && ec) return fail("remove json: " + ec.message());
  if (present(image_path) && !fs::remove(image_path, ec) && ec) return fail("remove annotated image: " + ec.message());
  app.emit("annotation://cleared", Json(id));
  return {};
}

}  // namespace korvale::annotation
