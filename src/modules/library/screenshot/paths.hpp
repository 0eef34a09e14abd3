// File names of a screenshot folder, and reading an id back from a name.
//
// One screenshot with id N (decimal, no leading zeros when written) is:
//   screenshot-N.webp               the original, lossless WebP (its name alone
//                                   makes the screenshot exist)
//   screenshot-N-thumb.webp         the thumbnail, fits 256 × 256
//   screenshot-N-annotated.webp     the original with the drawing burned in
//   screenshot-N-annotations.json   the front end's drawing document
//   tmp-capture-N.png               a capture being converted
// Only original names carry an id; nothing else counts as a screenshot.
//
// Pure functions; only `resolve_existing` looks at the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::screenshot::paths {

std::filesystem::path original_path(const std::filesystem::path& folder, uint32_t id);
std::filesystem::path thumb_path(const std::filesystem::path& folder, uint32_t id);
std::filesystem::path annotated_path(const std::filesystem::path& folder, uint32_t id);
std::filesystem::path annotations_json_path(const std::filesystem::path& folder, uint32_t id);
std::filesystem::path tmp_capture_path(const std::filesystem::path& folder, uint32_t id);

// The image to hand out for a screenshot: the annotated image when it exists,
// else the original when it exists, else none. Existence follows links; a
// failed query counts as missing.
std::optional<std::filesystem::path> resolve_existing(const std::filesystem::path& folder, uint32_t id);

// The id of an original's file name: "screenshot-" + an optional "+" and
// decimal digits (leading zeros allowed, at most 4294967295) + ".webp"; the
// "-thumb" and "-annotated" names and anything else give none. Case matters.
std::optional<uint32_t> parse_id(std::string_view file_name);

// True for the extensions "png", "jpg", "jpeg", "webp" in any letter case.
bool ext_is_accepted(const std::filesystem::path& path);

// The payload of a data URL ("data:…,<payload>"); other text unchanged.
std::string_view strip_data_url_prefix(std::string_view text);

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace korvale::screenshot::paths
