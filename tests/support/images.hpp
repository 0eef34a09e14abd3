// Small images generated in the test: deterministic RGBA patterns and their
// PNG, JPEG and WebP encodings, a GIF, and a PNG that only declares a size.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <string>

#include "media/image/image.hpp"
#include "platform/image.hpp"

namespace korvale::testsupport {

// A gradient with varied alpha, including fully transparent pixels whose
// colour is not black (a lossless encoder must keep them).
inline platform::Image pattern(uint32_t w, uint32_t h, uint8_t seed = 0) {
  platform::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7 + seed);
      p[1] = static_cast<uint8_t>(y * 3 + seed);
      p[2] = static_cast<uint8_t>((x ^ y) + seed);
      p[3] = static_cast<uint8_t>((x + y) % 5 == 0 ? 0 : 255 - (x % 64));
    }
  return img;
}

inline platform::Image solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  platform::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(size_t(w) * h * 4);
  for (size_t i = 0; i < img.rgba.size(); i += 4) img.rgba[i] = r, img.rgba[i + 1] = g, img.rgba[i + 2] = b, img.rgba[i + 3] = 255;
  return img;
}

inline std::string png_of(const platform::Image& img) { return *image::encode_png(img); }
inline std::string webp_of(const platform::Image& img) { return *image::encode_webp_lossless(img); }

// A baseline JPEG of a w × h gradient.
inline std::string jpeg_of(uint32_t w, uint32_t h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::string row(size_t(w) * 3, '\0');
  while (c.next_scanline < c.image_height) {
    for (uint32_t x = 0; x < w; ++x) {
      row[x * 3] = static_cast<char>(x);
      row[x * 3 + 1] = static_cast<char>(c.next_scanline);
      row[x * 3 + 2] = 80;
    }
    JSAMPROW r = reinterpret_cast<JSAMPROW>(row.data());
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

// A 1 × 1 GIF.
inline std::string gif_bytes() {
  static const unsigned char g[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
                                    ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
  return std::string(reinterpret_cast<const char*>(g), sizeof g);
}

// A well-formed PNG header declaring w × h, followed by an empty image end:
// what a decompression bomb looks like before its pixel data.
inline std::string png_declaring(uint32_t w, uint32_t h) {
  auto be = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (i * 8)) & 0xFF);
  };
  auto chunk = [&](std::string& out, const std::string& type, const std::string& data) {
    be(out, static_cast<uint32_t>(data.size()));
    std::string body = type + data;
    out += body;
    be(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  be(ihdr, w);
  be(ihdr, h);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  chunk(out, "IHDR", ihdr);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace korvale::testsupport
