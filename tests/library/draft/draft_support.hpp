// Small lossless WebP screenshots for the draft and prompt tests.
#pragma once

#include <filesystem>
#include <string>

#include "media/image/image.hpp"
#include "library/prompts/prompts_app.hpp"

namespace korvale::testsupport {

// Writes "screenshot-{id}.webp" (a 3 x 2 image) into `folder`.
inline void put_screenshot(const std::filesystem::path& folder, std::uint32_t id) {
  platform::Image img;
  img.width = 3;
  img.height = 2;
  img.rgba.assign(3 * 2 * 4, 200);
  auto bytes = image::encode_webp_lossless(img);
  ASSERT_TRUE(bytes) << bytes.error();
  spit(folder / ("screenshot-" + std::to_string(id) + ".webp"), *bytes);
}

}  // namespace korvale::testsupport
