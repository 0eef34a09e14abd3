// The annotation layer of a screenshot: the front end's drawing document,
// stored byte for byte beside the screenshot, and the flattened rendering
// (the screenshot with the drawing burned in) as the annotated image. The
// original image is never changed; the thumbnail is remade from every save.
//
// Files, in the screenshot's folder (the draft's or the active prompt's):
//   screenshot-N-annotations.json   the document (never parsed here)
//   screenshot-N-annotated.webp     the rendering, lossless WebP
// both written through a ".partial" sibling and a rename.
//
// Saves and clears of one screenshot run one after another; PNG decoding,
// WebP encoding and the thumbnail run on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::annotation {

// "draft" → the draft's screenshots folder; anything else → the active
// prompt's ("no active prompt" when none is; no prompt is made active).
// Creates nothing.
Result<std::filesystem::path> dir_for_source(const fw::AppHandle& app, const std::optional<std::string>& source);
Result<std::filesystem::path> annotation_json_path(const fw::AppHandle& app, const std::optional<std::string>& source,
                                                   uint32_t id);
Result<std::filesystem::path> annotated_image_path(const fw::AppHandle& app, const std::optional<std::string>& source,
                                                   uint32_t id);

// Base64 PNG text (optionally a data URL) → a lossless WebP file at `path`
// (written directly; callers pass a ".partial" sibling and rename it).
// Errors "decode png: {}", "decode png bytes: {}" (only PNG is accepted; the
// size cap applies), "save webp: {}". Blocking.
Result<void> decode_png_data_url_to_webp(std::string_view data, const std::filesystem::path& path);

// ---- Command bodies ------------------------------------------------------------

// Stores the document and the rendering, remakes the thumbnail, emits
// "screenshot://updated"; answers the annotated image's path.
Result<std::string> annotation_save(const fw::AppHandle& app, uint32_t id, std::string json, std::string png_base64,
                                    std::optional<std::string> source);
// The stored document's text, or null when there is none.
Result<Json> annotation_load(const fw::AppHandle& app, uint32_t id, std::optional<std::string> source);
// Removes both layer files; emits "annotation://cleared" with the id.
Result<void> annotation_clear(const fw::AppHandle& app, uint32_t id, std::optional<std::string> source);

}  // namespace korvale::annotation
