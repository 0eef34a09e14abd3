#include "modules/llm/providers.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "modules/llm/types.hpp"
#include "util/http_exchange.hpp"
#include "util/http_status.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace korvale::llm::providers {

namespace {

std::chrono::milliseconds secs(std::uint64_t s) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<long>::max() / 1000);
  return std::chrono::milliseconds(static_cast<long>(std::min(s, kMax)) * 1000L);
}

long as_ms(std::chrono::milliseconds d) {
  return static_cast<long>(std::clamp<std::int64_t>(d.count(), 1, std::numeric_limits<long>::max()));
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

std::string trimmed(std::string_view s) { return std::string(util::trim_white_space(s)); }

// The texts of blocks in `items` that `text_of` finds, joined by line feeds
// (an empty text adds nothing).
template <class F>
std::string join_texts(const Json& items, F text_of) {
  std::string out;
  for (const auto& item : items) {
    const Json* text = text_of(item);
    if (!text) continue;
    const auto& s = text->get_ref<const std::string&>();
    if (!out.empty()) out.push_back('\n');
    out += s;
  }
  return out;
}

// The shared request step of the three dialects: `prefix` names the dialect
// in the failure texts ("LLM", "Anthropic", "Gemini").
Result<std::string> exchange(std::string_view prefix, const HttpClient& client, const std::string& url,
                             const std::vector<HttpHeader>& headers, const Json& body) {
  auto reply = send(client, url, headers, util::to_json_compact(body));
  if (!reply) {
    const char* what = reply.error().stage == HttpFailure::Stage::Request ? "request failed" : "read body";
    return fail(fmt::format("{} {}: {}", prefix, what, reply.error().message));
  }
  if (reply->status < 200 || reply->status > 299) return fail(format_http_error(reply->status, reply->body));
  return std::move(reply->body);
}

}  // namespace

Result<HttpClient> build_client(std::uint64_t timeout_secs) {
  return HttpClient{.total = secs(timeout_secs), .connect = std::nullopt, .read = std::nullopt};
}

Result<HttpClient> build_client_split(std::uint64_t connect_secs, std::uint64_t read_secs) {
  return HttpClient{.total = std::nullopt, .connect = secs(connect_secs), .read = secs(read_secs)};
}

std::expected<HttpReply, HttpFailure> send(const HttpClient& client, const std::string& url,
                                           const std::vector<HttpHeader>& headers,
                                           const std::optional<std::string>& body) {
  using Stage = HttpFailure::Stage;
  if (auto parsed = util::parse_url(url); !parsed)
    return std::unexpected(HttpFailure{Stage::Request, parsed.error()});
  util::http::Request request;
  request.url = url;
  request.headers.reserve(headers.size() + 1);
  if (body) request.headers.emplace_back("Content-Type: application/json");
  for (const auto& h : headers) {
    if (h.value.find_first_of("\r\n") != std::string::npos || h.value.find('\0') != std::string::npos)
      return std::unexpected(HttpFailure{Stage::Request, fmt::format("invalid value for header {}", h.name)});
    request.headers.push_back(h.name + ": " + h.value);
  }
  if (client.total) request.timeout = std::chrono::milliseconds(as_ms(*client.total));
  if (client.connect) request.connect_timeout = std::chrono::milliseconds(as_ms(*client.connect));
  if (client.read) request.stall_limit = std::chrono::seconds(std::max(1L, as_ms(*client.read) / 1000));
  request.body = body;
  request.max_body = kMaxReplyBytes;
  // A quit ends the request at once (the exchange's own stop).
  auto done = util::http::exchange(request);
  if (!done)
    return std::unexpected(HttpFailure{Stage::Request, done.error().kind == util::http::SetupError::Kind::Library
                                                           ? done.error().message
                                                           : std::string("http client: could not create a request")});
  if (done->code != CURLE_OK) {
    std::string why =
        done->too_large ? fmt::format("answer larger than {} bytes", kMaxReplyBytes) : std::string(done->reason());
    return std::unexpected(HttpFailure{done->head_arrived ? Stage::Body : Stage::Request, std::move(why)});
  }
  return HttpReply{static_cast<std::uint16_t>(std::clamp(done->status, 0L, 65535L)), std::move(done->body)};
}

std::string_view trim_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

Result<void> check_key_transport(std::string_view base) {
  auto url = util::parse_url(trim_base(base));
  if (url && url->scheme == "http" && !is_loopback_host(url->host))
    return fail(fmt::format("refusing to send an API key over plain http: {}", base));
  return {};
}

std::string status_text(std::uint16_t status) {
  const std::string_view phrase = util::http_reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::string format_http_error(std::uint16_t status, std::string_view body) {
  auto message = [&]() -> std::string {
    if (auto typed = util::read_record<types::ApiErrorBody>(body); typed && typed->error) return typed->error->message;
    if (auto any = util::parse_json_text(body); any) {
      const Json& j = *any;
      if (j.is_object()) {
        if (auto m = j.find("message"); m != j.end() && m->is_string()) return m->get<std::string>();
        if (auto m = j.find("error_description"); m != j.end() && m->is_string()) return m->get<std::string>();
        if (auto e = j.find("error"); e != j.end() && e->is_object())
          if (auto m = e->find("message"); m != e->end() && m->is_string()) return m->get<std::string>();
      }
    }
    std::string text = util::lossy_utf8(body);
    return std::string(util::first_chars(text, 200));
  }();
  return fmt::format("LLM {}: {}", status_text(status), message);
}

Result<std::string> complete_dispatch(const LlmConfig& config, std::string_view system, std::string_view user,
                                      const std::optional<std::string>& api_key, std::uint64_t timeout_secs) {
  std::optional<std::string> key = api_key && !api_key->empty() ? api_key : std::nullopt;
  if (key)
    if (auto ok = check_key_transport(config.base_url); !ok) return fail(ok.error());
  if (config.provider == "gemini") return complete_gemini(config, system, user, key, timeout_secs);
  if (config.provider == "anthropic") return complete_anthropic(config, system, user, key, timeout_secs);
  return complete_openai(config, system, user, key, timeout_secs);
}

Result<std::string> complete_openai(const LlmConfig& config, std::string_view system, std::string_view user,
                                    const std::optional<std::string>& api_key, std::uint64_t timeout_secs) {
  const std::string url = std::string(trim_base(config.base_url)) + "/chat/completions";
  types::ChatRequest request{
      .model = config.model,
      .messages = {{"system", std::string(system)}, {"user", std::string(user)}},
      .temperature = 0.1f,
      .stream = false,
  };
  auto client = build_client(timeout_secs);
  if (!client) return fail(client.error());
  std::vector<HttpHeader> headers;
  if (api_key && !api_key->empty()) headers.push_back({"Authorization", "Bearer " + *api_key});
  auto body = exchange("LLM", *client, url, headers, request.to_json());
  if (!body) return fail(body.error());
  auto parsed = util::read_record<types::ChatResponse>(*body);
  if (!parsed) return fail("LLM parse response: " + parsed.error());
  if (parsed->choices.empty()) return fail("LLM returned no choices");
  return trimmed(parsed->choices.front().message.content);
}

Result<std::string> complete_anthropic(const LlmConfig& config, std::string_view system, std::string_view user,
                                       const std::optional<std::string>& api_key, std::uint64_t timeout_secs) {
  const std::string url = std::string(trim_base(config.base_url)) + "/messages";
  if (!api_key || api_key->empty()) return fail("Anthropic requires an API key");
  Json message = Json::object();
  message["content"] = std::string(user);
  message["role"] = "user";
  Json request = Json::object();
  request["max_tokens"] = 1024;
  request["messages"] = Json::array({message});
  request["model"] = config.model;
  request["system"] = std::string(system);
  auto client = build_client(timeout_secs);
  if (!client) return fail(client.error());
  auto body = exchange("Anthropic", *client, url, {{"x-api-key", *api_key}, {"anthropic-version", "2023-06-01"}},
                       request);
  if (!body) return fail(body.error());
  auto parsed = util::parse_json_text(*body);
  if (!parsed) return fail("Anthropic parse response: " + parsed.error());
  const Json& reply = *parsed;
  const Json* content = nullptr;
  if (reply.is_object())
    if (auto it = reply.find("content"); it != reply.end() && it->is_array()) content = &*it;
  if (!content) return fail("Anthropic response missing content array");
  std::string joined = join_texts(*content, [](const Json& block) -> const Json* {
    if (!block.is_object()) return nullptr;
    auto type = block.find("type");
    auto text = block.find("text");
    if (type == block.end() || *type != "text" || text == block.end() || !text->is_string()) return nullptr;
    return &*text;
  });
  if (joined.empty()) return fail("Anthropic returned no text blocks");
  return trimmed(joined);
}

Result<std::string> complete_gemini(const LlmConfig& config, std::string_view system, std::string_view user,
                                    const std::optional<std::string>& api_key, std::uint64_t timeout_secs) {
  const std::string url = fmt::format("{}/models/{}:generateContent", trim_base(config.base_url), config.model);
  if (!api_key || api_key->empty()) return fail("Gemini requires an API key");
  std::string prompt = fmt::format("{}\n\n{}", system, user);
  Json part = Json::object();
  part["text"] = std::move(prompt);
  Json content = Json::object();
  content["parts"] = Json::array({part});
  content["role"] = "user";
  Json generation = Json::object();
  generation["temperature"] = 0.1;
  Json request = Json::object();
  request["contents"] = Json::array({content});
  request["generationConfig"] = std::move(generation);
  auto client = build_client(timeout_secs);
  if (!client) return fail(client.error());
  auto body = exchange("Gemini", *client, url, {{"x-goog-api-key", *api_key}}, request);
  if (!body) return fail(body.error());
  auto parsed = util::parse_json_text(*body);
  if (!parsed) return fail("Gemini parse response: " + parsed.error());
  // "/candidates/0/content/parts", looked up step by step.
  const Json* parts = nullptr;
  if (const Json& r = *parsed; r.is_object())
    if (auto c = r.find("candidates"); c != r.end() && c->is_array() && !c->empty())
      if (const Json& first = c->front(); first.is_object())
        if (auto ct = first.find("content"); ct != first.end() && ct->is_object())
          if (auto p = ct->find("parts"); p != ct->end() && p->is_array()) parts = &*p;
  if (!parts) return fail("Gemini response missing candidates[0].content.parts");
  std::string joined = join_texts(*parts, [](const Json& p) -> const Json* {
    if (!p.is_object()) return nullptr;
    auto text = p.find("text");
    return text != p.end() && text->is_string() ? &*text : nullptr;
  });
  if (joined.empty()) return fail("Gemini returned no text parts");
  return trimmed(joined);
}

}  // namespace korvale::llm::providers
