#include "modules/devices/clipboard/pasteboard.hpp"

#include <system_error>

#include <fmt/core.h>

#include "framework/process.hpp"
#include "media/image/image.hpp"
#include "platform/pasteboard.hpp"
#include "util/utf8.hpp"

namespace korvale::clipboard {

namespace fs = std::filesystem;
using platform::PasteboardItem;

namespace {

constexpr std::string_view kRefused = "NSPasteboard.writeObjects returned false";

Result<void> write(std::vector<PasteboardItem> items) {
  if (!platform::pasteboard().write_objects(std::move(items))) return fail(std::string(kRefused));
  return {};
}

bool valid_utf8(std::string_view s) { return util::valid_utf8(s); }

bool url_path_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

// The first image's PNG bytes, or none when anything fails.
std::optional<std::string> png_of_file(const fs::path& path) {
  auto img = image::decode_file(path);
  if (!img) return std::nullopt;
  auto png = image::encode_png(*img);
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace

namespace pasteboard {

Result<void> write_text(const std::string& text) { return write({PasteboardItem{PasteboardItem::Kind::Text, text}}); }

std::optional<std::string> read_text() { return platform::pasteboard().read_text(); }

int64_t change_count() { return platform::pasteboard().change_count(); }

}  // namespace pasteboard

namespace bundle {

std::optional<std::string> file_url(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) return std::nullopt;
  std::string text = abs.native();
  if (!text.ends_with('/') && fs::is_directory(abs, ec)) text += '/';
  std::string out = "file://";
  for (unsigned char c : text) {
    if (url_path_char(c))
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<void> write_png_items(std::vector<std::string> images) {
  if (images.empty()) return fail("no images to write to clipboard");
  std::vector<PasteboardItem> items;
  items.reserve(images.size());
  for (auto& bytes : images) items.push_back({PasteboardItem::Kind::Png, std::move(bytes)});
  return write(std::move(items));
}

Result<void> write_single_image(const fs::path& path) {
  auto img = image::decode_file(path);
  if (!img) return fail("open image: " + img.error());
  auto png = image::encode_png(*img);
  if (!png) return fail("encode png: " + png.error());
  std::vector<std::string> one;
  one.push_back(std::move(*png));
  return write_png_items(std::move(one));
}

Result<void> write_bundle_native(const std::vector<fs::path>& paths, const std::optional<std::string>& text,
                                 bool with_first_image) {
  std::vector<PasteboardItem> items;
  if (text && !text->empty()) items.push_back({PasteboardItem::Kind::Text, *text});
  if (!paths.empty() && with_first_image)
    if (auto png = png_of_file(paths.front())) items.push_back({PasteboardItem::Kind::Png, std::move(*png)});
  for (const auto& p : paths) {
    if (!valid_utf8(p.native())) continue;
    if (auto url = file_url(p)) items.push_back({PasteboardItem::Kind::FileUrl, std::move(*url)});
  }
  if (items.empty()) return fail("nothing to write to clipboard");
  return write(std::move(items));
}

}  // namespace bundle

}  // namespace korvale::clipboard
