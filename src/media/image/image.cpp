// Codec wrappers. The third-party headers stay in this file.
#include "media/image/image.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/core.h>
#include <jpeglib.h>
#include <png.h>
#include <stb/stb_image_resize.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "util/regular_file.hpp"

namespace korvale::image {

namespace fs = std::filesystem;

namespace {

// Encoded files larger than this are refused before they are read whole.
constexpr std::uintmax_t kMaxFileBytes = 512ull * 1024 * 1024;

// Lossless WebP effort levels (0 fastest … 9 smallest). Level 6 is method 4
// at quality 75: text and interface screenshots come out at about half the
// size of level 1, and the encoder's second thread (thread_level) pays for
// part of the extra effort.
constexpr int kWebpCompactLevel = 6;
constexpr int kWebpFastLevel = 1;

const uint8_t* u8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Result<std::string> read_whole(const fs::path& path) {
  auto fd = util::open_regular(path, O_RDONLY);
  if (!fd) return fail(util::open_error_text(fd.error()));
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return fail(std::error_code(errno, std::generic_category()).message());
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > kMaxFileBytes) return fail(fmt::format("file too large: {} bytes", size));
  auto bytes = util::read_open(fd->get());
  if (!bytes) return fail(util::open_error_text(bytes.error()));
  return std::move(*bytes);
}

Result<std::string> read_prefix(const fs::path& path, size_t n) { return util::read_file(path, n); }

// ---- PNG ----------------------------------------------------------------------

constexpr uint8_t kPngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Result<Size> png_header(std::string_view b) {
  // Signature, then the IHDR chunk: length, "IHDR", width, height.
  if (b.size() < 8 || std::memcmp(b.data(), kPngSig, 8) != 0) return fail("not a PNG file (bad signature)");
  if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return fail("PNG header missing or truncated");
  return Size{be32(u8(b) + 16), be32(u8(b) + 20)};
}

Result<platform::Image> png_decode(std::string_view b) {
  auto size = png_header(b);
  if (!size) return std::unexpected(size.error());
  if (auto ok = check_size(*size); !ok) return std::unexpected(ok.error());
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, b.data(), b.size())) {
    std::string msg = img.message;
    png_image_free(&img);
    return fail(msg);
  }
  if (img.width != size->width || img.height != size->height) {
    png_image_free(&img);
    return fail("PNG header is inconsistent");
  }
  img.format = PNG_FORMAT_RGBA;
  platform::Image out;
  out.width = img.width;
  out.height = img.height;
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return fail(msg);
  }
  return out;
}

// ---- JPEG ---------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}
void jpeg_on_message(j_common_ptr) {}  // warnings stay quiet

// The decode proper, free of C++ objects with destructors: a longjmp out of
// libjpeg lands here. `pixels` is allocated by the caller's callback.
struct JpegJob {
  const uint8_t* data;
  size_t size;
  bool header_only;
  uint32_t width, height;
  uint8_t* (*alloc)(void* ctx, uint32_t w, uint32_t h);  // null refuses
  void* ctx;
  const char* refusal;  // set by alloc when it refuses
};

bool jpeg_run(JpegJob* job, char* message) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_on_error;
  err.mgr.output_message = jpeg_on_message;
  err.message[0] = '\0';
  if (setjmp(err.jump)) {
    std::strncpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
  jpeg_read_header(&cinfo, TRUE);
  job->width = cinfo.image_width;
  job->height = cinfo.image_height;
  if (job->header_only) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  uint8_t* pixels = job->alloc(job->ctx, cinfo.image_width, cinfo.image_height);
  if (!pixels) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const size_t stride = size_t(cinfo.output_width) * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + size_t(cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

struct JpegSink {
  platform::Image* out;
  std::string refusal;
};

uint8_t* jpeg_alloc(void* ctx, uint32_t w, uint32_t h) {
  auto* sink = static_cast<JpegSink*>(ctx);
  if (auto ok = check_size(Size{w, h}); !ok) {
    sink->refusal = ok.error();
    return nullptr;
  }
  sink->out->width = w;
  sink->out->height = h;
  sink->out->rgba.assign(size_t(w) * h * 4, 0);
  return sink->out->rgba.data();
}

Result<Size> jpeg_header(std::string_view b) {
  if (b.size() < 3 || u8(b)[0] != 0xFF || u8(b)[1] != 0xD8) return fail("not a JPEG file (bad signature)");
  JpegJob job{u8(b), b.size(), true, 0, 0, nullptr, nullptr, nullptr};
  char message[JMSG_LENGTH_MAX] = {0};
  if (!jpeg_run(&job, message)) return fail(message);
  return Size{job.width, job.height};
}

Result<platform::Image> jpeg_decode(std::string_view b) {
  if (b.size() < 3 || u8(b)[0] != 0xFF || u8(b)[1] != 0xD8) return fail("not a JPEG file (bad signature)");
  platform::Image out;
  JpegSink sink{&out, {}};
  JpegJob job{u8(b), b.size(), false, 0, 0, &jpeg_alloc, &sink, nullptr};
  char message[JMSG_LENGTH_MAX] = {0};
  if (!jpeg_run(&job, message)) return fail(sink.refusal.empty() ? std::string(message) : sink.refusal);
  return out;
}

// ---- WebP ---------------------------------------------------------------------

bool is_webp(std::string_view b) {
  return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0;
}

Result<Size> webp_header(std::string_view b) {
  if (!is_webp(b)) return fail("not a WebP file (bad signature)");
  int w = 0, h = 0;
  if (!WebPGetInfo(u8(b), b.size(), &w, &h)) return fail("WebP header missing or invalid");
  return Size{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

Result<platform::Image> webp_decode(std::string_view b) {
  auto size = webp_header(b);
  if (!size) return std::unexpected(size.error());
  if (auto ok = check_size(*size); !ok) return std::unexpected(ok.error());
  platform::Image out;
  out.width = size->width;
  out.height = size->height;
  out.rgba.resize(size_t(out.width) * out.height * 4);
  if (!WebPDecodeRGBAInto(u8(b), b.size(), out.rgba.data(), out.rgba.size(), static_cast<int>(out.width * 4)))
    return fail("WebP data is corrupt or truncated");
  return out;
}

// ---- WebP encoding ------------------------------------------------------------

std::string webp_error_text(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while flushing the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "missing parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad image dimensions";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition overflow";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE: return "write failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "file too big";
    case VP8_ENC_ERROR_USER_ABORT: return "aborted";
    default: return fmt::format("encoder error {}", static_cast<int>(e));
  }
}

}  // namespace

std::optional<Format> sniff(std::string_view b) {
  if (b.size() >= 8 && std::memcmp(b.data(), kPngSig, 8) == 0) return Format::Png;
  if (b.size() >= 3 && u8(b)[0] == 0xFF && u8(b)[1] == 0xD8 && u8(b)[2] == 0xFF) return Format::Jpeg;
  if (is_webp(b)) return Format::Webp;
  return std::nullopt;
}

std::optional<Format> format_from_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2) return std::nullopt;
  ext = lower_ascii(ext.substr(1));
  if (ext == "png") return Format::Png;
  if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
  if (ext == "webp") return Format::Webp;
  return std::nullopt;
}

Result<void> check_size(Size s) {
  if (s.width > MAX_SIDE || s.height > MAX_SIDE)
    return fail(fmt::format("image too large: {}x{} (at most {} per side)", s.width, s.height, MAX_SIDE));
  if (s.width == 0 || s.height == 0) return fail(fmt::format("image has no pixels: {}x{}", s.width, s.height));
  return {};
}

Result<Size> header_size(std::string_view bytes, Format format) {
  switch (format) {
    case Format::Png: return png_header(bytes);
    case Format::Jpeg: return jpeg_header(bytes);
    case Format::Webp: return webp_header(bytes);
  }
  return fail("unknown format");
}

Result<platform::Image> decode(std::string_view bytes, Format format) {
  switch (format) {
    case Format::Png: return png_decode(bytes);
    case Format::Jpeg: return jpeg_decode(bytes);
    case Format::Webp: return webp_decode(bytes);
  }
  return fail("unknown format");
}

Result<platform::Image> decode_sniffed(std::string_view bytes) {
  auto format = sniff(bytes);
  if (!format) return fail("the image format could not be recognised (PNG, JPEG and WebP are supported)");
  return decode(bytes, *format);
}

Result<platform::Image> decode_file(const fs::path& path) {
  auto format = format_from_extension(path);
  if (!format) return fail("the file extension names no supported image format");
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  return decode(*bytes, *format);
}

Result<Size> file_header_size(const fs::path& path) {
  auto format = format_from_extension(path);
  if (!format) return fail("the file extension names no supported image format");
  // PNG and WebP declare their size in the first few dozen bytes; a JPEG's
  // frame header may follow large metadata, so it is read whole.
  auto bytes = *format == Format::Jpeg ? read_whole(path) : read_prefix(path, 64);
  if (!bytes) return std::unexpected(bytes.error());
  return header_size(*bytes, *format);
}

Result<std::string> encode_webp_lossless(const platform::Image& image, WebpEffort effort) {
  if (!image.valid()) return fail("invalid image buffer");
  if (auto ok = check_size(Size{image.width, image.height}); !ok) return std::unexpected(ok.error());
  WebPConfig config;
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, effort == WebpEffort::compact ? kWebpCompactLevel : kWebpFastLevel))
    return fail("invalid configuration");
  config.exact = 1;  // keep colour values under fully transparent pixels
  config.thread_level = effort == WebpEffort::compact ? 1 : 0;
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return fail("invalid configuration");
  pic.use_argb = 1;
  pic.width = static_cast<int>(image.width);
  pic.height = static_cast<int>(image.height);
  if (!WebPPictureImportRGBA(&pic, image.rgba.data(), static_cast<int>(image.width * 4))) {
    WebPPictureFree(&pic);
    return fail("out of memory");
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const bool ok = WebPEncode(&config, &pic) != 0;
  const WebPEncodingError err = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    return fail(webp_error_text(err));
  }
  std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  return out;
}

Result<std::string> encode_png(const platform::Image& image) {
  if (!image.valid()) return fail("invalid image buffer");
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = image.width;
  img.height = image.height;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(img, size, 0, image.rgba.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return fail(msg);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return fail(msg);
  }
  out.resize(size);
  return out;
}

Size fit_size(Size s, uint32_t box) {
  if (s.width == 0 || s.height == 0) return {0, 0};
  const double factor = std::min(double(box) / s.width, double(box) / s.height);
  auto side = [&](uint32_t v) {
    const double r = std::round(double(v) * factor);
    return static_cast<uint32_t>(std::max(1.0, r));
  };
  return {side(s.width), side(s.height)};
}

Result<platform::Image> thumbnail(const platform::Image& image, uint32_t box) {
  if (!image.valid()) return fail("invalid image buffer");
  const Size to = fit_size({image.width, image.height}, box);
  platform::Image out;
  out.width = to.width;
  out.height = to.height;
  out.rgba.resize(size_t(to.width) * to.height * 4);
  const int ok = stbir_resize_uint8_generic(image.rgba.data(), static_cast<int>(image.width),
                                            static_cast<int>(image.height), 0, out.rgba.data(),
                                            static_cast<int>(to.width), static_cast<int>(to.height), 0, 4, 3, 0,
                                            STBIR_EDGE_CLAMP, STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) return fail("scaling failed");
  return out;
}

}  // namespace korvale::image
