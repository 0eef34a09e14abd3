// The agent server's bearer token and the credentials file "board-mcp.json"
// that keeps it, with the port, between runs; and the Host check.
//
// The file is written in place, owner-only (0600), never through a symbolic
// link, and its token is never logged. The functions hold no lock: callers
// (the server's start and the token rotation) serialise themselves through the
// server's lifecycle lock, so the file and the live token agree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace korvale::board::mcp::auth {

struct McpCredentials {
  std::string token;
  std::uint16_t port = 0;
};

// 32 random bytes (OpenSSL) in unpadded URL-safe base64: 43 characters.
std::string generate_token();
// True for exactly 43 characters of A-Z, a-z, 0-9, "-" and "_".
bool is_well_formed_token(std::string_view token);

// "<app data>/board-mcp.json", or "app_data_dir: {}".
Result<std::filesystem::path> credentials_path(const fw::AppHandle& app);

// The file's text: {\n  "token": "…",\n  "port": N\n} without a final line feed.
std::string format_credentials(const McpCredentials& c);
// Reads the file (not following a link); nullopt when it is missing, not
// UTF-8 or not exactly the two members of the right types.
std::optional<McpCredentials> read_credentials(const std::filesystem::path& path);

// Creates the parent folder ("mkdir: {}"), writes in place with mode 0600 set
// before any byte ("write credentials: {}"), then `restrict_to_owner`.
Result<void> write_credentials(const std::filesystem::path& path, const McpCredentials& c);
// chmod 0600 ("chmod: {}").
Result<void> restrict_to_owner(const std::filesystem::path& path);

// The credentials to serve with on `port`: the stored token when the file is
// readable and its token well formed (rewritten only when the port changed),
// else a new token written to the file.
Result<McpCredentials> load_or_create(const fw::AppHandle& app, std::uint16_t port);
// A new token written with `port`.
Result<McpCredentials> rotate(const fw::AppHandle& app, std::uint16_t port);

// Whether a Host header names this server: exactly "127.0.0.1:{port}" or
// "localhost:{port}".
bool host_allowed(const std::optional<std::string>& host, std::uint16_t port);

}  // namespace korvale::board::mcp::auth
