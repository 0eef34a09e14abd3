// The image pipeline: decoding PNG, JPEG and WebP into RGBA pixels, lossless
// WebP and PNG encoding, and thumbnails.
//
// Every decoder reads the image's size from its header first and refuses an
// image wider or taller than MAX_SIDE before any pixel memory is taken:
// "image too large: {w}x{h} (at most 16383 per side)". Decoded images are
// `platform::Image` (RGBA, rows top down).
//
// These calls do heavy CPU work: run them on the blocking pool, never on an
// async worker or the main thread.
//
// Thread-safety: pure functions; the codecs keep no shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "platform/image.hpp"

namespace korvale::image {

// The largest side a lossless WebP can hold, and so the largest we accept.
inline constexpr uint32_t MAX_SIDE = 16383;
// Thumbnails fit inside THUMB_BOX × THUMB_BOX.
inline constexpr uint32_t THUMB_BOX = 256;

enum class Format { Png, Jpeg, Webp };

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The format recognised from the leading bytes (signatures), if any.
std::optional<Format> sniff(std::string_view bytes);
// The format named by a path's extension ("png"; "jpg", "jpeg"; "webp"),
// letters in any case; none for other or missing extensions.
std::optional<Format> format_from_extension(const std::filesystem::path& path);

// "image too large: …" when a side exceeds MAX_SIDE; an error for 0.
Result<void> check_size(Size size);

// The size declared by the header of encoded bytes of the given format.
Result<Size> header_size(std::string_view bytes, Format format);

// Decodes bytes of the given format (size checked against the cap first).
Result<platform::Image> decode(std::string_view bytes, Format format);
// Decodes bytes whose format is recognised from the bytes themselves.
Result<platform::Image> decode_sniffed(std::string_view bytes);
// Reads a file and decodes it in the format its extension names. Errors of
// the read itself read "{system error}".
Result<platform::Image> decode_file(const std::filesystem::path& path);
// The size from a file's header only (format by extension); reads no more of
// the file than the header needs.
Result<Size> file_header_size(const std::filesystem::path& path);

// How hard the lossless WebP encoder works: `compact` gives files of the size
// cwebp's defaults give (for screenshots kept and handed to agents); `fast`
// about twice the size of text images in a fraction of the time (for bulk
// work such as a recording's frames).
enum class WebpEffort { compact, fast };

// Lossless WebP with every pixel kept exactly (also under full transparency).
Result<std::string> encode_webp_lossless(const platform::Image& image, WebpEffort effort = WebpEffort::compact);
// PNG (RGBA, 8 bits per channel).
Result<std::string> encode_png(const platform::Image& image);

// The thumbnail size of a width × height image: scaled by the smaller of
// box / width and box / height (so small images grow), each side rounded to
// the nearest pixel (halves away from zero) and at least 1.
Size fit_size(Size size, uint32_t box = THUMB_BOX);
// The image scaled to `fit_size` by area averaging (box filter).
Result<platform::Image> thumbnail(const platform::Image& image, uint32_t box = THUMB_BOX);

}  // namespace korvale::image
