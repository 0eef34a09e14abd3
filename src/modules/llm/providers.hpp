// One non-streaming chat completion against the cloud language-model API the
// user configured, in its own dialect: OpenAI-compatible chat completions
// (OpenAI, OpenRouter, custom endpoints, Ollama), Anthropic messages, Gemini
// generate-content. Also the HTTP client every provider call of this module
// uses, and the renderer of provider error replies.
//
// Every call builds its own client, sends exactly one request and returns;
// nothing is cached, retried, logged or emitted, and the backend's online
// flag is not touched. Calls block the calling thread (run them on runtime
// workers); any number may run at once.
//
// A stored API key never travels over plain http except to a loopback host
// (127.0.0.1, ::1, localhost): such a call fails with
// "refusing to send an API key over plain http: {base_url}" and sends
// nothing. Without a key plain http is allowed. Redirects are not followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/account/settings/types.hpp"
#include "util/result.hpp"

namespace korvale::llm::providers {

// The time-outs of one client. `total` bounds the whole exchange (connect to
// last body byte); `connect` the connection; `read` the longest silence while
// waiting for or reading the answer.
struct HttpClient {
  std::optional<std::chrono::milliseconds> total;
  std::optional<std::chrono::milliseconds> connect;
  std::optional<std::chrono::milliseconds> read;
};

// A client with a total time-out. Error: "http client: {}".
Result<HttpClient> build_client(std::uint64_t timeout_secs);
// A client with connect and read time-outs and no total one.
Result<HttpClient> build_client_split(std::uint64_t connect_secs, std::uint64_t read_secs);

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
};

// Why an exchange failed: before the answer's head (`Request`: connection,
// TLS, time-out, invalid URL) or while its body was read (`Body`).
struct HttpFailure {
  enum class Stage { Request, Body };
  Stage stage = Stage::Request;
  std::string message;
};

// Largest answer body kept in memory; a longer one fails at the `Body` stage.
inline constexpr std::size_t kMaxReplyBytes = 16u << 20;

// One exchange: GET when `body` is none, else POST with a JSON body. The
// whole body is read whatever the status.
std::expected<HttpReply, HttpFailure> send(const HttpClient& client, const std::string& url,
                                           const std::vector<HttpHeader>& headers,
                                           const std::optional<std::string>& body);

// `base` without every trailing "/".
std::string_view trim_base(std::string_view base);

// Whether a key may be sent to `base`: not when its scheme is plain http and
// its host is not loopback. Error: "refusing to send an API key over plain
// http: {base}".
Result<void> check_key_transport(std::string_view base);

// "LLM {status text}: {message}" for an error reply (the message from the
// body's error record, "message", "error_description" or "/error/message",
// else the body's first 200 characters, lossily decoded).
std::string format_http_error(std::uint16_t status, std::string_view body);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(std::uint16_t status);

using settings::types::LlmConfig;

// Chooses the dialect from `config.provider` ("gemini", "anthropic", else
// OpenAI-compatible); an empty key counts as none. Answers the trimmed reply.
Result<std::string> complete_dispatch(const LlmConfig& config, std::string_view system, std::string_view user,
                                      const std::optional<std::string>& api_key, std::uint64_t timeout_secs);

Result<std::string> complete_openai(const LlmConfig& config, std::string_view system, std::string_view user,
                                    const std::optional<std::string>& api_key, std::uint64_t timeout_secs);
Result<std::string> complete_anthropic(const LlmConfig& config, std::string_view system, std::string_view user,
                                       const std::optional<std::string>& api_key, std::uint64_t timeout_secs);
Result<std::string> complete_gemini(const LlmConfig& config, std::string_view system, std::string_view user,
                                    const std::optional<std::string>& api_key, std::uint64_t timeout_secs);

}  // namespace korvale::llm::providers
