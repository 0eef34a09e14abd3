#include "modules/library/screenshot/import.hpp"

#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "media/image/image.hpp"
#include "modules/library/screenshot/paths.hpp"
#include "modules/library/screenshot/store.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/json_read.hpp"
#include "util/log.hpp"

namespace korvale::screenshot::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogArea = "import";

// Builds the record of a freshly written image, emits it, and answers its id.
uint32_t announce(const fw::AppHandle& app, std::string_view event, uint32_t id, const WrittenImage& w) {
  store::ScreenshotItem item{id,
                             paths::path_text(w.image_path),
                             paths::path_text(w.thumb_path),
                             store::now_secs(),
                             w.width,
                             w.height};
  app.emit(event, item.to_json());
  return id;
}

std::string_view event_for(const std::optional<std::string>& source) {
  return store::is_draft(source) ? "draft://screenshot-added" : "screenshot://imported";
}

// One image of a call: hold the folder for writing, reserve an id, then
// decode and write on the blocking pool, and announce it, all before the
// hold ends: a promotion or deletion of the folder comes wholly before or
// wholly after the image. The outer error ends the whole call (also a prompt
// deleted meanwhile: "prompt {id} not found"); the inner one skips the image.
Result<Result<uint32_t>> import_one(const fw::AppHandle& app, const fs::path& folder, std::string_view event,
                                    std::function<Result<platform::Image>()> decode) {
  auto held = store::hold_for_writing(folder);
  if (!held) return fail(held.error());
  auto reservation = store::reserve_id(folder);
  if (!reservation) return fail(reservation.error());
  const uint32_t id = reservation->id();
  auto written = store::on_blocking_pool<WrittenImage>(app, [decode = std::move(decode), folder, id]() -> Result<WrittenImage> {
    auto img = decode();
    if (!img) return std::unexpected(img.error());
    return write_decoded_image(*img, folder, id);
  });
  // The original is on disk (or the attempt failed): the id may go back.
  reservation->release();
  if (!written) return std::unexpected(written.error());
  if (!*written) return Result<uint32_t>(std::unexpected((*written).error()));
  return Result<uint32_t>(announce(app, event, id, **written));
}

}  // namespace

Result<fs::path> import_dir(const fw::AppHandle& app, const std::optional<std::string>& source) {
  if (!store::is_draft(source)) return store::ensure_dir(app);
  auto dir = store::draft_screenshots_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto held = store::hold_for_writing(*dir);
  if (!held) return fail("mkdir draft: " + held.error().substr(held.error().starts_with("mkdir: ") ? 7 : 0));
  return *dir;
}

Result<WrittenImage> write_decoded_image(const platform::Image& image, const fs::path& folder, uint32_t id) {
  WrittenImage w{paths::original_path(folder, id), paths::thumb_path(folder, id), image.width, image.height};
  // The thumbnail is scaled and encoded beside the original's encoding, which
  // takes most of the time; the files are still written original first.
  Result<std::string> thumb = fail("not made");
  const auto make_thumb = [&image, &thumb] {
    auto small = image::thumbnail(image);
    thumb = small ? image::encode_webp_lossless(*small) : Result<std::string>(std::unexpected(small.error()));
  };
  std::jthread thumbnailer;
  try {
    thumbnailer = std::jthread(make_thumb);
  } catch (const std::system_error&) {
    make_thumb();  // no thread to be had: one after the other
  }
  auto webp = image::encode_webp_lossless(image);
  if (thumbnailer.joinable()) thumbnailer.join();
  if (!webp) return fail("save webp: " + webp.error());
  if (auto ok = util::atomic_write(w.image_path, *webp); !ok) return fail("save webp: " + ok.error());
  if (!thumb) return fail("save thumb: " + thumb.error());
  if (auto ok = util::atomic_write(w.thumb_path, *thumb); !ok) return fail("save thumb: " + ok.error());
  return w;
}

Result<std::vector<uint32_t>> screenshot_import_bytes(const fw::AppHandle& app, std::vector<ImportedImage> items,
                                                      std::optional<std::string> source) {
  auto folder = import_dir(app, source);
  if (!folder) return std::unexpected(folder.error());
  const std::string_view event = event_for(source);
  std::vector<uint32_t> ids;
  for (auto& item : items) {
    auto bytes = util::base64_decode_strict(paths::strip_data_url_prefix(item.b64));
    std::string().swap(item.b64);  // hold one image's text at a time
    if (!bytes) {
      util::logf(kLogArea, "base64 decode failed: {}", bytes.error());
      continue;
    }
    auto shared = std::make_shared<std::string>(std::move(*bytes));
    auto r = import_one(app, *folder, event, [shared]() -> Result<platform::Image> {
      auto img = image::decode_sniffed(*shared);
      std::string().swap(*shared);
      if (!img) return fail("decode bytes: " + img.error());
      return img;
    });
    if (!r) return std::unexpected(r.error());
    if (!*r) {
      util::logf(kLogArea, "decode skip: {}", r->error());
      continue;
    }
    ids.push_back(**r);
  }
  return ids;
}

Result<std::vector<uint32_t>> screenshot_import_files(const fw::AppHandle& app, std::vector<std::string> file_paths,
                                                      std::optional<std::string> source) {
  auto folder = import_dir(app, source);
  if (!folder) return std::unexpected(folder.error());
  const std::string_view event = event_for(source);
  std::vector<uint32_t> ids;
  for (const auto& given : file_paths) {
    const fs::path path(given);
    if (!paths::ext_is_accepted(path)) continue;
    auto r = import_one(app, *folder, event, [path, given]() -> Result<platform::Image> {
      auto img = image::decode_file(path);
      if (!img) return fail(fmt::format("decode {}: {}", given, img.error()));
      return img;
    });
    if (!r) return std::unexpected(r.error());
    if (!*r) {
      util::logf(kLogArea, "skipping {}: {}", given, r->error());
      continue;
    }
    ids.push_back(**r);
  }
  return ids;
}

}  // namespace korvale::screenshot::import
