// One IPC invocation from a page: command name, arguments, the calling window
// and its origin, and a one-shot reply.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// The caller behind invocations: one socket connection. What a call registers
// for its caller (page event listeners) is tied to it and ends when it closes.
// Thread-safe.
class CallerScope {
 public:
  CallerScope() = default;
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;
  ~CallerScope() { close(); }

  // Runs `fn` when the caller goes away. Answers a key for `forget`, or
  // nullopt (and drops `fn`) when the caller is already gone.
  std::optional<uint64_t> on_close(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (closed_) return std::nullopt;
    uint64_t key = next_++;
    hooks_.emplace(key, std::move(fn));
    return key;
  }
  // Drops a hook without running it.
  void forget(uint64_t key) {
    std::function<void()> gone;
    std::lock_guard lock(mu_);
    if (auto it = hooks_.find(key); it != hooks_.end()) {
      gone = std::move(it->second);
      hooks_.erase(it);
    }
  }
  size_t hooks() const {
    std::lock_guard lock(mu_);
    return hooks_.size();
  }
  // Runs every hook once; later `on_close` calls are refused. Idempotent.
  void close() {
    std::map<uint64_t, std::function<void()>> hooks;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      hooks.swap(hooks_);
    }
    for (auto& [key, fn] : hooks) fn();
  }

 private:
  mutable std::mutex mu_;
  uint64_t next_ = 1;
  bool closed_ = false;
  std::map<uint64_t, std::function<void()>> hooks_;
};

struct Invocation {
  std::string command;
  InvokeBody body = Json::object();
  std::string window = "main";
  Origin origin = Origin::Local;
  OneShotSender<InvokeResponse> reply;
  // The connection the call came through; null for calls made in-process.
  std::shared_ptr<CallerScope> caller = nullptr;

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
