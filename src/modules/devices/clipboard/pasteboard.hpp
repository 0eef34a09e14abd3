// Plain text on the general pasteboard, and the pasteboard writes of images
// and bundles: the forms in which text and screenshots leave the application.
//
// Every write replaces the whole contents ("NSPasteboard.writeObjects
// returned false" when the system refuses them; the pasteboard is then
// empty). Refusals found before writing leave it untouched. None of these
// posts itself to the main thread: callers of write_text, write_png_items
// and write_single_image run them there; bundles are written from the
// caller's own task. Image decoding happens inside the write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"

namespace korvale::clipboard::pasteboard {

// One text item holding `text` unchanged (an empty text is written too).
Result<void> write_text(const std::string& text);
// The pasteboard's text, or none when it holds no text item.
std::optional<std::string> read_text();
// The change count, read together with the text by callers that want to
// know whether the pasteboard changed since.
int64_t change_count();

}  // namespace korvale::clipboard::pasteboard

namespace korvale::clipboard::bundle {

// The file URL of a path, as the system spells it: "file://" and the
// absolute path (relative paths taken from the working folder; an existing
// folder gets a trailing "/"), every byte outside the letters, digits and
// "-._~!$&'()*+,;=:@/" percent-encoded ("%20" for a space, "%C3%A9" for "é").
// None for an empty path.
std::optional<std::string> file_url(const std::filesystem::path& path);

// One PNG item per buffer, bytes unchanged ("no images to write to clipboard"
// for an empty list).
Result<void> write_png_items(std::vector<std::string> images);
// The image file (format by extension) re-encoded as one PNG item ("open
// image: {}", "encode png: {}").
Result<void> write_single_image(const std::filesystem::path& path);
// In this order: the text (when present and not empty), the first path's
// image as PNG (when asked and it decodes; silently left out otherwise), one
// file URL per path (paths that are not valid UTF-8 left out). "nothing to
// write to clipboard" when the list would be empty.
Result<void> write_bundle_native(const std::vector<std::filesystem::path>& paths, const std::optional<std::string>& text,
                                 bool with_first_image);

}  // namespace korvale::clipboard::bundle
