// Wire records of the OpenAI-compatible chat-completions dialect and the
// error body shared by the providers. Reading is strict: required keys must
// be present once with the right type; unknown keys are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_fields.hpp"
#include "util/json_read.hpp"
#include "util/result.hpp"

namespace korvale::llm::types {

struct ChatMessage {
  std::string role;
  std::string content;

  static constexpr std::string_view json_name = "ChatMessage";
  static constexpr auto json_fields = std::tuple{
      util::required("role", &ChatMessage::role),
      util::required("content", &ChatMessage::content)};
  Json to_json() const;  // {"role", "content"}
};

// The request body: {"model", "messages", "temperature", "stream"}.
struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  float temperature = 0.1f;
  bool stream = false;

  static constexpr auto json_fields = std::tuple{
      util::required("model", &ChatRequest::model),
      util::required("messages", &ChatRequest::messages),
      util::required("temperature", &ChatRequest::temperature),
      util::required("stream", &ChatRequest::stream)};
  Json to_json() const;
};

struct ChatChoice {
  ChatMessage message;

  static constexpr std::string_view json_name = "ChatChoice";
  static constexpr auto json_fields = std::tuple{
      util::required("message", &ChatChoice::message)};
};

struct ChatResponse {
  std::vector<ChatChoice> choices;

  static constexpr std::string_view json_name = "ChatResponse";
  static constexpr auto json_fields = std::tuple{
      util::required("choices", &ChatResponse::choices)};
};

struct ApiError {
  std::string message;

  static constexpr std::string_view json_name = "ApiError";
  static constexpr auto json_fields = std::tuple{
      util::required("message", &ApiError::message)};
};

// {"error": ApiError}; a missing or null "error" leaves it absent.
struct ApiErrorBody {
  std::optional<ApiError> error;

  static constexpr std::string_view json_name = "ApiErrorBody";
  static constexpr auto json_fields = std::tuple{
      util::optional("error", &ApiErrorBody::error)};
};

}  // namespace korvale::llm::types
