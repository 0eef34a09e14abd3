#include "framework/assets.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <strings.h>

#include "framework/asset_protocol.hpp"
#include "framework/config.hpp"

#if defined(KORVALE_EMBEDDED_ASSETS)
#include <brotli/decode.h>
#endif

namespace korvale::fw {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return std::nullopt;
}

Result<Bytes> HttpResponse::read_body(size_t limit) const {
  if (!stream) {
    if (body.size() > limit) return fail("response body too large");
    return body;
  }
  if (stream->size() > limit) return fail("response body too large");
  Bytes out(static_cast<size_t>(stream->size()));
  size_t done = 0;
  while (done < out.size()) {
    auto n = stream->read(std::span<uint8_t>(out.data() + done, out.size() - done));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    done += *n;
  }
  out.resize(done);
  return out;
}

namespace assets {

namespace {

struct Embedded {
  const char* path;
  const unsigned char* data;
  size_t size;
  size_t original_size;
};

#if defined(KORVALE_EMBEDDED_ASSETS)
#include "korvale_assets.inc"
#else
// Built without the asset step: nothing is embedded.
constexpr const Embedded* kEmbedded = nullptr;
constexpr size_t kEmbeddedCount = 0;
#endif

const Embedded* find(std::string_view path) {
  for (size_t i = 0; i < kEmbeddedCount; ++i)
    if (path == kEmbedded[i].path) return &kEmbedded[i];
  return nullptr;
}

std::optional<Bytes> decompress(const Embedded& e) {
#if defined(KORVALE_EMBEDDED_ASSETS)
  Bytes out(e.original_size);
  size_t out_size = out.size();
  if (BrotliDecoderDecompress(e.size, e.data, &out_size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != e.original_size)
    return std::nullopt;
  return out;
#else
  (void)e;
  return std::nullopt;
#endif
}

}  // namespace

const std::string& content_security_policy() { return korvale_config().csp; }

std::vector<std::string> list() {
  std::vector<std::string> out;
  for (size_t i = 0; i < kEmbeddedCount; ++i) out.emplace_back(kEmbedded[i].path);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Bytes> read(std::string_view path) {
  const Embedded* e = find(path);
  if (!e) return std::nullopt;
  return decompress(*e);
}

HttpResponse serve(std::string_view request_path, std::string_view csp) {
  auto text = [](int status, std::string_view body) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body.assign(body.begin(), body.end());
    return r;
  };
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  auto decoded = asset_protocol::percent_decode(raw);
  if (!decoded) return text(400, decoded.error());
  std::string path = *decoded;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const Embedded* e = find(path);
  if (!e) {
    std::string index = path + (path.back() == '/' ? "index.html" : "/index.html");
    e = find(index);
    if (e) path = index;
  }
  if (!e) return text(404, "not found");
  auto bytes = decompress(*e);
  if (!bytes) return text(500, "corrupt embedded asset");
  HttpResponse r;
  std::string mime = asset_protocol::mime_type(path);
  r.headers.emplace_back("Content-Type", mime);
  if (mime.starts_with("text/html")) r.headers.emplace_back("Content-Security-Policy", std::string(csp));
  r.headers.emplace_back("Content-Length", std::to_string(bytes->size()));
  r.body = std::move(*bytes);
  return r;
}

}  // namespace assets
}  // namespace korvale::fw
