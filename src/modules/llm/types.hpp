// Wire records of the OpenAI-compatible chat-completions dialect and the
// error body shared by the providers. Reading is strict: required keys must
// be present once with the right type; unknown keys are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_read.hpp"
#include "util/result.hpp"

namespace korvale::llm::types {

struct ChatMessage {
  std::string role;
  std::string content;

  static constexpr std::string_view json_name = "ChatMessage";
  static Result<ChatMessage> read(util::ObjectReader& r);
  Json to_json() const;  // {"role", "content"}
};

// The request body: {"model", "messages", "temperature", "stream"}.
struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  float temperature = 0.1f;
  bool stream = false;

  Json to_json() const;
};

struct ChatChoice {
  ChatMessage message;

  static constexpr std::string_view json_name = "ChatChoice";
  static Result<ChatChoice> read(util::ObjectReader& r);
};

struct ChatResponse {
  std::vector<ChatChoice> choices;

  static constexpr std::string_view json_name = "ChatResponse";
  static Result<ChatResponse> read(util::ObjectReader& r);
};

struct ApiError {
  std::string message;

  static constexpr std::string_view json_name = "ApiError";
  static Result<ApiError> read(util::ObjectReader& r);
};

// {"error": ApiError}; a missing or null "error" leaves it absent.
struct ApiErrorBody {
  std::optional<ApiError> error;

  static constexpr std::string_view json_name = "ApiErrorBody";
  static Result<ApiErrorBody> read(util::ObjectReader& r);
};

}  // namespace korvale::llm::types
