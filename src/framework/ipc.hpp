// One IPC invocation from a page: command name, arguments, the calling window
// and its origin, and a one-shot reply.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "framework/result.hpp"
#include "framework/sync.hpp"

namespace korvale::fw {

using Bytes = std::vector<uint8_t>;

// Where the calling page came from: the application's own embedded front end,
// or a foreign (remote) page.
enum class Origin { Local, Remote };

// The body of an invocation: JSON arguments, or raw bytes.
using InvokeBody = std::variant<Json, Bytes>;

struct InvokeError {
  std::string message;
};

// A reply: JSON, raw bytes, or an error text.
using InvokeResponse = std::variant<Json, Bytes, InvokeError>;

struct Invocation {
  std::string command;
  InvokeBody body = Json::object();
  std::string window = "main";
  Origin origin = Origin::Local;
  OneShotSender<InvokeResponse> reply;

  // JSON arguments, or an empty object for a raw-bytes body.
  const Json& args() const {
    static const Json empty = Json::object();
    if (auto* j = std::get_if<Json>(&body)) return *j;
    return empty;
  }
  void resolve(Json value) const { reply.send(InvokeResponse(std::move(value))); }
  void resolve_bytes(Bytes value) const { reply.send(InvokeResponse(std::move(value))); }
  void reject(std::string message) const { reply.send(InvokeResponse(InvokeError{std::move(message)})); }
};

}  // namespace korvale::fw
