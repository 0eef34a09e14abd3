// Import of pasted, dropped and phone images into the draft or the active
// prompt: each image becomes an ordinary stored screenshot (lossless WebP
// original, thumbnail, event with its ScreenshotItem).
//
// Images of one call are taken strictly in order, one decoded image at a
// time; each takes its id through store::reserve_id, so parallel imports and
// captures into one folder never share an id. Decoding and encoding run on
// the blocking pool. A bad item is skipped with one line on standard error
// ("[korvale import] …") and takes no id; nothing of it is left on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "platform/image.hpp"
#include "util/json_fields.hpp"

namespace korvale::screenshot::import {

// One image handed in: base64 of an encoded image file, optionally behind a
// data-URL header. `mime` is read and not used: the format is recognised
// from the bytes. JSON: {"b64": string, "mime": string|null (may be absent)}
// or the array [b64, mime].
struct ImportedImage {
  std::string b64;
  std::optional<std::string> mime;

  static constexpr std::string_view json_name = "ImportedImage";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("b64", &ImportedImage::b64),
      util::optional("mime", &ImportedImage::mime)};
};

// What writing one image produced.
struct WrittenImage {
  std::filesystem::path image_path;
  std::filesystem::path thumb_path;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The target folder, created when missing: "draft" → the draft's folder
// ("mkdir draft: {}"), else store::ensure_dir (which may make a prompt active).
Result<std::filesystem::path> import_dir(const fw::AppHandle& app, const std::optional<std::string>& source);

// Writes a decoded image as "screenshot-{id}.webp" and its thumbnail, each
// through a ".partial" sibling and a rename ("save webp: {}", "save thumb: {}";
// the original stays when only the thumbnail fails). Blocking.
Result<WrittenImage> write_decoded_image(const platform::Image& image, const std::filesystem::path& folder,
                                         uint32_t id);

// Imports base64 items; answers the new ids in import order.
Result<std::vector<uint32_t>> screenshot_import_bytes(const fw::AppHandle& app, std::vector<ImportedImage> items,
                                                      std::optional<std::string> source);
// Imports image files (extension png, jpg, jpeg or webp; others skipped
// silently), each decoded in the format its extension names.
Result<std::vector<uint32_t>> screenshot_import_files(const fw::AppHandle& app, std::vector<std::string> paths,
                                                      std::optional<std::string> source);

}  // namespace korvale::screenshot::import
