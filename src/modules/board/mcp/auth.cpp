#include "modules/board/mcp/auth.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <fmt/core.h>
#include <openssl/rand.h>

#include "util/regular_file.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace korvale::board::mcp::auth {

namespace {

// The stored record, read strictly: both members required, once each.
struct StoredCredentials {
  std::string token;
  std::uint16_t port = 0;
  static constexpr std::string_view json_name = "McpCredentials";
  static constexpr auto json_fields = std::tuple{
      util::required("token", &StoredCredentials::token),
      util::required("port", &StoredCredentials::port)};
};

std::string json_string(std::string_view s) { return Json(std::string(s)).dump(); }

}  // namespace

std::string generate_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The system source failed; OpenSSL's private generator is the fallback.
    RAND_priv_bytes(bytes, sizeof bytes);
  }
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve(43);
  std::size_t i = 0;
  for (; i + 3 <= sizeof bytes; i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out.push_back(kAlphabet[(v >> k) & 63]);
  }
  // 32 = 30 + 2: the last two bytes make three characters.
  std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
  out.push_back(kAlphabet[(v >> 18) & 63]);
  out.push_back(kAlphabet[(v >> 12) & 63]);
  out.push_back(kAlphabet[(v >> 6) & 63]);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

bool is_well_formed_token(std::string_view token) {
  if (token.size() != 43) return false;
  for (char c : token) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::filesystem::path> credentials_path(const fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("app_data_dir: " + dir.error());
  return *dir / "board-mcp.json";
}

std::string format_credentials(const McpCredentials& c) {
  return fmt::format("{{\n  \"token\": {},\n  \"port\": {}\n}}", json_string(c.token), c.port);
}

std::optional<McpCredentials> read_credentials(const std::filesystem::path& path) {
  auto opened = util::open_regular(path, O_RDONLY | O_NOFOLLOW);
  if (!opened) return std::nullopt;
  int fd = opened->release();
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) text.clear(), text.push_back('\xff');  // unreadable: fails below
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > 1 << 20) break;  // far beyond any real file
  }
  ::close(fd);
  if (!util::valid_utf8(text)) return std::nullopt;
  auto rec = util::read_record<StoredCredentials>(std::string_view(text));
  if (!rec) return std::nullopt;
  return McpCredentials{std::move(rec->token), rec->port};
}

Result<void> restrict_to_owner(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0600) != 0) return fail(fmt::format("chmod: {}", std::strerror(errno)));
  return {};
}

Result<void> write_credentials(const std::filesystem::path& path, const McpCredentials& c) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("mkdir: " + ec.message());
  }
  std::string text = format_credentials(c);
  auto opened = util::open_regular(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
  if (!opened) return fail(fmt::format("write credentials: {}", util::open_error_text(opened.error())));
  int fd = opened->release();
  auto bail = [&] {
    int e = errno;
    ::close(fd);
    return fail(fmt::format("write credentials: {}", std::strerror(e)));
  };
  // Owner-only before the token is in it, also for a file that existed.
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) return bail();
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return bail();
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(fmt::format("write credentials: {}", std::strerror(errno)));
  return restrict_to_owner(path);
}

Result<McpCredentials> load_or_create(const fw::AppHandle& app, std::uint16_t port) {
  auto path = credentials_path(app);
  if (!path) return fail(path.error());
  if (auto stored = read_credentials(*path); stored && is_well_formed_token(stored->token)) {
    if (stored->port == port) return *stored;
    McpCredentials moved{std::move(stored->token), port};
    if (auto w = write_credentials(*path, moved); !w) return fail(w.error());
    return moved;
  }
  McpCredentials fresh{generate_token(), port};
  if (auto w = write_credentials(*path, fresh); !w) return fail(w.error());
  return fresh;
}

Result<McpCredentials> rotate(const fw::AppHandle& app, std::uint16_t port) {
  McpCredentials fresh{generate_token(), port};
  auto path = credentials_path(app);
  if (!path) return fail(path.error());
  if (auto w = write_credentials(*path, fresh); !w) return fail(w.error());
  return fresh;
}

bool host_allowed(const std::optional<std::string>& host, std::uint16_t port) {
  if (!host) return false;
  std::string p = std::to_string(port);
  return *host == "127.0.0.1:" + p || *host == "localhost:" + p;
}

}  // namespace korvale::board::mcp::auth
